OV51 ; Orvanta store: version, facts of the cubes, the crosstab engine, shared helpers
 ;
 ; The store lives in the global ^R9:
 ;   ^R9("WH","Type")                     "Orvanta" once the store is initialised
 ;   ^R9("WH","ID",kind)                  last id handed out for kind F, D, SQ, AR, TAB, AF
 ;   ^R9("WH","MD","F",cube,"name")       cube name; ^R9("WH","MD","FN",name) = cube
 ;   ^R9("WH","MD","F",cube,"meta dims")  $LB($LB(dim,1),...) the cube's dimensions in order
 ;   ^R9("WH","MD","F",cube,"meas",n)     $LB(name,1,additive) measure n
 ;   ^R9("WH","MD","F",cube,"meta meas")  $LB(n,...) the measure numbers in measure order
 ;   ^R9("WH","MD","meas",n,cube)         copy of measure n (kept as the metadata program expects)
 ;   ^R9("WH","MD","D",dim,"name")        dimension name (dimensions are shared by cubes)
 ;   ^R9("WH","MD","D",dim,"attr",a)      $LB(attribute name,type code 0..9)
 ;   ^R9("WH",kind,id,...)                saved queries (SQ), rules (AR), tables (TAB):
 ;                                        "name", "table" and their stored lists
 ;   ^R9("WH","N",kind,name)              id of the saved item of that name
 ;   ^R9("F",cube)                        number of facts = id of the last fact
 ;   ^R9("F",cube,id)                     $LB(dimension values list,measure values list)
 ;   ^R9("I",cube,dim,1,value)            number of facts whose dimension dim holds value
 ;
 ; The engine may offer native built-ins of the hot loops in the routine %OVSTORE (C++ in our
 ; engine): AddFactData, GetData here, GetData^OV5AR and GetData^OV5TAB hand their work to
 ; them when $TEXT finds the label, after their own checks, and run the M loops below
 ; otherwise. Both give the same stream and the same nodes.
 ;
 ; Ids are canonical positive integers; "12" and 12 address the same node. Callers pass
 ; the store root ("WH") as the first argument of most labels, or omit it; it is never read.
 ; Facts hold attribute 1 of each dimension; any other attribute reads as the empty value.
 ; Errors are raised by setting $ECODE on the line that finds them (so the error names that line
 ; as its place) with the codes U-OVBADNAME, U-OVNAMETAKEN, U-OVNOCUBE,
 ; U-OVNODIM, U-OVNOITEM, U-OVNOMEASURE, U-OVBADLIST, U-OVDIMCOUNT, U-OVMEASCOUNT, U-OVBADVALUE, U-OVNOTNUM.
 q
 ;
GetR9ServerVersion() ; version of the store routines
 q "5.1"
 ;
ExistWH() ; 1 when this database holds a store, else 0
 q ''$d(^R9("WH"))
 ;
 ; ===== Facts
 ;
AddFactData(cubename,measvalues,dimvalues) ; store one fact of the cube named "cubename"
 ; "measvalues": M list of the measure values in the cube's measure order (numbers, or "")
 ; "dimvalues": M list of the dimension values in the cube's dimension order
 ; Everything is checked before the first write: a refused fact leaves the store untouched.
 ; This runs once per fact: the checks are kept to what a bad fact needs. $LL raises <LIST>
 ; on a malformed list, so counting the elements also checks the lists.
 ; the engine's native built-in does all of this when it has one (see %OVSTORE above)
 i $t(AddFact^%OVSTORE)'="" d AddFact^%OVSTORE($g(cubename),$g(measvalues),$g(dimvalues)) q
 n cube,md,nd,nm,i,v,ml,id,x,di,bad
 s cubename=$g(cubename),dimvalues=$g(dimvalues),measvalues=$g(measvalues)
 s cube=$s(cubename=""!($l(cubename)>200):"",1:$g(^R9("WH","MD","FN",cubename))) i cube="" s $ec=",U-OVNOCUBE,"
 s md=$g(^R9("WH","MD","F",cube,"meta dims")),nd=$ll(md),nm=$ll($g(^R9("WH","MD","F",cube,"meta meas")))
 i $ll(dimvalues)'=nd s $ec=",U-OVDIMCOUNT,"
 i $ll(measvalues)'=nm s $ec=",U-OVMEASCOUNT,"
 ; dimension values become stream text and index subscripts: no separators, bounded length
 s bad=$c(0,5,6,7)
 f i=1:1:nd s v=$lg(dimvalues,i),di(i)=$lg($lg(md,i),1) i $tr(v,bad)'=v!($l(v)>255)!(di(i)="") s $ec=","_$s(di(i)="":"U-OVNODIM",1:"U-OVBADVALUE")_","
 ; measure values are numbers (stored canonical) or empty
 s ml=measvalues f i=1:1:nm s v=$lg(measvalues,i) i v'="",v'=+v s ml="" q
 i ml="",nm d
 . f i=1:1:nm s v=$lg(measvalues,i) s:v'="" v=$$Num(v) s ml=ml_$lb(v)
 s id=$i(^R9("F",cube)),^R9("F",cube,id)=$lb(dimvalues,ml)
 f i=1:1:nd s v=$lg(dimvalues,i) s:v'="" x=$i(^R9("I",cube,di(i),1,v))
 q
 ;
