OVDEMO ; Orvanta demo data: the Sales and Baskets cubes and a few saved items
 ;
 ; Facts are drawn with a fixed seed (the Park-Miller generator below, not $R), so every run
 ; of the same size loads the same facts. A cube of the same name is deleted first.
 ;   d All^OVDEMO            Sales with 100,000 facts, Baskets with 5,000 receipts, saved items
 ;   d Sales^OVDEMO(n)       the Sales cube with n facts (dates of 2024 and 2025)
 ;   d Baskets^OVDEMO(n)     the Baskets cube with n receipts (about 3 facts each)
 ;   d Saved^OVDEMO          two queries, a rule set and a table over the two cubes
 q
 ;
All ; the whole demo store
 d Sales(100000),Baskets(5000),Saved
 q
 ;
Sales(n) ; the Sales cube with "n" facts
 n seed,cube,i,reg,prod,price,day,mon,yr,wd,d0,q,amt,r,p,k,x
 s n=+$g(n) s:n<1 n=10000 s seed=20241214
 s cube=$$Cube("Sales",$lb($lb("Region",0),$lb("Product",0),$lb("Date",2),$lb("Month",5),$lb("Year",7),$lb("WeekDay",3)),$lb("Amount","Quantity"))
 ; regions, weighted by repetition
 s x="North,North,South,South,South,East,West,West,Central"
 s reg=$l(x,",") f i=1:1:reg s reg(i)=$p(x,",",i)
 ; products and their unit prices
 s x="Bread:2.4,Milk:1.15,Cheese:6.9,Apples:3.2,Coffee:7.5,Tea:4.25,Rice:2.8,Pasta:1.95,Olive oil:9.9,Chocolate:2.5,Wine:12,Water:.6"
 s prod=$l(x,",") f i=1:1:prod s prod(i)=$p($p(x,",",i),":"),price(i)=$p($p(x,",",i),":",2)
 ; the calendar of 2024 and 2025: month, year and weekday of every day (66840 = 1 Jan 2024)
 s d0=66840 d Calendar(d0,731,.mon,.yr,.wd)
 ; the facts go in by transactions of 10,000: a bulk load need not commit more often
 f i=1:1:n ts:i#10000=1  d Sale tc:i#10000=0
 tc:$tl
 q
 ;
Sale ; draw one fact of Sales and store it
 s r=reg($$Rand(reg)+1),k=$$Rand(prod)+1,p=prod(k),day=$$Rand(731)
 s q=$$Rand(10)+1,amt=+$j(q*price(k)*(100-$$Rand(16))/100,0,2)
 d AddFactData^OV51("Sales",$lb(amt,q),$lb(r,p,d0+day,mon(day),yr(day),wd(day)))
 q
 ;
Baskets(n) ; the Baskets cube with "n" receipts holding real associations
 n seed,cube,i,b,grp,k,x,price,p
 s n=+$g(n) s:n<1 n=2000 s seed=19700101
 s cube=$$Cube("Baskets",$lb($lb("Receipt",1),$lb("Product",0),$lb("Customer group",0)),$lb("Price"))
 s x="Bread:2.4,Butter:2.1,Beer:1.8,Chips:1.6,Pasta:1.95,Tomato sauce:2.2,Parmesan:4.8,Coffee:7.5,Milk:1.15,Apples:3.2,Water:.6,Chocolate:2.5,Eggs:2.9"
 f i=1:1:$l(x,",") s price($p($p(x,",",i),":"))=$p($p(x,",",i),":",2)
 s x="Retail,Retail,Retail,Family,Family,Student"
 f i=1:1:n ts:i#10000=1  d Basket tc:i#10000=0
 tc:$tl
 q
 ;
Basket ; draw receipt i of Baskets and store one fact per product in it
 k b s grp=$p(x,",",$$Rand(6)+1)
 ; bread goes with butter, beer with chips, pasta with tomato sauce and parmesan,
 ; coffee with milk; students buy more beer, families more pasta
 i $$Rand(100)<55 s b("Bread")="" s:$$Rand(100)<70 b("Butter")=""
 i $$Rand(100)<$s(grp="Student":60,1:25) s b("Beer")="" s:$$Rand(100)<65 b("Chips")=""
 i $$Rand(100)<$s(grp="Family":45,1:20) s b("Pasta")="" s:$$Rand(100)<75 b("Tomato sauce")="" s:$$Rand(100)<40 b("Parmesan")=""
 i $$Rand(100)<35 s b("Coffee")="" s:$$Rand(100)<55 b("Milk")=""
 f p="Apples","Water","Chocolate","Eggs","Milk","Butter" s:$$Rand(100)<12 b(p)=""
 s:$o(b(""))="" b("Water")=""
 s p="" f  s p=$o(b(p)) q:p=""  d AddFactData^OV51("Baskets",$lb(price(p)),$lb(i,p,grp))
 q
 ;
