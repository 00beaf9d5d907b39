OV52 ; Orvanta store maintenance: rebuilding the value index ^R9("I")
 ;
 ; ^R9("I",cube,dim,1,value) counts the facts of a cube whose dimension dim holds value; the
 ; value picker lists its subscripts. AddFactData keeps it up to date; Rebuild makes it again
 ; from the facts after a repair or an import that wrote ^R9("F") directly.
 ; From the server's command line:  kestrumd exec DIR -n NS 'w $$Rebuild^OV52(),!'
 q
 ;
Rebuild(wh,cube) ; rebuild the index of "cube", or of every cube when omitted or ""
 ; answers the number of facts indexed
 n total
 s cube=$$Id^OV51($g(cube)),total=0
 i cube'="" q $$One(cube)
 ; cubes that have facts, and index nodes of cubes that no longer have any
 s cube="" f  s cube=$o(^R9("F",cube)) q:cube=""  s total=total+$$One(cube)
 s cube="" f  s cube=$o(^R9("I",cube)) q:cube=""  k:'$d(^R9("F",cube)) ^R9("I",cube)
 q total
 ;
One(cube) ; rebuild the index of one cube from its facts; the number of facts indexed
 n md,nd,dim,i,id,f,dl,v,n,x
 k ^R9("I",cube)
 s md=$g(^R9("WH","MD","F",cube,"meta dims")),nd=$ll(md)
 f i=1:1:nd s dim(i)=$$Id^OV51($lg($lg(md,i),1))
 s n=0,id="" f  s id=$o(^R9("F",cube,id)) q:id=""  s f=^R9("F",cube,id),dl=$li(f,1),n=n+1 d
 . f i=1:1:nd s v=$lg(dl,i) i v'="",dim(i)'="" s x=$i(^R9("I",cube,dim(i),1,v))
 q n