KillFactsData(wh,cube) ; delete the facts and the value index of a cube; 0 when there is no such cube
 ; An existing cube without facts answers 1, so that deleting its metadata can go on.
 s cube=$$Id($g(cube)) q:cube="" 0
 q:'$d(^R9("WH","MD","F",cube))&'$d(^R9("F",cube))&'$d(^R9("I",cube)) 0
 k ^R9("F",cube),^R9("I",cube)
 q 1
 ;
CubeByName(name) ; id of the cube called "name", "" when none
 q:'$$NameOk(name) ""
 q $g(^R9("WH","MD","FN",name))
 ;
Num(v) ; canonical number of the measure value text "v"; U-OVNOTNUM when it is not a number
 n m,e
 s m=$p(v,"E"),e=$p(v,"E",2,99)
 i $e(m)="+"!($e(m)="-") s m=$e(m,2,$l(m))
 i m'?.N.1".".N!(m'?.E1N.E)!($l(v,"E")>2) s $ec=",U-OVNOTNUM,"
 i $l(v,"E")=2 s:$e(e)="+"!($e(e)="-") e=$e(e,2,$l(e)) i e'?1.N s $ec=",U-OVNOTNUM,"
 q +v
 ;
 ; ===== Crosstab
 ;
 ; GetData streams one chunk per cell, through wo^%srv:
 ;   cell     = P1 5 ... PL 5 Q1 5 ... QT 5 VALUES  (L rows and T columns dimensions, bytes 5)
 ;   piece    = 16 value           a dimension value
 ;              18                 subtotal at this level (outer pieces hold values, 20 after)
 ;              21                 grand total of the side (first piece; 20 after)
 ;              20                 level under a subtotal or total
 ;   VALUES   = one measure: the number; several: 22 number, joined by byte 5
 ;   progress = 23 position 5 maximum 5, every 1 % of the facts scanned, and a last one at
 ;              the fact count when the scan ends
 ; A side's grand total is sent when its first dimension has the subtotals flag; a subtotal at
 ; level i > 1 when dimension i has it. Every crossing of row and column keys that holds at
 ; least one fact is sent once. Operations: 0 Count (facts with a value), 1 Summary,
 ; 2 Average (sum / count), 3 Minimum, 4 Maximum; empty when the cell has no value.
 ;
 ; The facts are scanned once into the finest cells (every dimension a value); subtotals and
 ; totals are then rolled up from those cells, so the scan costs one cell update per fact.
 ;
