// Conformance of the M engine on locals: numbers, strings, operators, commands, functions,
// FOR, pattern match and indirection. Each row is M code and the exact output it must give
// (the standard rows agree with GT.M; '!' writes CR LF on the principal device).
#include "mtable.h"

namespace {

using mtest::runTable;

TEST(Numbers, CanonicalFormAndArithmetic)
{
    runTable({
        {"sum", "w 0.1+0.2", ".3"},
        {"third", "w 1/3", ".333333333333333333"},
        {"twoThirds", "w 2/3,\" \",-2/3", ".666666666666666666 -.666666666666666666"},
        {"negHalf", "w -0.5", "-.5"},
        {"leadingNumber", "w \"12abc\"+0", "12"},
        {"exponent", "w 1E3,\" \",1E-3,\" \",1E20", "1000 .001 100000000000000000000"},
        {"exponentString", "w \".5e1\"+0,\" \",\".5E1\"+0,\" \",\"1e3\"+0", ".5 5 1"},
        {"trailingZeros", "w 1.500,\" \",12.30,\" \",-.000123", "1.5 12.3 -.000123"},
        {"bigInt", "w 123456789012345678*10", "1234567890123456780"},
        {"intDiv", "w 7\\2,\" \",-7\\2,\" \",-10.5\\3", "3 -3 -3"},
        {"mod", "w 7#3,\" \",-7#3,\" \",7#-3,\" \",10.5#3", "1 2 -2 1.5"},
        {"power", "w 2**10,\" \",2**-1,\" \",4**.5", "1024 .5 2"},
        {"fractionalPower", "w 2**.5,\" \",1E10**.5,\" \",(-2)**3,\" \",0**0", "1.41421356237309505 100000 -8 1"},
        {"unaryPlus", "w +\"-0012.50x\"", "-12.5"},
        {"signs", "w --5,\" \",-+-\"3\"", "5 3"},
        {"leftToRight", "w 2+3*4,\" \",\"a\"_1+2,\" \",3+\"a\"_1", "20 2 31"},
        {"compare", "w 10>9,\" \",\"10\">\"9\",\" \",\"abc\"<1", "1 1 1"},
        {"divideByZero", "w 1/0", "<DIVIDE>"},
        {"modByZero", "w 1#0", "<DIVIDE>"},
        {"zeroMinus", "w -0", "0"},
        {"smallFraction", "w .000001*.000001", ".000000000001"},
        {"truncateTo18", "w 1.23456789012345678901,\" \",123456789012345678+.9", "1.23456789012345678 123456789012345678"},
        {"bigResult", "w 1E25/3,\" \",12345678901234567891", "3333333333333333330000000 12345678901234567800"},
        {"seventh", "w 1/7,\" \",2/3*3", ".142857142857142857 1.99999999999999999"},
        {"forSum", "s x=0 f i=1:1:10 s x=x+i\nw x", "55"},
        {"fractionStep", "f i=.1:.1:.5 w i,\" \"", ".1 .2 .3 .4 .5 "},
        {"equality", "w 1=1,1=\"1\",1=\"01\",1.0=1,\"a\"=\"a\",\"a\"'=\"b\"", "110111"},
        {"relations", "w 5>3,3>5,\"5\">\"10\",\"b\"]\"a\",\"a\"]\"b\",\"abc\"[\"b\",\"abc\"'[\"z\"", "1001011"},
        {"sortsAfter", "w 2]]10,\" \",\"a\"]]10,\" \",10]]\"a\",\" \",\"b\"]]\"a\"", "0 1 0 1"},
        {"sortsAfterEmpty", "w 10]]\"\",\" \",\"\"]]10,\" \",\"\"]]\"\",\" \",-1]]\"\"", "1 0 0 1"},
        {"logic", "w 1&0,1!0,'1,'0,''5", "01011"},
        {"lessOrEqual", "w 1<=1,2<=1,2>=1,1'<2", "1010"},
        // One range for literals, conversions and every operator: magnitudes below 1E78.
        {"rangeSameForEveryOperator", "s x=1E60 w x*10=1E61,x*12=1.2E61,123456789012345678*1E60=1.23456789012345678E77", "111"},
        {"rangeLargest", "w 9E77/1E77,\" \",-9E77<0", "9 1"},
        {"rangeOverflow", "w 1E77*10", "<MAXNUMBER>"},
        {"rangeOverflowLiteral", "w 1E78", "<MAXNUMBER>"},
        {"rangeOverflowConversion", "w +\"1E400\"", "<MAXNUMBER>"},
        {"rangeOverflowNegative", "w -\"1E400\"", "<MAXNUMBER>"},
        {"modExponentsFarApart", "w 1E18#3.14159,\"|\",5#1E25,\"|\",1E20#7", ".96684|5|2"},
        {"powerLargeIntegerExponent", "w (-1)**123456789,\"|\",(-1)**123456788,\"|\",.5**123456789", "-1|1|0"},
        {"powerLargeIntegerExponentOverflow", "w (-4.5)**123456789", "<MAXNUMBER>"},
        {"powerUnderflowsToZero", "w 255**-255,\"|\",2**-2", "0|.25"},
        {"powerOverflowNegativeExponent", "w .001**-200", "<MAXNUMBER>"},
        {"complexPower", "w (-8)**.5", "<ILLEGAL VALUE> *negative base with fractional exponent"},
    });
}

// Integer arithmetic, relations and logic have inline forms on numbers (no values made); each
// row crosses from them to the general forms (trailing zeros, the 18-digit limit, signs, a
// string operand) and must give what the general forms give.
TEST(Numbers, InlineFormsAgreeWithGeneralOnes)
{
    runTable({
        {"integerResults", "w 10+0,\"|\",5*2,\"|\",100\\10,\"|\",360#250,\"|\",-7#10,\"|\",7#-10,\"|\",-20#10,\"|\",10-10,\"|\",3-13,\"|\",-70\\7",
         "10|10|10|110|3|-3|0|0|-10|-10"},
        {"integerLimit", "w 999999999999999999+1,\"|\",-999999999999999999-1,\"|\",999999999999999999*9,\"|\",123456789*1000000000",
         "1000000000000000000|-1000000000000000000|8999999999999999990|123456789000000000"},
        {"powerOfTenOperands", "w 1E17*10,\"|\",5E17+5E17,\"|\",-5E17-5E17,\"|\",1E17\\1,\"|\",400#300,\"|\",-400#300,\"|\",3E17*3,\"|\",2E17-3E17,\"|\",7E17\\7E2",
         "1000000000000000000|1000000000000000000|-1000000000000000000|100000000000000000|100|200|900000000000000000|-100000000000000000|1000000000000000"},
        {"equalityOfNumbers", "w (1+1)=2,(2*5)=10,(1.0+0)=1,(1/3*3)=1,'(2=2),2'=3,1&(2>1),$l(\"ab\")=2,(5#3)'=2,\"2\"=(1+1),\"02\"=(1+1),(0=-0)",
         "111001110101"},
        {"equalityOfTextAndNumber", "s a=\"1.0\",b=\"01\",c=1,d=\"1\",e=\"abc\",f=-0.50,g=\"-.5\" w a=1,b=1,c=1,d=1,e=0,1=a,1=d,(c+0)=d,d=(c+0),\"\"=0,0=\"\",f=-.5,g=-.5,-.5=g,$l(g)=g,\"3\"=$l(e)",
         "0011001110011101"},
        {"setOfNumbers", "s q=$f(\"abc\",\"b\"),l=$l(\"abcd\"),x=2>1,y=\"a\"=\"a\" w q,l,x,y s q=$f(\"abc\",\"z\") w \"|\",q,q=\"\",q=0", "3411|001"},
        {"justifyRounding", "w $j(0,0,3),\"|\",$j(-12345.5,0,0),\"|\",$j(1E20,0,2),\"|\",$j(.0001,0,5),\"|\",$j(-.0001,0,2),\"|\",$j(99.999,0,2),\"|\",$j(-99.995,0,2),\"|\",$j(1/7,0,2),\"|\",$j(-1/7,0,18)",
         "0.000|-12346|100000000000000000000.00|0.00010|0.00|100.00|-100.00|0.14|-0.142857142857142857"},
        // Against a text literal the left operand's text is compared: a number by its canonical text.
        {"equalityWithTextLiteral", "s x=\"\",y=1.50,a(1)=\"01\" w x=\"\",x'=\"\",y=\"1.5\",y=\"1.50\",a(1)=\"01\",a(1)=\"1\",(1/4)=\".25\",$g(a(2))=\"\",\"\"=x",
         "101010111"},
        // Texts of 1 to 18 digits are converted without the general parse
        {"digitTexts", "w +\"0012\",\"|\",+\"1000\",\"|\",+\"000\",\"|\",+\"999999999999999999\",\"|\",+\"1000000000000000000\",\"|\",+\"12a\",\"|\",+\"\",\"|\",+\"10000000000000000000\"",
         "12|1000|0|999999999999999999|1000000000000000000|12|0|10000000000000000000"},
        // An integer below 10^18 is one form however it was made (trailing zeros and all), so
        // '=' and subscripts see one value; at 10^18 the wide form takes over.
        {"integersWithTrailingZeros", "w 999999999999999990+10,\"|\",-999999999999999990-10,\"|\",1E17*10,\"|\",99999999999999999*10,\"|\",-99999999999999999*10,\"|\",999999999999999990\\10*10,\"|\",5E17*2,\"|\",-5E17*2,\"|\",9E17+1E17,\"|\",123456789012345670*10,\"|\",-100*10000000000000000,\"|\",1E18-1E17,\"|\",1E18\\10,\"|\",-1E18#7E17,\"|\",1E19\\10,\"|\",4E17#3E17",
         "1000000000000000000|-1000000000000000000|1000000000000000000|999999999999999990|-999999999999999990|999999999999999990|1000000000000000000|-1000000000000000000|1000000000000000000|1234567890123456700|-1000000000000000000|900000000000000000|100000000000000000|400000000000000000|1000000000000000000|100000000000000000"},
        {"integerEqualityEveryWay", "s a=100,b=-100 w a=(1E2),a=(1000/10),a=(.5*200),a=(100.5-.5),a=(10**2),a=(1000\\10),a=(1100#1000),a=(+\"100.0\"),a=(+\"1E2\"),a=(-b),b=(-1E2),b=(-200/2),b=(-100.00),1E18=(1E20/100),-1E18=(-999999999999999999-1),1E17=(1E16*10),(1E17*9)=900000000000000000,1E18=(1E19/10),(12E17/12)=1E17",
         "1111111111111111111"},
        {"integerTexts", "s a=\"100\",b=\"1E2\",c=\"100.0\",d=\"-100.00\",e=\"12E17\",f=\"1E17\",g=\" 100\" w +a,+b,+c,+d,+e,+f,+g,\"|\",a=100,b=100,c=100,d=-100,+a=+b,+b=+c,+d=-a,\"|\",a+b+c+d,\"|\",a*b,\"|\",e/12,\"|\",f*10,\"|\",$l(+e),\"|\",+\"100.1E1\",+\"-.001E5\",+\"10000000000000000000E-1\"",
         "100100100-10012000000000000000001000000000000000000|1000111|200|10000|100000000000000000|1000000000000000000|19|1001-1001000000000000000000"},
        {"integerSubscripts", "s x(100)=1,x(1E2)=2,x(\"100\")=3,x(100.0)=4,x(99)=5,x(1000)=6,x(-100)=7,x(1E17)=8,x(1E18)=9,x(-1E17*10)=10,x(2E17)=11 s k=\"\" f  s k=$o(x(k)) q:k=\"\"  w k,\"=\",x(k),\",\"",
         "-1000000000000000000=10,-100=7,99=5,100=4,1000=6,100000000000000000=8,200000000000000000=11,1000000000000000000=9,"},
        {"integerGlobalSubscripts", "k ^X s ^X(100)=1,^X(1E2)=2,^X(\"100\")=3,^X(100.0)=4,^X(99)=5,^X(1000)=6,^X(-100)=7,^X(1E17)=8,^X(1E18)=9,^X(-1E17*10)=10,^X(2E17)=11,^X(1E3,\"a\")=12 s k=\"\" f  s k=$o(^X(k)) q:k=\"\"  w k,\"=\",$g(^X(k)),$d(^X(k)),\",\"",
         "-1000000000000000000=101,-100=71,99=51,100=41,1000=611,100000000000000000=81,200000000000000000=111,1000000000000000000=91,"},
        {"integerForSteps", "f i=10:10:50,1E17:1E17:3E17,-100:50:0,999999999999999980:10:1E18,-999999999999999990:-10:-1E18 w i,\",\"",
         "10,20,30,40,50,100000000000000000,200000000000000000,300000000000000000,-100,-50,0,999999999999999980,999999999999999990,1000000000000000000,-999999999999999990,-1000000000000000000,"},
        {"justifyIntegers", "w $j(100,0,2),\"|\",$j(1E17,0,1),\"|\",$j(-1000,10),\"|\",$j(123,0,20),\"|\",$j(-5,0,18),\"|\",$j(-1E18,0,3)",
         "100.00|100000000000000000.0|     -1000|123.00000000000000000000|-5.000000000000000000|-1000000000000000000.000"},
        {"justifyRoundingEdges", "w $j(.999999999999999999,0,17),\"|\",$j(-.999999999999999999,0,17),\"|\",$j(.000000000000000005,0,17),\"|\",$j(-.00000000000000000005,0,18),\"|\",$j(999999999999999999.5,0,0),\"|\",$j(99999999999999999.95,0,1),\"|\",$j(-.5,0,0),\"|\",$j(-.49,0,0),\"|\",$j(1.5,0,20),\"|\",$j(123.456,0,1)",
         "1.00000000000000000|-1.00000000000000000|0.00000000000000001|0.000000000000000000|999999999999999999|99999999999999999.9|-1|0|1.50000000000000000000|123.5"},
        {"decimalTexts", "w +\"-.5\",\",\",+\"1.50\",\",\",+\"00.50\",\",\",+\"5.\",\",\",+\"-\",\",\",+\".\",\",\",+\"-0.0\",\",\",+\"1.2.3\",\",\",+\"123456789.123456789\",\",\",+\"1234567890.123456789\",\",\",+\"-.000000000000000001\",\",\",+\"-12.\",\",\",+\".5.\",\",\",+\"0.0000000000000000001\"",
         "-.5,1.5,.5,5,0,0,0,1.2,123456789.123456789,1234567890.12345678,-.000000000000000001,-12,.5,.0000000000000000001"},
        {"divisionSignsAndExactQuotients", "w 1000/10,\",\",-1000/10,\",\",1000/-10,\",\",7/7,\",\",-999999999999999999/3,\",\",6/4,\",\",-6/4,\",\",0/5,\",\",5/-1,\",\",1/-3,\",\",-2/-3,\",\",999999999999999999/999999999999999998,\",\",-1/999999999999999999",
         "100,-100,-100,1,-333333333333333333,1.5,-1.5,0,-5,-.333333333333333333,.666666666666666666,1,-.000000000000000001"},
        // 19 digits are a number only when the 19th is a dropped zero (as in global subscripts)
        {"nineteenDigitTexts", "s x(\"1234567890123456789\")=1,x(1E19)=1,x(99)=1,x(\"1000000000000000000\")=1,x(\"-1234567890123456789\")=1,x(\"999999999999999999\")=1 s k=\"\" f  s k=$o(x(k)) q:k=\"\"  w k,\",\"\nw \"1234567890123456789\"=1234567890123456789,\"1000000000000000000\"=1E18,\"999999999999999999\"=999999999999999999,\"-999999999999999999\"=-999999999999999999",
         "99,999999999999999999,1000000000000000000,10000000000000000000,-1234567890123456789,1234567890123456789,0111"},
        {"negatedRelationsAndLogic", "w 1'<2,2'>1,0!0,1'&0,1'!0,'\"a\",'\"1x\"", "0001010"},
        {"translateLiteralMaps", "w $tr(\"hello\",\"lo\",\"L\"),$tr(\"aXb\",\"ab\"),$tr(\"abcabc\",\"aba\",\"xy\")", "heLLXxycxyc"},
        // The left operand's truth is taken before the right one runs (which changes it).
        {"logicLeftFirst", "s x=1 w x&$$F^FP(),x,\"|\" s x=0 w x!$$G^FP(),x", "10|01"},
    }, {{"FP", "FP ;\n q\nF() s x=0 q 1\nG() s x=1 q 0\n"}});
}

// Pure integer subtrees of two operators or more run as flat programs over 64-bit integers and
// give up to the tree on anything else: each row crosses one way off that road (an undefined,
// decimal, text or out-of-range operand, a result of 10^18, a zero divisor, a non-canonical
// text compared by '=', an operand function that raises or gives a decimal) and must give
// the tree's answer, or the error the tree raises first.
TEST(Numbers, IntegerProgramsGiveTheTreesAnswers)
{
    runTable({
        {"integerChain", "s h=60000,z=h-47117+719468,era=z\\146097,doe=z-(era*146097),yoe=doe-(doe\\1460)+(doe\\36524)-(doe\\146096)\\365 w z,\"|\",era,\"|\",doe,\"|\",yoe,\"|\",5*yoe+2\\153,\"|\",100-yoe-1",
         "732351|5|1866|5|0|94"},
        {"undefinedFirst", "k u s a=1 w a+u*2", "<UNDEFINED> *u"},
        {"undefinedBeforeZeroDivisor", "k u w u+1\\0+1", "<UNDEFINED> *u"},
        {"zeroDivisorBeforeUndefined", "k u w 1\\0+u+1", "<DIVIDE>"},
        {"zeroDivisorBeforeOverflowingText", "s a=\"1E100\" w 1\\0+a*2", "<DIVIDE>"},
        {"overflowingText", "s a=\"1E100\" w 1+a*2", "<MAXNUMBER>"},
        {"zeroDivisor", "s z=0,a=5 w a\\z+1", "<DIVIDE>"},
        {"zeroModulus", "s z=0,a=5 w a#z+1", "<DIVIDE>"},
        {"decimalOperands", "s a=1.5,b=2 w a*b+1,\"|\",b*a-1,\"|\",b\\a+1,\"|\",a#b*2,\"|\",b<a+1", "4|2|2|3|1"},
        {"textOperands", "s a=\"12abc\",b=\"\",c=\"1E3\",d=\" 5\",e=\"-0012\" w a+1*2,\"|\",b+1*2,\"|\",c+1*2,\"|\",d+1*2,\"|\",e*-1+1",
         "26|2|2002|2|13"},
        {"resultsOf18Digits", "s a=999999999999999999,b=-a w a+1-1,\"|\",a*10\\10,\"|\",b-1+1,\"|\",a+b+a,\"|\",a*a\\a,\"|\",a+1>a",
         "999999999999999999|999999999999999999|-999999999999999999|999999999999999999|999999999999999998|1"},
        {"resultsOver18Digits", "s a=999999999999999999,b=-a w a+2+0,\"|\",b-2+0,\"|\",a*9+0,\"|\",3-b+0,\"|\",a+a-a,\"|\",a+2-2",
         "1000000000000000000|-1000000000000000000|8999999999999999990|1000000000000000000|999999999999999991|999999999999999998"},
        {"modAndQuotientSigns", "s a=-7,b=3 w a#b+0,\"|\",a#-b+0,\"|\",-a#b+0,\"|\",a\\b+0,\"|\",-a\\b+0,\"|\",a\\-b+0,\"|\",100-a#b",
         "2|-1|1|-2|2|2|2"},
        {"trailingZeros", "s a=400,b=146097*400,c=10 w a*3+100,\"|\",b\\400+0,\"|\",c*c*c-1000,\"|\",-c*c", "1300|146097|0|-100"},
        {"negatives", "s a=-5 w -a*-1+0,\"|\",-a-a-a,\"|\",0-a\\2", "-5|15|2"},
        {"relationsAndLogic", "s a=3,b=4 w a<b&(b>a),a'<b!0,'a&1,-a<0+0,'(a=3)!(b=4),a>b!(a<b),a'>b&'b", "1001110"},
        {"relationBoundaries", "s a=3,b=3 w a<3+0,a>3+0,3<a+0,3>a+0,a<4+0,4>a+0,a<b+0,a>b+0,a=b+0,a'<b+0,a'>b+0,a'=3+0", "000011001110"},
        {"equalityWithLocal", "s m=\"02\",n=2,p=\"2\",q=2.0,r=\"2.0\",t=\"2.5\",u=2.5 w m=2&1,n=2&1,p=2&1,q=2&1,r=2&1,(m+0)=2&1,2=m!0,m'=2&1,m+0=2&(m=2),t=2,u'=2,t=2.5,t=(5/2)",
         "0111010100111"},
        {"functionOperands", "s x=\"ab\",d=\"A\" w $l(x)*2+1,\"|\",$f(\"0123456789ABCDEF\",d)-2*3,\"|\",$e(\"12.5\",1,4)+1*2,\"|\",$e(x,1)+1*2,\"|\",$p(\"3.5|x\",\"|\")*2+1,\"|\",$s(x=\"ab\":4,1:5)*3-1",
         "5|30|27|2|8|11"},
        {"functionOperandRaises", "k u w 1+$l(u)*2", "<UNDEFINED> *u"},
        {"selectRaises", "s x=0 w 2+x+$s(x:1)", "<SELECT>"},
        {"subscriptedOperand", "s a(1)=5,a(2)=\"7x\" w a(1)*2+a(2),\"|\",a(1)-a(3)+1", "17|<UNDEFINED> *a(3)"},
        {"truthContexts", "s a=3,b=0 i a+b>2,'b&a w \"y\"\nw:a*b+1=1 \"z\" f i=1:1:a+b-1 w i", "yz12"},
    });
}

// A call through name indirection is resolved into a scratch entry of the job; an actual that
// makes such a call of its own must not disturb the outer one.
TEST(Commands, IndirectCallsNestedInTheirActuals)
{
    runTable({
        {"nested", "s h=\"A\",g=\"B\" d @h^IN($$@g^IN(7)) w \"|\",$$@h^IN($$@g^IN(4)),\"|\" d @h^IN($$@h^IN($$@g^IN(1)))",
         "b7a70|b4a4041|b1a10a11"},
    }, {{"IN", "IN ;\n q\nA(x) w \"a\",x q:$q x+1 q\nB(y) w \"b\",y q y*10\n"}});
}

TEST(Strings, Functions)
{
    runTable({
        {"piece", "w $p(\"a,b,c\",\",\",2,3),\"|\",$p(\"a,b,c\",\",\",0),\"|\",$p(\"abc\",\"\",1),\"|\",$p(\"a,b\",\",\",5)", "b,c|||"},
        {"extract", "w $e(\"hello\",2,4),\"|\",$e(\"hello\",-1,2),\"|\",$e(\"hello\",4,99),\"|\",$e(\"hello\"),\"|\",$e(\"hello\",0)", "ell|he|lo|h|"},
        {"find", "w $f(\"hello\",\"l\"),\"|\",$f(\"hello\",\"l\",4),\"|\",$f(\"hello\",\"z\"),\"|\",$f(\"hello\",\"\")", "4|5|0|1"},
        {"length", "w $l(\"a,b,c\",\",\"),\"|\",$l(\"\"),\"|\",$l(\"abc\",\"\"),\"|\",$l(\"\",\",\")", "3|0|0|1"},
        {"ascii", "w $a(\"A\"),\"|\",$a(\"ABC\",2),\"|\",$a(\"\"),\"|\",$c(65,66,-1,67)", "65|66|-1|ABC"},
        {"translate", "w $tr(\"hello\",\"el\",\"ip\"),\"|\",$tr(\"hello\",\"l\"),\"|\",$re(\"abc\")", "hippo|heo|cba"},
        {"justify", "w $j(\"ab\",5),\"|\",$j(3.14159,8,2),\"|\",$j(-.5,6,1),\"|\",$j(.005,0,2),\"|\",$j(-.004,0,2)", "   ab|    3.14|  -0.5|0.01|0.00"},
        {"fnumber", "w $fn(1234567.891,\",\",2),\"|\",$fn(-5,\"P\"),\"|\",$fn(5,\"+\"),\"|\",$fn(-5,\"T\"),\"|\",$fn(.5,\"\",2)", "1,234,567.89|(5)|+5|5-|0.50"},
        {"fnumberNoLeadingZero", "w $fn(-.5,\"\"),\"|\",$fn(.5,\",\"),\"|\",$fn(-.5,\"T\"),\"|\",$fn(-.25,\"\",1)", "-.5|.5|.5-|-0.3"},
        {"fnumberPlusOnRoundedZero", "w $fn(.00001,\"+\",1),\"|\",$fn(.06,\"+\",1)", "0.0|+0.1"},
        {"fnumberPWithT", "w $fn(12,\"PT\")", "<FUNCTION> *$FNUMBER code \"PT\""},
        {"fnumberPWithPlus", "w $fn(12,\"+P\")", "<FUNCTION> *$FNUMBER code \"+P\""},
        {"fnumberPWithMinus", "w $fn(12,\"P-\")", "<FUNCTION> *$FNUMBER code \"P-\""},
        {"fnumberUnknownCode", "w $fn(12,\"Z\")", "<FUNCTION> *$FNUMBER code \"Z\""},
        {"findEmptyFromStart", "w $f(\"abc\",\"\",5),\"|\",$f(\"abc\",\"\",0),\"|\",$f(\"abc\",\"\",2)", "5|1|2"},
        {"select", "w $s(0:\"a\",1:\"b\"),\"|\",$s(\"\":1,\"1x\":2)", "b|2"},
        {"selectNone", "w $s(0:1)", "<SELECT>"},
        {"selectNumber", "w 1+$s(0:1,1:2),\"|\",$s(2>1:\"3a\",1:0)+1,\"|\",1+$s(0:1)", "3|4|<SELECT>"},
        {"concat", "s x=\"a\",x=x_\"b\"_\"c\" w x", "abc"},
        // s x=x_... appends in place unless a later operand reads x; an error keeps x whole.
        {"concatOntoItself", "s x=\"ab\",y=\"cd\",x=x_y_$l(x)_x w x s x=x_$e(y,2)_$p(\"1,2\",\",\",2) w \"|\",x", "abcd2ab|abcd2abd2"},
        {"concatOntoNumber", "s x=12,x=x_3 w x+1 s x=1.50,x=x_\"0\" w \"|\",x,\"|\",x=1.5", "124|1.50|0"},
        {"concatErrorKeepsTarget", "s $et=\"w x s $ec=\"\"\"\" q\" s x=\"ab\" s x=x_\"c\"_zzz", "ab"},
        {"concatOntoUndefined", "s x=x_\"a\"", "<UNDEFINED> *x"},
        // s x=a_x_b puts the other operands around x's text in place.
        {"concatAroundItself", "s r=\"c\",r=\"a\"_\"b\"_r w r,\"|\" s r=\"x\",r=$e(\"0123\",2)_r_\"!\"_$l(r) w r,\"|\" s r=12,r=3_r w r+1,\"|\" s r=1.50,r=\"0\"_r w r,\"|\",r=1.5",
         "abc|1x!1|313|01.5|0"},
        {"concatAroundItselfTwice", "s r=\"ab\",r=$e(r,2)_r w r,\"|\" s r=\"ab\",r=r_r w r,\"|\" s r=\"q\",r=\"p\"_r_r w r", "bab|abab|pqq"},
        {"concatAroundErrorKeepsTarget", "s $et=\"w r s $ec=\"\"\"\" q\" s r=\"k\" s r=\"z\"_r_zzz", "k"},
        {"concatAroundUndefined", "s r=\"a\"_r", "<UNDEFINED> *r"},
        {"translateFirstWinsAndDrops", "w $tr(\"abcabc\",\"aba\",\"xy\"),\"|\",$tr(\"aXb\",\"ab\",\"A\"),\"|\",$tr(\"abc\",\"\",\"x\"),\"|\",$tr($c(200)_\"A\",$c(200),\"z\"),\"|\",$tr(\"aab\",\"ba\",\"b\")", "xycxyc|AX|abc|zA|b"},
        {"setPiece", "s a=\"\" s $p(a,\",\",3)=\"x\" w a s $p(a,\",\",1)=\"y\" w \"|\",a", ",,x|y,,x"},
        {"setExtract", "s a=\"abc\" s $e(a,2)=\"XY\" w a s $e(a,6)=\"Z\" w \"|\",a", "aXYc|aXYc Z"},
        {"setPieceRange", "s a=\"1^2^3^4\" s $p(a,\"^\",2,3)=\"x\" w a", "1^x^4"},
        {"zconvert", "w $zcvt(\"aBc\",\"U\"),$zcvt(\"aBc\",\"L\")", "ABCabc"},
        {"zstrip", "w \"[\",$zstrip(\"  a b  \",\"<>W\"),\"]\"", "[a b]"},
    });
}

// SET x=$E/$P/$TR(...) writes the result into x's own text buffer when the value does not read
// x: through a by-reference alias it still does, and an error leaves x as it was.
TEST(Strings, ValuesWrittenIntoTheTarget)
{
    runTable({
        {"aliasedTarget", "n a s a=\"hello world\" d P^AL(.a,.a) w a", "heLLO wOrLd|eLLO||xy|Xy|Xy"},
        {"shrinkAndGrow", "s x=\"abcdefghijklmnopqrstuvwxyz\",x=$e(\"hello\",2,3) w x s x=$p(\"a text well past fifteen bytes,b\",\",\") w \"|\",x s x=$tr(x,\"t\",\"T\") w \"|\",x",
         "el|a text well past fifteen bytes|a TexT well pasT fifTeen byTes"},
        {"numberTarget", "s x=12,x=$e(\"abc\",2) w x,\"|\" s x=3.5,x=$p(\"1.25\",\".\",2)+1 w x", "b|26"},
        {"errorKeepsTarget", "s $et=\"w x s $ec=\"\"\"\" q\" s x=\"ab\" s x=$e(\"abc\",zzz)", "ab"},
        // s x=x_y_y with y an alias of x: every y is the old x
        {"aliasedConcat", "s a=\"ab\" d C^AL(.a,.a) w a", "ababab|pqq|pqq"},
        // s x=y and s x=literal copy into x's node: from itself, from an alias, from an
        // undefined name (x is left as it was), a number and a number literal stay numbers
        {"copies", "s x=\"a text well past fifteen bytes\",y=x,x=x w y=x,\"|\" s y=1.50,x=y w x,\"|\" s x=2.50 w x,\"|\" s $et=\"w x s $ec=\"\"\"\" q\" s x=zzz",
         "1|1.5|2.5|2.5"},
        {"copyThroughAlias", "s a=\"ab\" d Y^AL(.a,.a) w a", "ab|cd|cd"},
        // $TR of a number read through an alias of the target
        {"translateNumberThroughAlias", "s a=12.5 d N^AL(.a,.a) w a", "12,5"},
        // a run of '_' is built aside and then given to x: long texts again and again, an
        // operand that changes x, an operand that fails (x is left as it was)
        {"concatIntoTarget", "s y=\"abc\" f i=1:1:3 s x=y_i_\"0123456789abcdef\" w x,\"|\"", "abc10123456789abcdef|abc20123456789abcdef|abc30123456789abcdef|"},
        {"concatChangedByOperand", "s x=\"orig\",x=\"a\"_$$Z^AL()_x w x", "acchanged"},
        {"concatErrorKeepsValue", "s x=\"keep\" s $et=\"w x s $ec=\"\"\"\" q\" s x=\"a text well past fifteen\"_zzz", "keep"},
    }, {{"AL", "AL ;\n q\nN(x,y) s x=$tr(y,\".\",\",\") q\nZ() s x=\"changed\" q \"c\"\nY(x,y) s x=y w x,\"|\" s y=\"cd\",x=y w x,\"|\" q\nC(x,y) s x=x_y_y w x,\"|\" s x=\"q\",x=\"p\"_x_y w x,\"|\" q\nP(x,y) s x=$tr(y,\"lo\",\"LO\") w x,\"|\" s x=$e(y,2,5) w x,\"|\" s x=$p(y,\"L\",2) w x,\"|\" s y=\"abc\",x=$tr(y,\"abc\",\"xy\") w x,\"|\" s x=$tr(y,\"x\",\"XYZ\") w x,\"|\" q\n"}});
}

// $E and $S read as parts of their operands' texts (in '_', against a text literal, as
// arguments), $J built in place and its number taken without its text, one-byte delimiters.
TEST(Strings, PartsReadInPlace)
{
    runTable({
        {"extractInConcat", "s x=\"hello\",n=12.50,y=$e(x,2,3)_$e(n,1,3)_$e(\"abc\",3)_$e(x_\"!\",6)_$e(x,9) w y", "el12.c!"},
        // the first argument is taken before a later one changes it; an operand is added to
        // the text before the next one runs
        {"extractArgumentsInOrder", "s x=\"hello\" w $e(x,$$F^PR())_\"|\"_x s x=\"abc\",y=$e(x,1)_$$Z^PR()_$e(x,1,2) w \"|\",y", "e|zz|acch"},
        {"textLiteralEquality", "s n=12.50 w n=\"12.5\",n=\"12.50\",n'=\"12.5\",$e(\"abc\",2)'=\"b\",$e(n,3)=\".\",1=\"1\",(1+1)=\"2\",(\"a\"_\"b\")=\"ab\" w zz=\"\"", "10001111<UNDEFINED> *zz"},
        {"extractAgainstLiteral", "s s=\"  ab  \" f i=1:1:$l(s)+1 q:$e(s,i)'=\" \"\nw i,$e(12.5,3)=\".\",$e(12.5,3)'=\"5\",$e(\"\",1)=\"\"", "3111"},
        {"selectOperand", "s x=\"a\",y=$s(0:\"q\",1:x)_$$Z^PR()_$s(x=\"a\":1,1:x) w y,\"|\",$e($s(1:\"hello\"),2,3),$l($s(0:1,1:\"abc\")),$f($s(1:\"abc\"),$s(1:\"c\"))", "acchanged|el34"},
        {"justifyText", "w $e(\"ab\"_$j(\"\",5),1,4)_\"|\",$j(\"ab\",1),\"|\",$j(3.14159,0,2)_\"|\"_$j(-.004,6,2) s x=$j(7,3) w \"|\",x s x=$j(x,5,1) w \"|\",x",
         "ab  |ab|3.14|  0.00|  7|  0.0"},
        // padded with blanks the text counts as 0
        {"justifyNumber", "w +$j(3.14159,0,2),\"|\",+$j(2/3,1,3),\"|\",+$j(3.14159,5,2),\"|\",+$j(12,2),\"|\",+$j(12,3),\"|\",+$j(-1.5,0,0),\"|\",+$j(123.456,-3,1),\"|\",+$j(1E20,0,2),\"|\",+$j(-99.995,0,2),\"|\",+$j(1/7,0,18),\"|\",+$j(1)",
         "3.14|.667|0|12|0|-2|123.5|100000000000000000000|-100|.142857142857142857|<FUNCTION>"},
        // numbers without a text of their own written straight into a run of '_'
        {"numbersInConcat", "s a=-1.5,b=0,c=1E20,d=.001,e=123456789012345678,f=1/3,g=a*2 w a_b_\"|\"_c_d_\"|\"_e_f_g,\"|\",a,f", "-1.50|100000000000000000000.001|123456789012345678.333333333333333333-3|-1.5.333333333333333333"},
        {"oneByteDelimiters", "w $l(\"a b  c\",\" \"),$l(\"\",\" \"),$l(\" \",\" \"),$l(\"abc\",\"b\"),$f(\"abc\",\"c\",3),$f(\"abc\",\"c\",4),$f(\"a\",\"a\",2),$f(\"aXbX\",\"X\",3)", "41224005"},
    }, {{"PR", "PR ;\n q\nZ() s x=\"changed\" q \"c\"\nF() s x=\"zz\" q 2\n"}});
}

// $P, $L and $F with a one-byte delimiter scan a word of the text at a time: every length up
// to three words, delimiters at every place of a word, every piece range and start, checked
// against the pieces found byte by byte in M. $L of a plain local reads its text in place.
TEST(Strings, OneByteDelimiterScans)
{
    runTable({
        {"piecesAndCounts", "w $$ALL^PC()", "0"},
        {"ownText", "s x=\"ab,cd,ef\",x=$p(x,\",\",2) w x s x=\"a text past sixteen,b\",x=$p(x,\",\",1,2) w \"|\",x", "cd|a text past sixteen,b"},
        {"lengthOfLocal", "s x=12.50,y=\"\" w $l(x),$l(y),$l(x)+$l(y) w $l(zz)", "404<UNDEFINED> *zz"},
    }, {{"PC", "PC ;\n q\n"
                "ALL() n bad,n,pat,t,k,c,a,b s bad=0\n"
                " f n=0:1:25 f pat=0:1:5 s t=\"\" d T s c=1 d C s:$l(t,\",\")'=c bad=bad+1 d P,F\n"
                " q bad\n"
                "T f k=1:1:n s t=t_$s(pat=0:\"x\",pat=1:\",\",pat=2:$s(k#3:\"a\",1:\",\"),pat=3:$s(k=8!(k=9)!(k=16):\",\",1:\"b\"),pat=4:$s(k=1!(k=n):\",\",1:\"c\"),1:$s(k#2:\",\",1:\"d\"))\n"
                " q\n"
                "C f k=1:1:n s:$e(t,k)=\",\" c=c+1\n"
                " q\n"
                "P f a=-1:1:c+1 f b=a-1:1:c+2 d Q\n"
                " q\n"
                "Q n A,r,p,ch s A=$s(a<1:1,1:a),r=\"\",p=1\n"
                " f k=1:1:n s ch=$e(t,k) s:ch=\",\" p=p+1 i $s(ch=\",\":p-1'<A,1:p'<A)&(p'>b) s r=r_ch\n"
                " s:$p(t,\",\",a,b)'=r bad=bad+1\n"
                " i a=b s:$p(t,\",\",a)'=r bad=bad+1 i a=1 s:$p(t,\",\")'=r bad=bad+1\n"
                " q\n"
                "F n j,d s d=\",\" f a=-1:1:n+2 d G\n"
                " q\n"
                "G s j=$s(a<1:1,1:a) f j=j:1:n+1 q:$e(t,j)=d\n"
                " s:$f(t,d,a)'=$s(j>n:0,1:j+1) bad=bad+1 s:a=1&($f(t,d)'=$f(t,d,a)) bad=bad+1\n"
                " q\n"}});
}

// $E of a run of '_' whose operands are plain or $J("",n) (but the last) takes its part from the
// operands' own texts: every range against the same run made first, a target that is an operand, errors
// in the order the run and the arguments raise them.
TEST(Strings, ExtractOfJoinedText)
{
    runTable({
        {"everyRange", "s a=\"hello\",b=12.50,bad=0,j=a_b,k=a_\"-\"_b_\"  \" f m=-1:1:14 f n=m-1:1:15 s:$e(a_b,m,n)'=$e(j,m,n) bad=bad+1 s:$e(a_\"-\"_b_$j(\"\",2),m,n)'=$e(k,m,n) bad=bad+1 s:$e(a_b,m)'=$e(j,m) bad=bad+1\nw bad,$e(a_b),\"|\"", "0h|"},
        {"pad", "s s=\"abc\",t=\"a text longer than twenty\" w \"[\",$e(s_$j(\"\",5),1,5),\"][\",$e(t_$j(\"\",5),1,5),\"][\",$e(t_$j(\"\",40),1,30),\"]\"", "[abc  ][a tex][a text longer than twenty     ]"},
        // blanks from a row of 64, and more made by $J; none for a width below 1
        {"padWidths", "s s=\"ab\" f n=-2,0,1,2.7,63,64,65,70 s x=$e(s_$j(\"\",n),1,99) w $l(x),$tr(x,\" \"),\",\"", "2ab,2ab,3ab,4ab,65ab,66ab,67ab,72ab,"},
        // blanks between two operands: every range, widths around the row of 64
        {"padBetweenEveryRange", "s a=\"hello\",b=12.50,bad=0 f w=-2,0,3,63,64,65,70 s j=a_$j(\"\",w)_b f m=-1:1:80 f n=m-1:1:80 s:$e(a_$j(\"\",w)_b,m,n)'=$e(j,m,n) bad=bad+1\nw bad", "0"},
        {"padBetweenWidths", "s a=\"ab\",w=2.7 w $e(a_$j(\"\",w)_\"c\",1,9),\"|\",$e($j(\"\",3)_a,2,4),\"|\"", "ab  c|  a|"},
        {"padBetweenWidthWithEffect", "s a=\"x\",i=2 w $e(a_$j(\"\",$i(i))_\"b\",1,9),i", "x   b3"},
        {"padBetweenTargetIsOperand", "s a=\"ab\",a=$e(a_$j(\"\",2)_a,2,5) w a,\"|\"", "b  a|"},
        {"padBetweenUndefinedWidth", "s a=\"x\" w $e(a_$j(\"\",zz)_\"b\",1,3)", "<UNDEFINED> *zz"},
        {"targetIsOperand", "s x=\"12345\",x=$e(\"ab\"_x,2,6) w x s x=$e(x_\"yz\",4,7) w \"|\",x s x=\"a text longer than twenty\",x=$e(x_x,20,30) w \"|\",x", "b1234|34yz|twentya tex"},
        {"targetIsAliasedOperand", "s a=\"12345\" d E^EJ(.a,.a) w a", "b1234|34abb"},
        {"undefinedFirstOperand", "w $e(zz_$j(\"\",zz2),1,3)", "<UNDEFINED> *zz"},
        {"undefinedLastOperand", "s a=\"x\" w $e(a_zz,1,zz2)", "<UNDEFINED> *zz"},
        {"undefinedArgument", "s a=\"x\" w $e(a_\"b\",1,zz3)", "<UNDEFINED> *zz3"},
    }, {{"EJ", "EJ ;\n q\nE(x,y) s x=$e(\"ab\"_y,2,6) w x,\"|\" s x=$e(y_\"ab\"_y,4,8) q\n"}});
}

TEST(Strings, Dates)
{
    runTable({
        {"zdate", "w $zd(0),\"|\",$zd(1),\"|\",$zd(47117),\"|\",$zd(60000)", "12/31/1840|01/01/1841|01/01/1970|04/10/2005"},
        {"zdateFormats", "w $zd(60000,3),\"|\",$zd(60000,8),\"|\",$zd(60000,4),\"|\",$zd(60000,2),\"|\",$zd(60000,5),\"|\",$zd(60000,12)", "2005-04-10|20050410|10/04/2005|10 Apr 2005|Apr 10, 2005|Sunday"},
        {"zdateHorolog", "w $zd(\"60000,3600\")", "04/10/2005"},
        {"zdateh", "w $zdh(\"12/31/1840\"),\"|\",$zdh(\"01/01/1970\"),\"|\",$zdh(\"2005-04-10\",3),\"|\",$zdh(\"20050410\",8),\"|\",$zdh(\"10 Apr 2005\",2)", "0|47117|60000|60000|60000"},
        {"zdatehLeap", "w $zdh(\"02/29/2000\"),\"|\",$zdh(\"02/29/1900\")", "58133|<ILLEGAL VALUE> *invalid date"},
        {"zdatetime", "w $zdt(\"60000,3661\",3)", "2005-04-10 01:01:01"},
        {"ztime", "w $zt(3661),\"|\",$zt(46800,4)", "01:01:01|01:00PM"},
        {"horologShape", "w $h?1.N1\",\"1.N,$zts?1.N1\",\"1.N.1(1\".\"1.N)", "11"},
    });
}

TEST(Commands, ControlFlow)
{
    runTable({
        {"writeFormat", "w 1 w ! w 2,!,?5,\"x\",*65", "1\r\n2\r\n     xA"},
        {"writeTabExpression", "s x=\"abc\",m=20 w !,?m-$l(x)\\2,x,!?1+1,\"y\"", "\r\n        abc\r\n  y"},
        {"ifElse", "s x=1 i x w \"yes\" e  w \"no\"", "yes"},
        {"elseNextLine", "s x=0 i x w \"yes\"\ne  w \"else\"", "else"},
        {"ifSetsTest", "i 1 w $t i 0 w \"x\"", "1"},
        {"dollarX", "s $x=10 w $x w \"abc\" w $x", "10abc15"},
        {"forNested", "f i=1:1:3 f j=1:1:2 w i,j,\" \"", "11 12 21 22 31 32 "},
        {"forQuit", "f i=1:1:3 q:i=2  w i", "1"},
        {"forQuitAfter", "f i=1:1:3 w i q:i=2", "12"},
        {"forDown", "f i=5:-2:1 w i", "531"},
        {"forList", "f i=1,3,\"x\" w i", "13x"},
        {"forOpen", "f i=1:1 q:i>3  w i", "123"},
        {"forArgless", "s i=0 f  s i=i+1 q:i>3  w i", "123"},
        {"forMixed", "f i=1,5:1:7,\"z\" w i", "1567z"},
        {"forChangesVar", "f i=1:1:10 w i s i=i+3", "159"},
        {"postconditional", "s x=1 w:x \"a\" w:'x \"b\"", "a"},
        {"setMany", "s (a,b)=3,c=a+b w c", "6"},
        // SET evaluates its targets' subscripts (and $PIECE arguments) before the value.
        {"setTargetBeforeValue", "s i=1 s a(i)=$i(i) w $d(a(1)),$d(a(2)),i", "102"},
        {"setTargetsBeforeValue", "s i=1 s (a(i),b(i))=$i(i) w a(1),b(1)", "22"},
        {"setPieceArgsBeforeValue", "s i=2,x=\"a,b,c\" s $p(x,\",\",i)=$i(i) w x", "a,3,c"},
        {"setGlobalTargetBeforeValue", "s i=1 s ^G(i)=$i(i) w ^G(1)", "2"},
        {"newRestores", "s x=5 x \"n x s x=6 w x\" w x", "65"},
        {"newWithValue", "x \"n y=\"\"v\"\" w y\" w $d(y)", "v0"},
        {"killAll", "s x=1,y=2 k  w $d(x),$d(y)", "00"},
        {"killExclusive", "s x=1,y=2 k (x) w $d(x),$d(y)", "10"},
        {"killPrunes", "s x(1,2)=1 k x(1,2) w $d(x),$d(x(1)),\"[\",$o(x(\"\")),\"]\"", "00[]"},
        {"xecute", "s x=\"s y=7\" x x w y", "7"},
        {"xecuteList", "s a=\"w 1\" x a,\"w 2\"", "12"},
        {"quitInXecute", "x \"w 1 q  w 2\" w 3", "13"},
        {"halt", "w 1 h  w 2", "1"},
        {"hang", "h 0 w \"ok\"", "ok"},
        {"zwrite", "s a=1,b(\"x\")=\"q\"\"z\",b(2)=$c(1)_\"a\" zw", "a=1\r\nb(2)=$C(1)_\"a\"\r\nb(\"x\")=\"q\"\"z\"\r\n"},
        {"undefined", "w zzz", "<UNDEFINED> *zzz"},
        {"undefinedSub", "s x(1)=1 w x(2,\"a\")", "<UNDEFINED> *x(2,\"a\")"},
        {"nullSubscript", "s x(\"\")=1", "<SUBSCRIPT> *x(\"\")"},
    });
}

// A FOR turn counts in integers while the body leaves the variable alone, and tests a body's
// opening QUIT condition itself; $E(x,i) against one byte is compared without a text. Each row
// gives what GT.M gives (the error code of a killed variable aside).
TEST(Commands, ForTurnsAndConditions)
{
    runTable({
        {"killedInBody", "f i=1:1:3 w i k:i=2 i", "12<UNDEFINED> *i"},
        {"bodyMakesNames", "f i=1:1:3 x \"s zz\"_i_\"=i\" w i\nw zz3", "1233"},
        {"bodySetsOtherNumber", "f i=1:1:5 w i s:i=2 i=\"3\"", "1245"},
        {"bodySetsSameNumberAsText", "f i=1:1:4 w i s:i=2 i=\"2abc\"", "1234"},
        {"bodySetsDecimal", "f i=1:1:4 w i s:i=2 i=2.5", "123.5"},
        {"noLimit", "f i=1:2 q:i>7  w i", "1357"},
        {"noLimitDown", "f i=-1:-1 q:i<-3  w i", "-1-2-3"},
        {"noLimitPastCounterRange", "f i=99999999999999998:1 q:i>100000000000000001  w i,\",\"",
         "99999999999999998,99999999999999999,100000000000000000,100000000000000001,"},
        {"noLimitPastCounterRangeDown", "f i=-99999999999999998:-1 q:i<-100000000000000001  w i,\",\"",
         "-99999999999999998,-99999999999999999,-100000000000000000,-100000000000000001,"},
        {"emptyBody", "f i=1:1:3\nw i", "3"},
        // A FOR that runs zero times still sets its variable to the start value (its number),
        // on the integer path and the general one.
        {"neverRuns", "f i=3:1:1 w i\nw $d(i)", "1"},
        {"neverRunsLeavesStart", "f i=5:1:2 w \"x\"\nw $g(i,\"U\")", "5"},
        {"neverRunsReplacesValue", "s j=9,m=2 f j=5:1:m w \"x\"\nw j", "5"},
        {"neverRunsSubscriptedDecimal", "f x(1)=0.5:1:-4 w \"x\"\nw $g(x(1),\"U\")", ".5"},
        {"neverRunsSubscriptedHadValue", "s x(1)=9 f x(1)=\"3x\":1:1 w \"x\"\nw x(1)", "3"},
        {"neverRunsTextStartIsItsNumber", "f k=\"02\":1:0 w \"x\"\nw k,\",\",$l(k)", "2,1"},
        {"neverRunsTextStartWithLetters", "f k=\"2abc\":1:0 w \"x\"\nw k", "2"},
        {"neverRunsTextStartExponent", "f k=\"1E1\":1:0 w \"x\"\nw k", "10"},
        {"neverRunsDown", "f k=5:-1:9 w \"x\"\nw k", "5"},
        {"neverRunsZeroStep", "f k=1:0:0 w \"x\"\nw k", "1"},
        {"neverRunsDecimal", "f i=1.5:.5:1 w \"x\"\nw i", "1.5"},
        {"neverRunsPastCounterRange", "f i=123456789012345678:1:1 w \"x\"\nw i", "123456789012345678"},
        {"neverRunsPastCounterRangeDown", "f i=-100000000000000000:-1:0 w \"x\"\nw i", "-100000000000000000"},
        {"neverRunsThenNextParameter", "f k=5:1:2,7 w k,\";\"\nw k", "7;7"},
        {"textStartRunsAsNumber", "f k=\"02\":1:3 w k,\";\"\nw k", "2;3;3"},
        {"textValueStaysText", "f k=\"02\" w k,\";\"\nw k", "02;02"},
        {"lastTurnLeavesLastValue", "f i=2:1:3 w i\nw \",\"_i", "23,3"},
        {"quitConditionAlone", "f i=1:1:9 q:i*i>10\nw i", "4"},
        {"quitConditionArgless", "s i=0 f  q:i>2  s i=i+1 w i", "123"},
        {"quitConditionError", "f i=1:1:3 q:zz", "<UNDEFINED> *zz"},
        {"decimalStep", "f i=1:.5:2 w i,\",\"", "1,1.5,2,"},
        {"parameters", "f i=1:1:3,7:-2:3,\"x\",9:1 q:i=10  w i,\",\"", "1,2,3,7,5,3,x,9,"},
        {"nestedQuits", "f i=1:1:3 q:i=2  f j=1:1:3 q:j>i  w i,j,\",\"", "11,"},
        {"subscriptedVariable", "s a(1)=1 f a(1)=1:1:3 w a(1)", "123"},
        {"innerStartsAtOuter", "f i=1:1:3 s j=i f j=j:1:3 w j", "123233"},
        {"extractIsByte",
         "s s=\"abc\",n=12.5 w $e(s,0)=\"a\",$e(s,1)=\"a\",$e(s,3)=\"c\",$e(s,4)=\"c\",$e(s,-1)'=\"a\",$e(s,1.9)=\"a\",$e(s,\"2x\")=\"b\",$e(n,3)=\".\",$e(s,2)'=\"b\"",
         "011011110"},
        {"extractIsByteEdges", "s s=\"abc\" w $e(s,9)=\"\",$e(123,2)=\"2\",$e(\"abc\",2)=\"b\",$e(s,1E20)=\"c\",$e(s,-1E20)=\"a\"", "11100"},
        {"extractIsByteUndefinedText", "w $e(zz,1)=\"a\"", "<UNDEFINED> *zz"},
        {"extractIsBytePosition", "s s=\"abc\" w $e(s,zz)=\"a\"", "<UNDEFINED> *zz"},
        {"extractIsByteConditions", "s s=\"abc\",i=1 i $e(s,2)=\"b\" w \"y\" w:$e(s,3)=\"c\" \"z\" f  q:$e(s,i)=\"c\"  s i=i+1 w i", "yz23"},
    });
}

TEST(Commands, LocalsOrderAndQuery)
{
    runTable({
        {"orderForward", "s x(1)=1,x(2)=2,x(\"a\")=3,x(10)=4 s y=\"\" f  s y=$o(x(y)) q:y=\"\"  w y,\",\"", "1,2,10,a,"},
        {"orderBack", "s x(1)=1,x(2)=2,x(\"a\")=3,x(10)=4 s y=\"\" f  s y=$o(x(y),-1) q:y=\"\"  w y,\",\"", "a,10,2,1,"},
        {"collation", "s x(\"012\")=1,x(12)=2,x(-1)=3,x(\"a\")=4,x(.5)=5,x(\"12\")=6 s y=\"\" f  s y=$o(x(y)) q:y=\"\"  w y,\"=\",x(y),\",\"", "-1=3,.5=5,12=6,012=1,a=4,"},
        {"query", "s x(1)=1,x(1,2)=2,x(2,3,4)=3,x(3)=4 s y=\"x\" f  s y=$q(@y) q:y=\"\"  w y,\"=\",@y,\" \"", "x(1)=1 x(1,2)=2 x(2,3,4)=3 x(3)=4 "},
        {"queryBack", "s x(1)=1,x(1,2)=2,x(3)=4 s y=\"x(4)\" f  s y=$q(@y,-1) q:y=\"\"  w y,\" \"", "x(3) x(1,2) x(1) "},
        {"queryBackToRoot", "s x=0,x(1)=1 s y=\"x(1)\" f  s y=$q(@y,-1) q:y=\"\"  w y,\" \"", "x "},
        {"data", "s x(1)=1,x(1,2)=2 w $d(x),$d(x(1)),$d(x(1,2)),$d(x(2)),$d(y)", "1011100"},
        {"get", "w $g(x),\"|\",$g(x,\"def\") s x(1)=5 w \"|\",$g(x(1)),\"|\",$g(x(2),7),\"|\",$g(x,\"n\") s x=0 w \"|\",$g(x,\"n\") k x w \"|\",$g(x,\"k\")",
         "|def|5|7|n|0|k"},
        {"controlBytesAsMText", "s x(\"a\"_$c(1)_\"b\")=1,y=$q(x) w y,\"|\",@y,\"|\",$na(x($c(9),2)),\"|\",$q(@y)=\"\"", "x(\"a\"_$C(1)_\"b\")|1|x($C(9),2)|1"},
        {"name", "s x(1,\"a b\")=1 w $na(x(1,\"a b\")),\"|\",$na(x(1,\"a\"\"b\"),1)", "x(1,\"a b\")|x(1)"},
        {"qsubscript", "w $qs(\"^G(1,\"\"a\"\")\",0),\"|\",$qs(\"^G(1,\"\"a\"\")\",2),\"|\",$ql(\"^G(1,\"\"a\"\")\"),\"|\",$ql(\"x\")", "^G|a|2|0"},
        {"increment", "w $i(x),$i(x),$i(x,10)", "1212"},
        {"merge", "s x(1)=1,x(1,2)=2,x(1,3)=3 m y(5)=x(1) w y(5),y(5,2),y(5,3)", "123"},
        {"mergeWhole", "s x=0,x(1)=1 m y=x w y,y(1)", "01"},
        {"stringNumberSame", "s x(\"12\")=1,x(12.0)=2 w x(12),$d(x(\"012\"))", "20"},
    });
}

TEST(Commands, PatternMatch)
{
    runTable({
        {"codes", "w \"abc\"?3A,\"abc\"?1N,\"123\"?3N,\"12a\"?2N1A,\"ab1\"?.A.N", "10111"},
        {"alternation", "w \"x\"?1(1\"x\",1\"y\"),\"z\"?1(1\"x\",1\"y\"),\"xyxy\"?.(1\"x\",1\"y\")", "101"},
        {"date", "w \"2020-01-01\"?4N1\"-\"2N1\"-\"2N,\"2020-1-01\"?4N1\"-\"2N1\"-\"2N", "10"},
        {"everything", "w \"abc\"?.E,\"\"?.E,\"A1\"?1U1N,\"a b\"?1L1P1L,\"aaa\"?1.2\"a\",\"aaa\"?3\"a\"", "111101"},
        {"negated", "w \"12\"'?.N,\"ab\"'?.N", "01"},
        {"indirect", "s p=\"1.3N\" w \"12\"?@p,\"12345\"?@p", "10"},
        {"longRun", "s x=$j(\"\",100000) w x?.\" \"", "1"},
        {"emptyRepeatsCount", "w \"12\"?3(.N),\"\"?2(.N),\"abab\"?2(1\"ab\",.N),\"ab\"?1(.A,1\"x\")2.(.L)", "1111"},
        {"manyOpenAtomsFail", "w $j(\"\",60)?.E.E.E.E.E.E.E.E1\"x\",$j(\"\",60)_\"x\"?.E.E.E.E.E.E.E.E1\"x\"", "01"},
        {"openAlternationOverLongText", "s x=$j(\"\",3000) w x?.(1\" \",1\"  \")1\"x\",x?.(1\" \",1\"  \")", "01"},
        {"longLiteral", "s l=$tr($j(\"\",40),\" \",\"a\")_\"b\",p=\"2\"\"\"_l_\"\"\"1\"\"a\"\"\",q=\".(1\"\"b\"\",1\"\"\"_l_\"\"\")\" "
                        "w (l_l_\"a\")?@p,(l_\"a\"_l_\"a\")?@p,(l_l_l_\"bb\")?@q,(l_\"a\"_l)?@q", "1010"},
    });
}

TEST(Commands, Indirection)
{
    runTable({
        {"nameValue", "s x=\"y\",y=5 w @x,\"|\",@\"y+1\"", "5|6"},
        {"nameSet", "s x=\"y(1)\" s @x=5 w y(1) s @x@(2)=6 w y(1,2)", "56"},
        {"argumentSet", "s a=\"b=1,c=2\" s @a w b+c", "3"},
        {"argumentKill", "s b=1,c=2,a=\"b,c\" k @a w $d(b),$d(c)", "00"},
        {"argumentWrite", "s a=\"1,2\" w @a", "12"},
        {"argumentDo", "s a=\"zzz^nosuch\" d @a", "<NOROUTINE> *^nosuch"},
        {"indirectGlobal", "s g=\"^G\" s @g@(1)=\"x\" w ^G(1),$d(@g)", "x10"},
        {"orderIndirect", "s x(1)=1,x(2)=2,n=\"x\" w $o(@n@(1))", "2"},
        {"garbage", "s x=\"1+\" w @x", "<SYNTAX>"},
        {"garbageName", "s x=\"a b\" s @x=1", "<SYNTAX>"},
    });
}

}  // namespace