Saved ; saved queries, rules and table over the demo cubes (each replaced when it exists)
 n s,b,dreg,dprod,dyear,dmon,dwd,ddate,drec,dbprod,id
 s s=$$CubeByName^OV51("Sales"),b=$$CubeByName^OV51("Baskets")
 i s'="" d
 . s dreg=$$DimOf(s,1),dprod=$$DimOf(s,2),ddate=$$DimOf(s,3),dmon=$$DimOf(s,4),dyear=$$DimOf(s,5),dwd=$$DimOf(s,6)
 . s id=$$Item("SQ","Sales by Region and Product",s)
 . d SetLeftDimsSQ^OV5SQ(,id,$lb($lb(dreg,1,1),$lb(dprod,1,1)))
 . d SetTopDimsSQ^OV5SQ(,id,$lb($lb(dyear,1,0)))
 . d SetViewsSQ^OV5SQ(,id,$lb($lb(1,1),$lb(2,2)))
 . s id=$$Item("SQ","Amount by Month and WeekDay in 2025",s)
 . d SetLeftDimsSQ^OV5SQ(,id,$lb($lb(dmon,1,0)))
 . d SetTopDimsSQ^OV5SQ(,id,$lb($lb(dwd,1,0)))
 . d SetViewsSQ^OV5SQ(,id,$lb($lb(1,1),$lb(1,0)))
 . d SetRestrictionsSQ^OV5SQ(,id,$lb($lb(dyear,1,0,2025,"")))
 . s id=$$Item("TAB","Sales list",s)
 . d SetColsTAB^OV5TAB(id,$lb($lb(dreg,1),$lb(dprod,1),$lb(ddate,1),$lb(1),$lb(2)))
 . d SetLimitsTAB^OV5TAB(id,$lb(1,1000))
 i b'="" d
 . s drec=$$DimOf(b,1),dbprod=$$DimOf(b,2)
 . s id=$$Item("AR","Products bought together",b)
 . d SetPremisesAR^OV5AR(id,$lb($lb(dbprod,1))),SetConseqAR^OV5AR(id,$lb($lb(dbprod,1)))
 . d SetJoinsAR^OV5AR(id,$lb($lb(drec,1))),SetPersAR^OV5AR(id,$lb(5,100,30,100))
 q
 ;
 ; ===== Helpers
 ;
Rand(m) ; next draw of the generator, 0 .. m-1
 s seed=seed*16807#2147483647
 q seed#m
 ;
Cube(name,dims,meas) ; a fresh cube "name" with dims $LB($LB(name,type),...) and measures
 n cube,ids,i,e,additive
 d CreateNewAF^OV5AF()
 s cube=$$CubeByName^OV51(name)
 i cube'="" s i=$$KillFactsData^OV51(,cube),i=$$KillFactsMD^OV5MD(,cube)
 s cube=$$CreateFactsMD^OV5MD(,name),ids=""
 f i=1:1:$ll(dims) s e=$lg(dims,i),ids=ids_$lb($$Dim($lg(e,1),$lg(e,2)))
 d SetDimsMD^OV5MD(,cube,ids)
 s additive=$lb("FULL","",$lb(0,1,2,3,4))
 f i=1:1:$ll(meas) d SetMeasureMD^OV5MD(,cube,i,$lb($lg(meas,i),1,additive))
 q cube
 ;
Dim(name,type) ; id of the dimension "name" of "type" (attribute 1), created when missing
 n d,id
 s id="",d="" f  s d=$o(^R9("WH","MD","D",d)) q:d=""  i $g(^R9("WH","MD","D",d,"name"))=name,$lg($g(^R9("WH","MD","D",d,"attr",1)),2)=type s id=d q
 q:id'="" id
 s id=$$CreateNewDimMD^OV5MD(,name)
 d SetDimAttrsMD^OV5MD(,id,$lb($lb(name,type)))
 q id
 ;
DimOf(cube,i) ; id of dimension "i" of a cube
 q $lg($$GetDimsMD^OV5MD(,cube),i)
 ;
Item(kind,name,cube) ; a fresh saved item of "kind" bound to "cube"; its id
 n id
 s id=$$ObjByName^OV51(kind,name) d:id'="" ObjKill^OV51(kind,id)
 s id=$$ObjNew^OV51(kind,name)
 d ObjSetTable^OV51(kind,id,cube)
 q id
 ;
Calendar(d0,n,mon,yr,wd) ; mon(i), yr(i), wd(i) of day d0+i, i = 0 .. n-1; d0 is 1 January
 n i,y,m,dd,ml
 s y=$$Year(d0),m=1,dd=1
 f i=0:1:n-1 d
 . s mon(i)=m,yr(i)=y,wd(i)=(d0+i+3)#7+1
 . s ml=$p("31,28,31,30,31,30,31,31,30,31,30,31",",",m) s:m=2&$$Leap(y) ml=29
 . s dd=dd+1 i dd>ml s dd=1,m=m+1 i m>12 s m=1,y=y+1
 q
 ;
Year(d) ; the year of $H day "d", known to be a 1 January
 n y,x
 s y=1841,x=1
 f  q:x'<d  s x=x+365+$$Leap(y),y=y+1
 q y
 ;
Leap(y) ; 1 for a leap year
 q (y#4=0)&((y#100'=0)!(y#400=0))
