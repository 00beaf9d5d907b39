// The BLOB labels of the %srv system routine, shared by kestrumd and the embedded engine so
// that BLOB requests behave the same in both: ^BLOB(id) = name~number of blocks and
// ^BLOB(id,k) = block k of at most 2,048 bytes (a longer AddBLOBBlock argument is split).
// A '~' in a name would shift the block-count piece, so it is stored as '_'.
#pragma once

namespace mumps {

// M source lines (LF-separated) to append to a %srv routine's own first lines.
inline constexpr const char* kBlobLabelsSource =
    "CreateBLOB(name) ; a new empty BLOB named name; answers its id\n"
    " n id s id=$i(^BLOB) s ^BLOB(id)=$tr(name,\"~\",\"_\")_\"~0\" q id\n"
    "ClearBLOB(id,flag) ; removes the blocks of BLOB id, keeps its name\n"
    " n name s name=$p($g(^BLOB(id)),\"~\",1) k ^BLOB(id) s ^BLOB(id)=name_\"~0\" q\n"
    "AddBLOBBlock(id,bytes) ; appends bytes to BLOB id in blocks of at most 2048 bytes\n"
    " n n,i s n=+$p($g(^BLOB(id)),\"~\",2)\n"
    " f i=1:2048:$l(bytes) s n=n+1,^BLOB(id,n)=$e(bytes,i,i+2047)\n"
    " s $p(^BLOB(id),\"~\",2)=n q\n"
    "DeleteBLOB(id) ; removes BLOB id and its blocks\n"
    " k ^BLOB(id) q\n";

}  // namespace mumps
