OV5SQ ; Orvanta store: saved queries of the query program
 ;
 ; A query is ^R9("WH","SQ",id) with "name", "table" (its cube id) and the four lists as
 ; the query program sets them: "left" and "top" ($LB($LB(dim,attr,subtotals),...)),
 ; "views" ($LB($LB(measure,operation),...)) and "restr" (conditions). The getters give the
 ; lists back byte for byte, "" when never set. All labels but GetQueryId take the store
 ; root as their first argument ("WH", or omitted). Shared code is in ^OV51.
 q
 ;
OrderSQ(wh,id) ; next query id after "id"; "" begins and ends the walk
 q $$ObjOrder^OV51("SQ",$g(id))
 ;
GetNameSQ(wh,id) ; name of a query, "" when none
 q $$ObjName^OV51("SQ",$g(id))
 ;
CreateNewSQ(wh,name) ; new query called "name"; its id
 q $$ObjNew^OV51("SQ",$g(name))
 ;
GetQueryId(name) ; id of the query called "name", "" when none
 q $$ObjByName^OV51("SQ",$g(name))
 ;
SetTableSQ(wh,id,cube) ; bind a query to its cube
 d ObjSetTable^OV51("SQ",$g(id),$g(cube))
 q
 ;
GetTableSQ(wh,id) ; cube id of a query, "" when none
 q $$ObjGet^OV51("SQ",$g(id),"table")
 ;
KillSQ(wh,id) ; delete a query
 d ObjKill^OV51("SQ",$g(id))
 q
 ;
SetLeftDimsSQ(wh,id,dims) ; rows dimensions
 d ObjSet^OV51("SQ",$g(id),"left",$g(dims))
 q
 ;
GetLeftDimsSQ(wh,id) ;
 q $$ObjGet^OV51("SQ",$g(id),"left")
 ;
SetTopDimsSQ(wh,id,dims) ; columns dimensions
 d ObjSet^OV51("SQ",$g(id),"top",$g(dims))
 q
 ;
GetTopDimsSQ(wh,id) ;
 q $$ObjGet^OV51("SQ",$g(id),"top")
 ;
SetViewsSQ(wh,id,views) ; query measures
 d ObjSet^OV51("SQ",$g(id),"views",$g(views))
 q
 ;
GetViewsSQ(wh,id) ;
 q $$ObjGet^OV51("SQ",$g(id),"views")
 ;
SetRestrictionsSQ(wh,id,restrictions) ; conditions
 d ObjSet^OV51("SQ",$g(id),"restr",$g(restrictions))
 q
 ;
GetRestrictionsSQ(wh,id) ;
 q $$ObjGet^OV51("SQ",$g(id),"restr")