GetData(wh,idtable,restrictions,dims,sums) ; crosstab of cube "idtable"; answers ""
 n cube,ld,rd,nl,nt,nk,kp,fl,tl,nsum,mk,op,nms,nm,mp,mn,mx,nc,qp,qk,qa,qb,qn,pos
 n Q,C,S,N,X,G,GC,GS,GN,GX,id,f,dl,ml,K,K2,n,max,step,nxt,i,j,k,e,v,x,s
 s cube=$$Cube($g(idtable))
 s dims=$g(dims),sums=$g(sums),restrictions=$g(restrictions)
 i '$$ListOk(dims)!'$$ListOk(sums) s $ec=",U-OVBADLIST,"
 s ld=$lg(dims,1),rd=$lg(dims,2)
 i '$$ListOk(ld)!'$$ListOk(rd) s $ec=",U-OVBADLIST,"
 d DimPos(cube,.pos),Conds(cube,restrictions)
 ; key pieces: kp(1..nl) rows, kp(nl+1..nl+nt) columns; fl(side,i) subtotals flag
 s nl=$ll(ld),nt=$ll(rd),nk=nl+nt
 i 'nk s $ec=",U-OVBADLIST,"  ; a crosstab needs a dimension on one side at least
 f i=1:1:nl s e=$lg(ld,i) i '$$ListOk(e) s $ec=",U-OVBADLIST,"
 f i=1:1:nl s e=$lg(ld,i),kp(i)=$$At(.pos,$lg(e,1),$lg(e,2)),fl(1,i)=+$lg(e,3)
 f i=1:1:nt s e=$lg(rd,i) i '$$ListOk(e) s $ec=",U-OVBADLIST,"
 f i=1:1:nt s e=$lg(rd,i),kp(nl+i)=$$At(.pos,$lg(e,1),$lg(e,2)),fl(2,i)=+$lg(e,3)
 ; tl(side,i): the bytes 5,20 that follow a subtotal or total piece at level i
 f s=1,2 s n=$s(s=1:nl,1:nt),x="" f i=n:-1:1 s tl(s,i)=x,x=x_$c(5,20)
 ; measures: distinct measure positions mp(k), what each needs, and per sums entry j
 ; the measure index mk(j) and operation op(j)
 s nsum=$ll(sums),nms=0,nm=$ll($g(^R9("WH","MD","F",cube,"meta meas")))
 f j=1:1:nsum s e=$lg(sums,j) i '$$ListOk(e) s $ec=",U-OVBADLIST,"
 f j=1:1:nsum s e=$lg(sums,j),v=$lg(e,1) i v'?1.N!(v<1)!(v>nm) s $ec=",U-OVNOMEASURE,"
 f j=1:1:nsum s e=$lg(sums,j),v=+$lg(e,1),op(j)=+$lg(e,2) d
 . s x=0 f k=1:1:nms i mp(k)=v s x=k q
 . i 'x s nms=nms+1,x=nms,mp(x)=v,mn(x)=0,mx(x)=0
 . s mk(j)=x s:op(j)=3 mn(x)=1 s:op(j)=4 mx(x)=1
 ; scan: one loop written for this query's pieces and measures, then run by XECUTE
 s max=+$g(^R9("F",cube)),step=max\100 s:step<1 step=1 s nxt=step,n=0,id=""
 ; the engine's native built-in scans, rolls up and sends, when it has one
 i $t(Crosstab^%OVSTORE)'="" q $$Crosstab^%OVSTORE(cube,$$Plan)
 x $$ScanLine
 ; the records went out at step, 2*step, ...: the last one fell short unless it was the count
 i max,nxt-step<max s n=max d Progress
 ; roll up and send
 s K="" f  s K=$o(Q(K)) q:K=""  d Roll
 s K2="" f  s K2=$o(G(K2)) q:K2=""  d wo^%srv(K2_$c(5)_$$Vals(K2))
 q ""
 ;
Plan() ; GetData's compiled query for the native built-in: $LB(nl,nt,$LB(kp...),$LB(flags of
 ; the rows, then of the columns),$LB($LB(mp,mn,mx)...),$LB($LB(mk,op)...),conditions,max)
 n p,f,m,s,i,k,j
 s p="" f i=1:1:nk s p=p_$lb(kp(i))
 s f="" f i=1:1:nl s f=f_$lb(fl(1,i))
 f i=1:1:nt s f=f_$lb(fl(2,i))
 s m="" f k=1:1:nms s m=m_$lb($lb(mp(k),mn(k),mx(k)))
 s s="" f j=1:1:nsum s s=s_$lb($lb(mk(j),op(j)))
 q $lb(nl,nt,p,f,m,s,$$CondList,max)
 ;
Progress ; progress record of the scan
 d wo^%srv($c(23)_n_$c(5)_max_$c(5))
 s nxt=nxt+step
 q
 ;
