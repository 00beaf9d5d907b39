OV5MD ; Orvanta store: metadata of cubes, dimensions and measures
 ;
 ; Every label takes the store root as its first argument; callers omit it ("(,").
 ; The lists "meta dims" and "meas"/"meta meas" under ^R9("WH","MD","F",cube) are the
 ; real store of a cube's dimensions and measures: the metadata program also writes and
 ; kills them directly, so nothing here keeps a second copy that could disagree.
 ; Layout and error codes: see the head of ^OV51.
 q
 ;
 ; ===== Cubes
 ;
OrderFactsMD(wh,id) ; next cube id after "id"; "" begins and ends the walk
 q $o(^R9("WH","MD","F",$$Id^OV51($g(id))))
 ;
GetNameFactsMD(wh,id) ; name of a cube, "" when none
 s id=$$Id^OV51($g(id)) q:id="" ""
 q $g(^R9("WH","MD","F",id,"name"))
 ;
ExistFactsMD(wh,id) ; 1 when the cube exists, else 0
 s id=$$Id^OV51($g(id)) q:id="" 0
 q ''$d(^R9("WH","MD","F",id,"name"))
 ;
ExistFNameMD(wh,name) ; 1 when a cube has that name, else 0
 q $$CubeByName^OV51($g(name))'=""
 ;
CreateFactsMD(wh,name) ; new empty cube called "name" (no dimension, no measure); its id
 n id
 s name=$g(name) d CheckName^OV51(name)
 i $d(^R9("WH","MD","FN",name)) s $ec=",U-OVNAMETAKEN,"
 s id=$i(^R9("WH","ID","F"))
 s ^R9("WH","MD","F",id,"name")=name,^R9("WH","MD","FN",name)=id
 q id
 ;
KillFactsMD(wh,id) ; delete a cube's definition, and its facts with it; 0 when there is no cube
 n name,n
 s id=$$Id^OV51($g(id)) q:id="" 0
 q:'$d(^R9("WH","MD","F",id)) 0
 s name=$g(^R9("WH","MD","F",id,"name"))
 i name'="",$g(^R9("WH","MD","FN",name))=id k ^R9("WH","MD","FN",name)
 s n="" f  s n=$o(^R9("WH","MD","meas",n)) q:n=""  k ^R9("WH","MD","meas",n,id)
 k ^R9("WH","MD","F",id),^R9("F",id),^R9("I",id)
 q 1
 ;
GetDimsMD(wh,id) ; $LB of the cube's dimension ids, in order
 n md,r,i,d
 s id=$$Id^OV51($g(id)) q:id="" ""
 s md=$g(^R9("WH","MD","F",id,"meta dims")),r=""
 f i=1:1:$ll(md) s d=$$Id^OV51($lg($lg(md,i),1)) s r=r_$lb($s(d?1.N:+d,1:d))
 q r
 ;
SetDimsMD(wh,id,dims) ; set the cube's dimension list from "dims", $LB of dimension ids
 n md,i,d
 s id=$$Cube^OV51($g(id)),dims=$g(dims)
 i '$$ListOk^OV51(dims) s $ec=",U-OVBADLIST,"
 s md="" f i=1:1:$ll(dims) s d=$$Id^OV51($lg(dims,i)) s:d=""!'$d(^R9("WH","MD","D",+d,"name")) $ec=",U-OVNODIM," s md=md_$lb($lb(+d,1))
 s ^R9("WH","MD","F",id,"meta dims")=md
 q
 ;
GetMeasuresMD(wh,id) ; $LB of the measure lists ($LB(name,...)) in measure order
 n mm,r,i,n
 s id=$$Id^OV51($g(id)) q:id="" ""
 s mm=$g(^R9("WH","MD","F",id,"meta meas")),r=""
 f i=1:1:$ll(mm) s n=$$Id^OV51($lg(mm,i)) s r=r_$lb($s(n="":"",1:$g(^R9("WH","MD","F",id,"meas",n))))
 q r
 ;
SetMeasureMD(wh,id,n,def) ; set measure "n" (1-based) of a cube to "def", $LB(name,...)
 n mm,m
 s id=$$Cube^OV51($g(id)),n=$$Id^OV51($g(n)),def=$g(def)
 i n'?1.N!(n<1) s $ec=",U-OVBADLIST,"
 i def=""!'$$ListOk^OV51(def) s $ec=",U-OVBADLIST,"
 d CheckName^OV51($lg(def,1))
 s ^R9("WH","MD","F",id,"meas",n)=def,^R9("WH","MD","meas",n,id)=def
 ; the measure order follows the measure numbers
 s mm="",m="" f  s m=$o(^R9("WH","MD","F",id,"meas",m)) q:m=""  s mm=mm_$lb(m)
 s ^R9("WH","MD","F",id,"meta meas")=mm
 q
 ;
 ; ===== Dimensions (shared by every cube of the store)
 ;
OrderDimsMD(wh,id) ; next dimension id after "id"; "" begins and ends the walk
 q $o(^R9("WH","MD","D",$$Id^OV51($g(id))))
 ;
GetDimNameMD(wh,id) ; name of a dimension, "" when none
 s id=$$Id^OV51($g(id)) q:id="" ""
 q $g(^R9("WH","MD","D",id,"name"))
 ;
GetDimAttrMD(wh,id,attr) ; $LB(attribute name,type code) of a dimension's attribute
 ; An unknown dimension or attribute answers $LB("",""), so that $LI on it still works.
 n r
 s id=$$Id^OV51($g(id)),attr=$$Id^OV51($g(attr))
 q:id=""!(attr="") $lb("","")
 s r=$g(^R9("WH","MD","D",id,"attr",attr))
 q $s(r="":$lb("",""),1:r)
 ;
CreateNewDimMD(wh,name) ; new dimension called "name" with attribute 1 of type String; its id
 n id
 s name=$g(name) d CheckName^OV51(name)
 s id=$i(^R9("WH","ID","D"))
 s ^R9("WH","MD","D",id,"name")=name,^R9("WH","MD","D",id,"attr",1)=$lb(name,0)
 q id
 ;
SetDimAttrsMD(wh,id,attrs) ; set a dimension's attributes from $LB($LB(name,type),...)
 n i,e,nm,ty,new
 s id=$$Id^OV51($g(id)),attrs=$g(attrs)
 i id=""!'$d(^R9("WH","MD","D",+id,"name")) s $ec=",U-OVNODIM,"
 i '$$ListOk^OV51(attrs) s $ec=",U-OVBADLIST,"
 ; check every attribute before the old ones go
 f i=1:1:$ll(attrs) s e=$lg(attrs,i) s:'$$ListOk^OV51(e) $ec=",U-OVBADLIST," d CheckName^OV51($lg(e,1))
 f i=1:1:$ll(attrs) s e=$lg(attrs,i),nm=$lg(e,1),ty=$lg(e,2) s:ty'?1.N ty=0 s new(i)=$lb(nm,+ty)
 k ^R9("WH","MD","D",id,"attr")
 f i=1:1:$ll(attrs) s ^R9("WH","MD","D",id,"attr",i)=new(i)
 q
