BLIB ; library-style M for bench/engine_vs_gtm.sh: many small extrinsic functions doing
 ; string, date and number-base work with NEW and parameters, in standard M so that our engine
 ; and GT.M run the same text. Each Run label makes about 330,000 calls and writes a checksum.
 q
 ;
 ; ===== Strings
 ;
UP(s) ; "s" in capitals
 q $tr(s,"abcdefghijklmnopqrstuvwxyz","ABCDEFGHIJKLMNOPQRSTUVWXYZ")
 ;
TRIM(s) ; "s" without leading and trailing blanks
 n i,j
 f i=1:1:$l(s)+1 q:$e(s,i)'=" "
 f j=$l(s):-1:i q:$e(s,j)'=" "
 q $e(s,i,j)
 ;
REPLACE(s,a,b) ; every "a" in "s" replaced by "b"
 n r,p,q
 s r="",p=1
 f  s q=$f(s,a,p) q:'q  s r=r_$e(s,p,q-$l(a)-1)_b,p=q
 q r_$e(s,p,$l(s))
 ;
WORDS(s) ; number of blank-separated words
 q $l(s," ")
 ;
CAPS(s) ; each word of "s" with a capital first letter
 n i,w,r
 s r=""
 f i=1:1:$l(s," ") s w=$p(s," ",i),r=r_$s(i>1:" ",1:"")_$$UP($e(w))_$e(w,2,$l(w))
 q r
 ;
PAD(s,n) ; "s" cut or padded with blanks to "n" characters
 q $e(s_$j("",n),1,n)
 ;
 ; ===== Dates ($H day numbers, 47117 = 1 January 1970)
 ;
LEAP(y) ; 1 for a leap year
 q (y#4=0)&((y#100'=0)!(y#400=0))
 ;
DAYS(y,m) ; days of month "m" of year "y"
 q $s(m=2:28+$$LEAP(y),m=4!(m=6)!(m=9)!(m=11):30,1:31)
 ;
YMD(h) ; $H day "h" as yyyy-mm-dd
 n z,era,doe,yoe,y,doy,mp,d,m
 s z=h-47117+719468,era=z\146097,doe=z-(era*146097)
 s yoe=doe-(doe\1460)+(doe\36524)-(doe\146096)\365
 s y=yoe+(era*400),doy=doe-(365*yoe+(yoe\4)-(yoe\100)),mp=5*doy+2\153
 s d=doy-(153*mp+2\5)+1,m=mp+$s(mp<10:3,1:-9),y=y+(m<3)
 q y_"-"_$e(100+m,2,3)_"-"_$e(100+d,2,3)
 ;
H(x) ; the $H day of the date "x" (yyyy-mm-dd)
 n y,m,d,era,yoe,doy,doe
 s y=$p(x,"-"),m=$p(x,"-",2),d=$p(x,"-",3),y=y-(m<3)
 s era=y\400,yoe=y-(era*400),doy=153*(m+$s(m>2:-3,1:9))+2\5+d-1
 s doe=yoe*365+(yoe\4)-(yoe\100)+doy
 q era*146097+doe-719468+47117
 ;
DOW(h) ; weekday name of $H day "h"
 q $p("Thu Fri Sat Sun Mon Tue Wed"," ",h-47117#7+1)
 ;
 ; ===== Numbers and bases
 ;
BASE(n,b) ; the integer "n" >= 0 in base "b" (2..16)
 n r
 s r=""
 f  s r=$e("0123456789ABCDEF",n#b+1)_r,n=n\b q:'n
 q r
 ;
DEC(x,b) ; the base-"b" text "x" as a number
 n i,n
 s n=0
 f i=1:1:$l(x) s n=n*b+$f("0123456789ABCDEF",$e(x,i))-2
 q n
 ;
GCD(a,b) ; greatest common divisor
 n t
 f  q:'b  s t=b,b=a#b,a=t
 q a
 ;
ROUND(x,d) ; "x" rounded to "d" decimals
 q +$j(x,0,d)
 ;
 ; ===== The timed runs
 ;
Strings ; string functions
 n c,i,s,t
 s c=0
 f i=1:1:55000 s s="  the quick brown fox "_i_"  ",t=$$TRIM(s),c=c+$l($$REPLACE($$UP(t),"O","00"))+$$WORDS(t)+$l($$CAPS(t))+$l($$PAD(t,12))
 w c,!
 q
 ;
Dates ; date functions
 n c,i,h,d
 s c=0
 f i=1:1:55000 s h=40000+(i*3),d=$$YMD(h),c=c+($$H(d)=h)+$l($$DOW(h))+$$DAYS(1900+(i#200),i#12+1)+$$LEAP(i)
 w c,!
 q
 ;
Math ; number and base functions
 n c,i,x
 s c=0
 f i=1:1:55000 s x=$$BASE(i*7919,16),c=c+$$DEC(x,16)+$$GCD(i,360)+$l($$BASE(i,2))+$$ROUND(i/7,2)+$$DEC($$BASE(i,8),8)
 w c,!
 q
