// Byte strings as M source expressions; see mbytes.h.
#include "connection/mbytes.h"

namespace {

// $C takes any number of arguments, but one call per this many keeps each call short.
constexpr int kCodesPerCall = 64;

bool isControl(unsigned char c) { return c < 32 || c == 127; }

} // namespace

std::string MByteExpression(std::string_view bytes) {
  if (bytes.empty()) return "\"\"";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4 + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    if (!out.empty()) out += '_';
    if (isControl(static_cast<unsigned char>(bytes[i]))) {
      out += "$C(";
      int n = 0;
      while (i < bytes.size() && isControl(static_cast<unsigned char>(bytes[i])) && n < kCodesPerCall) {
        if (n++ > 0) out += ',';
        out += std::to_string(static_cast<unsigned char>(bytes[i++]));
      }
      out += ')';
    } else {
      out += '"';
      while (i < bytes.size() && !isControl(static_cast<unsigned char>(bytes[i]))) {
        if (bytes[i] == '"') out += '"';
        out += bytes[i++];
      }
      out += '"';
    }
  }
  return out;
}
