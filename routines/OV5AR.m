OV5AR ; Orvanta store: saved rules of the rules program and the rule miner
 ;
 ; A rule set is ^R9("WH","AR",id) with "name", "table" (its cube id), "prem", "cons" and
 ; "joins" ($LB($LB(dim,attr),...)), "perc" ($LB(min support,max support,min confidence,
 ; max confidence), percents) and "restr" (conditions). Order, GetName, CreateNew, SetTable
 ; and GetTable take the store root first (omitted); the list labels take the rules id first;
 ; Kill takes "WH" and the id. The percentage setter is SetPersAR, its getter GetPercAR.
 q
 ;
OrderAR(wh,id) ; next rules id after "id"; "" begins and ends the walk
 q $$ObjOrder^OV51("AR",$g(id))
 ;
GetNameAR(wh,id) ; name of a rule set, "" when none
 q $$ObjName^OV51("AR",$g(id))
 ;
CreateNewAR(wh,name) ; new rule set called "name"; its id
 q $$ObjNew^OV51("AR",$g(name))
 ;
GetRuleId(name) ; id of the rule set called "name", "" when none
 q $$ObjByName^OV51("AR",$g(name))
 ;
SetTableAR(wh,id,cube) ; bind a rule set to its cube
 d ObjSetTable^OV51("AR",$g(id),$g(cube))
 q
 ;
GetTableAR(wh,id) ; cube id of a rule set, "" when none
 q $$ObjGet^OV51("AR",$g(id),"table")
 ;
KillAR(wh,id) ; delete a rule set
 d ObjKill^OV51("AR",$g(id))
 q
 ;
SetPremisesAR(id,list) ; premise dimensions
 d ObjSet^OV51("AR",$g(id),"prem",$g(list))
 q
 ;
GetPremisesAR(id) ;
 q $$ObjGet^OV51("AR",$g(id),"prem")
 ;
SetConseqAR(id,list) ; consequence dimensions
 d ObjSet^OV51("AR",$g(id),"cons",$g(list))
 q
 ;
GetConseqAR(id) ;
 q $$ObjGet^OV51("AR",$g(id),"cons")
 ;
SetJoinsAR(id,list) ; join dimensions
 d ObjSet^OV51("AR",$g(id),"joins",$g(list))
 q
 ;
GetJoinsAR(id) ;
 q $$ObjGet^OV51("AR",$g(id),"joins")
 ;
SetPersAR(id,list) ; the four percentage bounds
 d ObjSet^OV51("AR",$g(id),"perc",$g(list))
 q
 ;
GetPercAR(id) ;
 q $$ObjGet^OV51("AR",$g(id),"perc")
 ;
SetRestrictionsAR(id,list) ; conditions
 d ObjSet^OV51("AR",$g(id),"restr",$g(list))
 q
 ;
GetRestrictionsAR(id) ;
 q $$ObjGet^OV51("AR",$g(id),"restr")
 ;
 ; ===== Rule miner
 ;
 ; The facts that pass the conditions form transactions: facts with equal values of the join
 ; dimensions are one transaction (each fact its own when there is no join). A premise set
 ; is one combination of values of the premise dimensions, a consequence one combination of
 ; the consequence dimensions, each counted once per transaction that holds it.
 ;   premise support = transactions holding the premise set / all transactions, in %
 ;   rule support    = transactions holding premise and consequence / all transactions, in %
 ;   confidence      = rule support / premise support, in %
 ; When premise and consequence use the same dimensions, a consequence equal to its premise
 ; set is no rule. The stream, through wo^%srv, in collation order of the values:
 ;   6 PV 6 premise support                    each premise set with support >= min support
 ;   7 count 7 CV 7 rule support 7 confidence   each rule of that set within the four bounds
 ; PV and CV are the values, each preceded by byte 5; count is the number of transactions
 ; holding the rule. Percents have at most two decimals and '.' as the decimal point.
 ;
