OV5UR ; Orvanta store maintenance: consistency report
 ;
 ; Check walks the whole store and reports what does not hold together; it repairs nothing
 ; (OV52 rebuilds the value index). Each problem is one line of text in out(1..n).
 ; From the server's command line:  kestrumd exec DIR -n NS 'd Report^OV5UR'
 q
 ;
Report ; write the report to the current device
 n out,n,i
 s n=$$Check(,.out)
 f i=1:1:n w out(i),!
 w n," problem(s) found",!
 q
 ;
Check(wh,out) ; check the store; out(1..n) = problems found; answers n
 n n
 k out s n=0
 i $d(^R9("WH")),$g(^R9("WH","Type"))'="Orvanta" d Add("store type is not Orvanta")
 d Cubes,Names,Dims,Facts,Items("SQ"),Items("AR"),Items("TAB")
 q n
 ;
Add(text) ; record one problem
 s n=n+1,out(n)=text
 q
 ;
Cubes ; every cube: a valid name, its dimensions defined, its measures present
 n cube,name,md,mm,i,d,m
 s cube="" f  s cube=$o(^R9("WH","MD","F",cube)) q:cube=""  d
 . s name=$g(^R9("WH","MD","F",cube,"name"))
 . i '$$NameOk^OV51(name) d Add("cube "_cube_": bad or missing name") q
 . i $g(^R9("WH","MD","FN",name))'=cube d Add("cube "_cube_": name not indexed")
 . s md=$g(^R9("WH","MD","F",cube,"meta dims"))
 . i '$$ListOk^OV51(md) d Add("cube "_cube_": malformed dimension list") q
 . f i=1:1:$ll(md) s d=$$Id^OV51($lg($lg(md,i),1)) i d=""!'$d(^R9("WH","MD","D",+d,"name")) d Add("cube "_cube_": dimension "_i_" ("_d_") is not defined")
 . s mm=$g(^R9("WH","MD","F",cube,"meta meas"))
 . i '$$ListOk^OV51(mm) d Add("cube "_cube_": malformed measure list") q
 . f i=1:1:$ll(mm) s m=$$Id^OV51($lg(mm,i)) i m=""!'$d(^R9("WH","MD","F",cube,"meas",+m)) d Add("cube "_cube_": measure "_i_" is not defined")
 q
 ;
Names ; every cube name index entry points at a cube of that name
 n name,cube
 s name="" f  s name=$o(^R9("WH","MD","FN",name)) q:name=""  s cube=^R9("WH","MD","FN",name) d
 . i $g(^R9("WH","MD","F",cube,"name"))'=name d Add("cube name "_name_": indexed to cube "_cube_" of another name")
 q
 ;
Dims ; every dimension: a valid name and well-formed attributes
 n dim,a,r
 s dim="" f  s dim=$o(^R9("WH","MD","D",dim)) q:dim=""  d
 . i '$$NameOk^OV51($g(^R9("WH","MD","D",dim,"name"))) d Add("dimension "_dim_": bad or missing name")
 . i '$d(^R9("WH","MD","D",dim,"attr",1)) d Add("dimension "_dim_": no attribute 1")
 . s a="" f  s a=$o(^R9("WH","MD","D",dim,"attr",a)) q:a=""  s r=^R9("WH","MD","D",dim,"attr",a) i '$$ListOk^OV51(r)!($lg(r,2)'?1.N) d Add("dimension "_dim_": attribute "_a_" malformed")
 q
 ;
Facts ; facts fit their cube, the counter covers them, the index counts them exactly
 n cube,md,nd,nm,id,f,dl,ml,i,v,dim,cnt,bad,last,x,d,val
 s cube="" f  s cube=$o(^R9("F",cube)) q:cube=""  d
 . i '$d(^R9("WH","MD","F",cube,"name")) d Add("facts of cube "_cube_": the cube is not defined")
 . s md=$g(^R9("WH","MD","F",cube,"meta dims")),nd=$ll(md),nm=$ll($g(^R9("WH","MD","F",cube,"meta meas")))
 . k dim,cnt f i=1:1:nd s dim(i)=$$Id^OV51($lg($lg(md,i),1))
 . s bad=0,last=0,id="" f  s id=$o(^R9("F",cube,id)) q:id=""  s last=id,f=^R9("F",cube,id) d Fact
 . i last>$g(^R9("F",cube)) d Add("facts of cube "_cube_": fact counter below the last fact id")
 . i bad d Add("facts of cube "_cube_": "_bad_" malformed fact(s)")
 . d Index
 s cube="" f  s cube=$o(^R9("I",cube)) q:cube=""  i '$d(^R9("F",cube)) d Add("index of cube "_cube_": no facts")
 q
 ;
Fact ; check fact f of the cube and count its values in cnt(dim,value)
 i '$$ListOk^OV51(f) s bad=bad+1 q
 s dl=$lg(f,1),ml=$lg(f,2)
 i '$$ListOk^OV51(dl)!'$$ListOk^OV51(ml) s bad=bad+1 q
 i $ll(dl)'=nd!($ll(ml)'=nm) s bad=bad+1 q
 f i=1:1:nd s v=$lg(dl,i) i v'="",dim(i)'="" s x=$i(cnt(dim(i),v))
 f i=1:1:nd s v=$lg(dl,i) i $tr(v,$c(0,5,6,7))'=v s bad=bad+1 q
 q
 ;
Index ; compare ^R9("I",cube) with the counts cnt(dim,value) of the facts
 n d,val,miss,wrong,extra
 s (miss,wrong,extra)=0
 s d="" f  s d=$o(cnt(d)) q:d=""  s val="" f  s val=$o(cnt(d,val)) q:val=""  d
 . i '$d(^R9("I",cube,d,1,val)) s miss=miss+1 q
 . i ^R9("I",cube,d,1,val)'=cnt(d,val) s wrong=wrong+1
 s d="" f  s d=$o(^R9("I",cube,d)) q:d=""  s val="" f  s val=$o(^R9("I",cube,d,1,val)) q:val=""  s:'$d(cnt(d,val)) extra=extra+1
 i miss d Add("index of cube "_cube_": "_miss_" value(s) missing")
 i wrong d Add("index of cube "_cube_": "_wrong_" count(s) wrong")
 i extra d Add("index of cube "_cube_": "_extra_" value(s) without facts")
 q
 ;
Items(kind) ; saved items of a kind: valid names, name index, existing cube, well-formed lists
 n id,name,f,c
 s id="" f  s id=$o(^R9("WH",kind,id)) q:id=""  d
 . s name=$g(^R9("WH",kind,id,"name"))
 . i '$$NameOk^OV51(name) d Add(kind_" "_id_": bad or missing name") q
 . i $g(^R9("WH","N",kind,name))'=id d Add(kind_" "_id_": name not indexed")
 . s c=$g(^R9("WH",kind,id,"table")) i c'="",'$d(^R9("WH","MD","F",c,"name")) d Add(kind_" "_id_": cube "_c_" does not exist")
 . s f="" f  s f=$o(^R9("WH",kind,id,f)) q:f=""  i f'="name",f'="table",'$$ListOk^OV51(^R9("WH",kind,id,f)) d Add(kind_" "_id_": list "_f_" malformed")
 s name="" f  s name=$o(^R9("WH","N",kind,name)) q:name=""  s id=^R9("WH","N",kind,name) i $g(^R9("WH",kind,id,"name"))'=name d Add(kind_" name "_name_": indexed to another item")
 q