ScanLine() ; the scan loop of GetData for its key pieces kp, measures mp, mn, mx and conditions nc
 ; The fact is read by a naked reference to the node $ORDER just found, before Progress can
 ; move the naked indicator. Every fact is read once and its lists parsed once; the key, the
 ; conditions and the cell updates are written out for each piece, condition and measure, so
 ; that no inner loop or call runs per fact.
 n L,i,k,c
 s L="f  s id=$o(^R9(""F"",cube,id)) q:id=""""  s f=^(id),n=n+1 d:n=nxt Progress s dl=$li(f,1)"
 ; a fact that fails a condition ends its pass of the line there
 f c=1:1:nc s L=L_$$CondCode(c)
 s L=L_" s ml=$li(f,2),K="
 f i=1:1:nk s L=L_$s(i=1:"$c(16)",1:"_$c(5,16)")_$s(kp(i):"_$lg(dl,"_kp(i)_")",1:"")
 s L=L_",Q(K)="""""
 f k=1:1:nms d
 . s c="(K,"_k_")"
 . s L=L_" s v=$lg(ml,"_mp(k)_") s:v'="""" C"_c_"=$g(C"_c_")+1,S"_c_"=$g(S"_c_")+v"
 . s:mn(k) L=L_" s:v'="""" N"_c_"=$s('$d(N"_c_"):v,v<N"_c_":v,1:N"_c_")"
 . s:mx(k) L=L_" s:v'="""" X"_c_"=$s('$d(X"_c_"):v,v>X"_c_":v,1:X"_c_")"
 q L
 ;
Roll ; add the finest cell K to every cell it counts in: itself, its subtotals, the totals
 n lv,tv,a,b
 d Variants($p(K,$c(5),1,nl),1,nl,.lv),Variants($p(K,$c(5),nl+1,nk),2,nt,.tv)
 f a=1:1:lv f b=1:1:tv s K2=$s('nl:tv(b),'nt:lv(a),1:lv(a)_$c(5)_tv(b)) d Merge
 q
 ;
Variants(key,s,n,out) ; the keys of side "s" that the side key "key" of "n" pieces counts in
 n i
 s out=1,out(1)=key q:'n
 f i=2:1:n i fl(s,i) s out=out+1,out(out)=$p(key,$c(5),1,i-1)_$c(5,18)_tl(s,i)
 i fl(s,1) s out=out+1,out(out)=$c(21)_tl(s,1)
 q
 ;
Merge ; add the aggregates of the finest cell K into cell K2
 s G(K2)=""
 f k=1:1:nms i $d(C(K,k)) d
 . s GC(K2,k)=$g(GC(K2,k))+C(K,k),GS(K2,k)=$g(GS(K2,k))+S(K,k)
 . s:mn(k) GN(K2,k)=$s('$d(GN(K2,k)):N(K,k),N(K,k)<GN(K2,k):N(K,k),1:GN(K2,k))
 . s:mx(k) GX(K2,k)=$s('$d(GX(K2,k)):X(K,k),X(K,k)>GX(K2,k):X(K,k),1:GX(K2,k))
 q
 ;
Vals(K2) ; the values text of cell K2
 n j,r,k,o,c,v
 s r=""
 f j=1:1:nsum s k=mk(j),o=op(j),c=+$g(GC(K2,k)) d
 . s v=$s(o=0:c,'c:"",o=1:GS(K2,k),o=2:GS(K2,k)/c,o=3:GN(K2,k),o=4:GX(K2,k),1:"")
 . s r=r_$s(nsum=1:v,j=1:$c(22)_v,1:$c(5,22)_v)
 q r
 ;
CondCode(c) ; scan line code that ends the pass of a fact failing condition c, as Pass decides
 ; The compared values stay in qa(c) and qb(c): the code names them by the index c and never
 ; holds their text, so a value is data whatever it contains. Only server integers (c and the
 ; position qp(c)) are written out; the kind only chooses the code.
 n a,b,k,A,B,E
 s k=qk(c),a=qa(c),b=qb(c)
 ; a kind outside 0..9 matches no fact
 i k'?1N q " i 0"
 ; a condition on an attribute the facts do not hold compares the empty value: decided now
 i 'qp(c) q $s($s(qn(c):$$NumOk(""),1:$$StrOk("")):"",1:" i 0")
 s A="qa("_c_")",B="qb("_c_")"
 i qn(c) d  q " s v=$lg(dl,"_qp(c)_") i "_E
 . ; numeric types: an empty value matches only kind 9; others compare as numbers
 . i k=9 s E="v=""""!("_A_"'=+v)" q
 . s E="v'="""","_$p("("_A_"=+v)|("_A_"<v)|("_A_"'>v)|(v<"_A_")|(v'>"_A_")|("_A_"<v),(v<"_B_")|("_A_"'>v),(v<"_B_")|("_A_"<v),(v'>"_B_")|("_A_"'>v),(v'>"_B_")","|",k+1)
 ; string types: M collation through the same rule as After
 s E=$s(k=0:"("_A_"=v)",k=9:"("_A_"'=v)",k=1:$$AftCode("v",A),k=2:"'"_$$AftCode(A,"v"),k=3:$$AftCode(A,"v"),k=4:"'"_$$AftCode("v",A),k=5:$$AftCode("v",A)_","_$$AftCode(B,"v"),k=6:"'"_$$AftCode(A,"v")_","_$$AftCode(B,"v"),k=7:$$AftCode("v",A)_",'"_$$AftCode("v",B),1:"'"_$$AftCode(A,"v")_",'"_$$AftCode("v",B))
 q " s v=$lg(dl,"_qp(c)_") i "_E
 ;
AftCode(x,y) ; code of $$After(x,y) for the code expressions "x" and "y" (locals, never values)
 q "("_x_"'=""""&("_y_"=""""!("_x_"]]"_y_")))"
 ;
 ; ===== Conditions (shared by the crosstab, the rules and the tables)
 ;
 ; A condition $LB(dim,attr,kind,first,second) compares the fact's value @ of that dimension:
 ;   0 first=@  1 first<@  2 first<=@  3 @<first  4 @<=first  5 first<@<second
 ;   6 first<=@<second  7 first<@<=second  8 first<=@<=second  9 first'=@
 ; Attribute types 1..8 compare numerically (a $H date by its day number) and an empty value
 ; then matches only kind 9; types 0 and 9 compare as strings by M collation (]]).
 ; A dimension that is not in the cube reads as the empty value. Conditions are ANDed.
 ;
Conds(cube,list) ; compile the conditions "list" into nc, qp, qk, qa, qb, qn (caller's NEW)
 n i,e,pos,dim,attr
 s nc=0 q:list=""
 i '$$ListOk(list) s $ec=",U-OVBADLIST,"
 d DimPos(cube,.pos)
 f i=1:1:$ll(list) s e=$lg(list,i) i '$$ListOk(e) s $ec=",U-OVBADLIST,"
 f i=1:1:$ll(list) s e=$lg(list,i),dim=$$Id($lg(e,1)),attr=$lg(e,2) d
 . s nc=nc+1,qp(nc)=$$At(.pos,dim,attr),qk(nc)=+$lg(e,3),qa(nc)=$lg(e,4),qb(nc)=$lg(e,5)
 . s qn(nc)=$$IsNumType($$Type(dim,attr))
 . i qn(nc) s qa(nc)=+qa(nc),qb(nc)=+qb(nc)
 q
 ;
CondList() ; the compiled conditions as one list for the native built-ins: $LB($LB(qp,qk,qa,qb,qn)...)
 n c,l
 s l="" f c=1:1:nc s l=l_$lb($lb(qp(c),qk(c),qa(c),qb(c),qn(c)))
 q l
 ;
Pass(dl) ; 1 when the dimension values "dl" of a fact satisfy every compiled condition
 n c,v,a,b,k,ok
 s ok=1
 f c=1:1:nc s v=$s(qp(c):$lg(dl,qp(c)),1:""),k=qk(c),a=qa(c),b=qb(c) i '$s(qn(c):$$NumOk(v),1:$$StrOk(v)) s ok=0 q
 q ok
 ;
NumOk(v) ; numeric comparison of "v" with a (first) and b (second) by kind k
 q:v="" k=9
 s v=+v
 q $s(k=0:a=v,k=1:a<v,k=2:a'>v,k=3:v<a,k=4:v'>a,k=5:(a<v)&(v<b),k=6:(a'>v)&(v<b),k=7:(a<v)&(v'>b),k=8:(a'>v)&(v'>b),k=9:a'=v,1:0)
 ;
StrOk(v) ; string comparison (M collation) of "v" with a and b by kind k
 q $s(k=0:a=v,k=1:$$After(v,a),k=2:'$$After(a,v),k=3:$$After(a,v),k=4:'$$After(v,a),k=5:$$After(v,a)&$$After(b,v),k=6:'$$After(a,v)&$$After(b,v),k=7:$$After(v,a)&'$$After(v,b),k=8:'$$After(a,v)&'$$After(v,b),k=9:a'=v,1:0)
 ;
After(x,y) ; 1 when "x" collates after "y"; the empty text comes before every other text
 q:x="" 0
 q:y="" 1
 q x]]y
 ;
IsNumType(t) ; 1 for the numeric type codes 1..8
 q (t?1.N)&(t>0)&(t<9)
 ;
Type(dim,attr) ; type code of an attribute of a dimension, "" when unknown
 q:dim="" ""
 s:attr="" attr=1
 q $lg($g(^R9("WH","MD","D",dim,"attr",$$Id(attr))),2)
 ;
DimPos(cube,pos) ; pos(dim) = position of dimension dim in the facts of "cube" (first one)
 n md,i,d
 k pos s md=$g(^R9("WH","MD","F",cube,"meta dims"))
 f i=1:1:$ll(md) s d=$$Id($lg($lg(md,i),1)) i d'="",'$d(pos(d)) s pos(d)=i
 q
 ;
At(pos,dim,attr) ; position in the facts of attribute "attr" of dimension "dim"; 0 = empty value
 s dim=$$Id(dim) q:dim="" 0
 i attr'="",+attr'=1 q 0
 q +$g(pos(dim))
 ;
 ; ===== Shared helpers
 ;
Cube(id) ; canonical id of an existing cube, else the error U-OVNOCUBE
 s id=$$Id(id)
 i id=""!'$d(^R9("WH","MD","F",+id,"name")) s $ec=",U-OVNOCUBE,"
 q id
 ;
Id(x) ; canonical form of an id given quoted or bare ("12", 12 and "012" give 12)
 q:x="" ""
 q:x?1.N +x
 q x
 ;
ListOk(x) ; 1 when "x" is "" or a well-formed M list (the element sizes add up exactly)
 n p,n,l
 s p=1,n=$l(x)
 f  q:p>n  s l=$a(x,p) s:'l l=$s(p+2>n:0,1:$a(x,p+1)+($a(x,p+2)*256)+3) q:l<1  s p=p+l
 q p=(n+1)
 ;
NameOk(name) ; 1 when "name" can be a name: not empty, no double quote, no control byte, <= 200 bytes
 q:name="" 0
 q:name["""" 0
 q:$l(name)>200 0
 q $tr(name,$$Ctl())=name
 ;