GetData(idtable,premise,conseq,restrictions,joins,perc) ; mine the rules of cube "idtable"
 n cube,pos,np,ncs,nj,pp,cp,jp,same,nc,qp,qk,qa,qb,qn,T,P,U,PS,RS,nt,id,f,dl,t,pk,ck,i,e,x
 n mins,maxs,minc,maxc,sup,rs,cf,lines
 s cube=$$Cube^OV51($g(idtable))
 s premise=$g(premise),conseq=$g(conseq),joins=$g(joins),perc=$g(perc)
 f x=premise,conseq,joins,perc i '$$ListOk^OV51(x) s $ec=",U-OVBADLIST,"
 d DimPos^OV51(cube,.pos),Conds^OV51(cube,$g(restrictions))
 s np=$$Dims(premise,.pp),ncs=$$Dims(conseq,.cp),nj=$$Dims(joins,.jp)
 q:'np!'ncs
 s same=(np=ncs) i same f i=1:1:np s:pp(i)'=cp(i) same=0
 s mins=$$Perc($lg(perc,1),0),maxs=$$Perc($lg(perc,2),100)
 s minc=$$Perc($lg(perc,3),0),maxc=$$Perc($lg(perc,4),100)
 ; the engine's native built-in mines and sends when it has one
 i $t(Rules^%OVSTORE)'="" d Rules^%OVSTORE(cube,$lb($$Pos(np,.pp),$$Pos(ncs,.cp),$$Pos(nj,.jp),same,mins,maxs,minc,maxc,$$CondList^OV51)) q
 ; transactions: T(t) exists, P(t,premise values)="", U(t,consequence values)=""
 s id="" f  s id=$o(^R9("F",cube,id)) q:id=""  s f=^R9("F",cube,id) d Fact
 ; counts: PS(premise) transactions holding it, RS(premise,consequence) holding both
 s nt=0,t="" f  s t=$o(T(t)) q:t=""  s nt=nt+1 d Count
 q:'nt
 s pk="" f  s pk=$o(PS(pk)) q:pk=""  d Premise
 q
 ;
Dims(list,p) ; p(1..n) = fact positions of the dimensions of "list"; n
 n i,e
 f i=1:1:$ll(list) s e=$lg(list,i) s:'$$ListOk^OV51(e) $ec=",U-OVBADLIST," s p(i)=$$At^OV51(.pos,$lg(e,1),$lg(e,2))
 q $ll(list)
 ;
Pos(n,p) ; the positions p(1..n) as a list, for the native built-in
 n i,l
 s l="" f i=1:1:n s l=l_$lb(p(i))
 q l
 ;
Perc(v,def) ; a percentage bound: the number "v" (blanks around it allowed), "def" when empty
 s v=$$Trim(v)
 q $s(v="":def,1:+v)
 ;
Trim(v) ; "v" without leading and trailing blanks
 f  q:$e(v)'=" "  s v=$e(v,2,$l(v))
 f  q:$e(v,$l(v))'=" "  s v=$e(v,1,$l(v)-1)
 q v
 ;
Key(n,p) ; the values of the "n" dimensions at positions p() in fact dl, each after byte 5
 n i,k
 s k="" f i=1:1:n s k=k_$c(5)_$s(p(i):$lg(dl,p(i)),1:"")
 q k
 ;
Fact ; put fact f into its transaction
 s dl=$li(f,1)
 i nc q:'$$Pass^OV51(dl)
 s t=$s(nj:$$Key(nj,.jp),1:id)
 s T(t)="",P(t,$$Key(np,.pp))="",U(t,$$Key(ncs,.cp))=""
 q
 ;
Count ; count the premise sets and rules of transaction t
 s pk="" f  s pk=$o(P(t,pk)) q:pk=""  s x=$i(PS(pk)) s ck="" f  s ck=$o(U(t,ck)) q:ck=""  i 'same!(ck'=pk) s x=$i(RS(pk,ck))
 q
 ;
Premise ; send premise set pk when frequent enough, then its rules within the bounds
 s sup=PS(pk)*100/nt q:sup<mins
 d wo^%srv($c(6)_pk_$c(6)_$$Pct(sup))
 s ck="" f  s ck=$o(RS(pk,ck)) q:ck=""  s rs=RS(pk,ck)*100/nt,cf=RS(pk,ck)*100/PS(pk) i rs'<mins,rs'>maxs,cf'<minc,cf'>maxc d wo^%srv($c(7)_RS(pk,ck)_$c(7)_ck_$c(7)_$$Pct(rs)_$c(7)_$$Pct(cf))
 q
 ;
Pct(x) ; percent text: rounded to two decimals, trailing zeros dropped, "0" before a point
 s x=$j(x,0,2)
 f  q:$e(x,$l(x))'="0"  s x=$e(x,1,$l(x)-1)
 s:$e(x,$l(x))="." x=$e(x,1,$l(x)-1)
 q x
