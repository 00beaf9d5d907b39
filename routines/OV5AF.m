OV5AF ; Orvanta store: store initialisation and its folders
 ;
 ; ^R9("WH","AF",id) = name lists the store's folders. A database has a store once it has a
 ; folder: the installer asks $$OrderAF("") (empty before initialisation) and then runs
 ; CreateNewAF(), which creates the first folder "Orvanta" and marks the store's type.
 q
 ;
OrderAF(wh,id) ; next folder id after "id"; "" begins and ends the walk
 ; The installer passes a single "" (the store root, empty here): both forms work.
 q $o(^R9("WH","AF",$$Id^OV51($g(id))))
 ;
GetNameAF(wh,id) ; name of a folder, "" when none
 s id=$$Id^OV51($g(id)) q:id="" ""
 q $g(^R9("WH","AF",id))
 ;
CreateNewAF(wh,name) ; initialise the store: its first folder and type; nothing when done already
 n id
 q:$o(^R9("WH","AF",""))'=""
 s name=$g(name) s:name="" name="Orvanta" d CheckName^OV51(name)
 s id=$i(^R9("WH","ID","AF")),^R9("WH","AF",id)=name
 s:$g(^R9("WH","Type"))="" ^R9("WH","Type")="Orvanta"
 q