CheckName(name) ; refuse a name that NameOk refuses, with the error U-OVBADNAME
 s:'$$NameOk(name) $ec=",U-OVBADNAME,"
 q
 ;
Ctl() ; the control bytes 0..31 and 127
 q $c(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,127)
 ;
Fail(code) ; raise the M error "code" (U-OVBADNAME, ...) here, for M code outside the store
 s $ec=","_code_","
 q
 ;
 ; ===== Saved items: queries (SQ), rules (AR), tables (TAB)
 ;
ObjOrder(kind,id) ; next id of the kind after "id"; "" begins and ends the walk
 q $o(^R9("WH",kind,$$Id($g(id))))
 ;
ObjName(kind,id) ; name of an item, "" when none
 s id=$$Id($g(id)) q:id="" ""
 q $g(^R9("WH",kind,id,"name"))
 ;
ObjNew(kind,name) ; new item called "name"; its id
 n id
 s name=$g(name) d CheckName(name)
 i $d(^R9("WH","N",kind,name)) s $ec=",U-OVNAMETAKEN,"
 s id=$i(^R9("WH","ID",kind))
 s ^R9("WH",kind,id,"name")=name,^R9("WH","N",kind,name)=id
 q id
 ;
ObjByName(kind,name) ; id of the item called "name", "" when none
 s name=$g(name) q:'$$NameOk(name) ""
 q $g(^R9("WH","N",kind,name))
 ;
