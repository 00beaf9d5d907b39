OV5TAB ; Orvanta store: saved tables of the table program and the table stream
 ;
 ; A table is ^R9("WH","TAB",id) with "name", "table" (its cube id), "cols"
 ; ($LB($LB(dim,attr) or $LB(measure),...)), "restr" (conditions) and "limits" ($LB(flag,n)).
 ; Order, GetName, CreateNew, SetTable and GetTable take the store root first (omitted);
 ; the list labels take the table id first, quoted or bare; Kill takes "WH" and the id.
 q
 ;
OrderTAB(wh,id) ; next table id after "id"; "" begins and ends the walk
 q $$ObjOrder^OV51("TAB",$g(id))
 ;
GetNameTAB(wh,id) ; name of a table, "" when none
 q $$ObjName^OV51("TAB",$g(id))
 ;
CreateNewTAB(wh,name) ; new table called "name"; its id
 q $$ObjNew^OV51("TAB",$g(name))
 ;
GetTableId(name) ; id of the table called "name", "" when none
 q $$ObjByName^OV51("TAB",$g(name))
 ;
SetTableTAB(wh,id,cube) ; bind a table to its cube
 d ObjSetTable^OV51("TAB",$g(id),$g(cube))
 q
 ;
GetTableTAB(wh,id) ; cube id of a table, "" when none
 q $$ObjGet^OV51("TAB",$g(id),"table")
 ;
KillTAB(wh,id) ; delete a table
 d ObjKill^OV51("TAB",$g(id))
 q
 ;
SetColsTAB(id,cols) ; result columns
 d ObjSet^OV51("TAB",$g(id),"cols",$g(cols))
 q
 ;
GetColsTAB(id) ;
 q $$ObjGet^OV51("TAB",$g(id),"cols")
 ;
SetRestrictionsTAB(id,restrictions) ; conditions
 d ObjSet^OV51("TAB",$g(id),"restr",$g(restrictions))
 q
 ;
GetRestrictionsTAB(id) ;
 q $$ObjGet^OV51("TAB",$g(id),"restr")
 ;
SetLimitsTAB(id,limits) ; row limit $LB(flag,n)
 d ObjSet^OV51("TAB",$g(id),"limits",$g(limits))
 q
 ;
GetLimitsTAB(id) ;
 q $$ObjGet^OV51("TAB",$g(id),"limits")
 ;
 ; ===== Table stream
 ;
 ; One chunk per fact that passes the conditions, in fact order, through wo^%srv:
 ;   $LB("D",$LB(c1,...,cK))   the row, one element per column of the selection: a dimension
 ;                             column $LB(dim,attr) gives the value, a measure column
 ;                             $LB(n) the measure value as stored
 ;   $LB("P",position,maximum) progress, every 1 % of the facts scanned, and a last one
 ;                             at the fact count when the scan ends (limit or not), so that
 ;                             the client's progress reaches its end
 ; A limit $LB(1,n) stops after n rows; $LB(0,...) or "" sends every row.
 ;
GetData(idtable,restrictions,selection,limit) ; rows of cube "idtable"
 n cube,pos,nsel,cp,ismeas,nm,lf,ln,nc,qp,qk,qa,qb,qn,id,f,dl,ml,r,i,e,n,max,step,nxt,rows
 s cube=$$Cube^OV51($g(idtable))
 s selection=$g(selection),limit=$g(limit)
 i '$$ListOk^OV51(selection)!'$$ListOk^OV51(limit) s $ec=",U-OVBADLIST,"
 d DimPos^OV51(cube,.pos),Conds^OV51(cube,$g(restrictions))
 s nsel=$ll(selection)
 f i=1:1:nsel s e=$lg(selection,i) s:'$$ListOk^OV51(e) $ec=",U-OVBADLIST,"
 f i=1:1:nsel s e=$lg(selection,i),ismeas(i)=($ll(e)<2) s cp(i)=$s(ismeas(i):+$lg(e,1),1:$$At^OV51(.pos,$lg(e,1),$lg(e,2)))
 ; a measure column names a measure of the cube
 s nm=$ll($g(^R9("WH","MD","F",cube,"meta meas")))
 f i=1:1:nsel i ismeas(i),$lg($lg(selection,i),1)'?1.N!(cp(i)<1)!(cp(i)>nm) s $ec=",U-OVNOMEASURE,"
 s lf=+$lg(limit,1),ln=+$lg(limit,2),rows=0
 i lf,ln<1 q
 s max=+$g(^R9("F",cube)),step=max\100 s:step<1 step=1 s nxt=step,n=0,id=""
 ; the engine's native built-in sends the stream when it has one
 i $t(Table^%OVSTORE)'="" d Table^%OVSTORE(cube,$lb($$Plan,lf,ln,$$CondList^OV51,max)) q
 f  s id=$o(^R9("F",cube,id)) q:id=""  s n=n+1 d:n=nxt Progress s f=^R9("F",cube,id) d Row i lf,rows'<ln q
 ; the records went out at step, 2*step, ...: the last one fell short unless it was the count
 i max,nxt-step<max s n=max d Progress
 q
 ;
Plan() ; the columns for the native built-in: $LB($LB(position,measure flag)...)
 n i,l
 s l="" f i=1:1:nsel s l=l_$lb($lb(cp(i),ismeas(i)))
 q l
 ;
Progress ; progress value of the scan
 d wo^%srv($lb("P",n,max))
 s nxt=nxt+step
 q
 ;
Row ; send fact f as a row when it passes the conditions
 s dl=$li(f,1)
 i nc q:'$$Pass^OV51(dl)
 s ml=$li(f,2),r=""
 f i=1:1:nsel s r=r_$lb($s('cp(i):"",ismeas(i):$lg(ml,cp(i)),1:$lg(dl,cp(i))))
 d wo^%srv($lb("D",r))
 s rows=rows+1
 q
