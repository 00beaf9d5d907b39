// Byte strings as M source: an expression whose value is exactly the given bytes, safe to put
// into any M command line sent to a server or the embedded engine. Connection layer, no Qt.
#pragma once

#include <string>
#include <string_view>

// An M expression whose value is exactly "bytes" (any byte values, any length): runs of
// printable bytes as string literals with every double quote doubled, control bytes (0-31 and
// 127: NUL, CR, LF and the like, which would end or break a command line) as $C(...), the parts
// joined with the concatenation operator. The empty text gives "".
//   "ab"  -> "ab"      a"b -> "a""b"      a CR LF b -> "a"_$C(13,10)_"b"
std::string MByteExpression(std::string_view bytes);