ObjKill(kind,id) ; delete an item and its name; nothing when there is none
 n name
 s id=$$Id($g(id)) q:id=""  q:'$d(^R9("WH",kind,id))
 s name=$g(^R9("WH",kind,id,"name"))
 i name'="",$g(^R9("WH","N",kind,name))=id k ^R9("WH","N",kind,name)
 k ^R9("WH",kind,id)
 q
 ;
ObjId(kind,id) ; canonical id of an existing item, else the error U-OVNOITEM
 s id=$$Id($g(id))
 i id=""!'$d(^R9("WH",kind,+id,"name")) s $ec=",U-OVNOITEM,"
 q id
 ;
ObjSetTable(kind,id,cube) ; bind an item to a cube
 s id=$$ObjId(kind,id),cube=$$Cube($g(cube))
 s ^R9("WH",kind,id,"table")=cube
 q
 ;
ObjSet(kind,id,field,list) ; store a list of an item exactly as given
 s id=$$ObjId(kind,id),list=$g(list)
 i '$$ListOk(list) s $ec=",U-OVBADLIST,"
 s ^R9("WH",kind,id,field)=list
 q
 ;
ObjGet(kind,id,field) ; a stored list or the cube of an item, "" when none
 s id=$$Id($g(id)) q:id="" ""
 q $g(^R9("WH",kind,id,field))
