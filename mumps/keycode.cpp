// Key encoding of global nodes over LMDB: canonical-number test, encoder and decoder. The byte
// layout and its ordering invariants are documented in keycode.h.
#include "mumps/keycode.h"

#include <lmdb.h>

namespace mumps::keycode {

namespace {

// With an exponent within ±127, exponent+128 always fits in one byte between 1 and 255.
constexpr int kMaxDigits = 18;
constexpr int kMaxExponent = 127;

// A canonical number split as sign, exponent X and significant digits (value 0.digits x 10^X).
struct NumberParts {
    bool negative = false;
    int exponent = 0;
    // ASCII digits with no trailing zeros and no terminator; nDigits gives the count. For example,
    // "12.5" is exponent 2 with "125", ".05" is exponent -1 with "5", and "1200" is exponent 4
    // with "12".
    char digits[kMaxDigits];
    int nDigits = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses 'text' as a canonical non-zero number into 'parts'. Returns false when it is not one
// (zero is handled by the caller).
bool parseCanonical(std::string_view text, NumberParts& parts) {
    // Digits alone, the first not 0, at most kMaxDigits of them (the usual integer subscript):
    // the digits less their trailing zeros, the exponent their count.
    if (!text.empty() && text.size() <= std::size_t(kMaxDigits) && text[0] >= '1' && text[0] <= '9') {
        // The fast path for a plain integer. For example, "1200" gives k 4 and trims to end 2, so
        // the digits are "12" with exponent 4; the first digit is not 0, so trimming stops at 1 at
        // the latest.
        std::size_t k = 1;
        while (k < text.size() && isDigit(text[k])) ++k;
        if (k == text.size()) {
            std::size_t end = k;
            while (text[end - 1] == '0') --end;
            parts.negative = false;
            parts.exponent = int(k);
            parts.nDigits = int(end);
            for (std::size_t d = 0; d < end; ++d) parts.digits[d] = text[d];
            return true;
        }
    }
    std::size_t i = 0;
    // A lone "-" leaves an empty body and is rejected; "--1" fails the digit test on its integer
    // part.
    parts.negative = !text.empty() && text[0] == '-';
    if (parts.negative) i = 1;
    std::string_view body = text.substr(i);
    if (body.empty()) return false;
    std::size_t dot = body.find('.');
    std::string_view intPart = body.substr(0, dot);
    std::string_view fracPart = dot == std::string_view::npos ? std::string_view() : body.substr(dot + 1);
    if (dot != std::string_view::npos && fracPart.empty()) return false;  // "5." or "."
    if (!intPart.empty() && intPart[0] == '0') return false;             // "012", "0.5", "0"
    if (!fracPart.empty() && fracPart.back() == '0') return false;       // "1.50"
    for (char c : intPart)
        if (!isDigit(c)) return false;
    for (char c : fracPart)
        if (!isDigit(c)) return false;
    if (intPart.empty() && fracPart.empty()) return false;

    // Significant digits: skip leading zeros of the fraction when there is no integer part, and
    // trailing zeros of the integer part when there is no fraction.
    std::size_t leadZeros = 0;
    if (intPart.empty())
        while (leadZeros < fracPart.size() && fracPart[leadZeros] == '0') ++leadZeros;
    std::size_t intEnd = intPart.size();
    if (fracPart.empty())
        while (intEnd > 0 && intPart[intEnd - 1] == '0') --intEnd;
    // With a fraction, integer zeros are significant: "10.5" gives the 3 digits "105" and exponent
    // 2. Without one, only trimmed integer digits count: 1 followed by 19 zeros passes with a
    // single digit and exponent 20, though the fast path refused it for length.
    std::size_t nSig = fracPart.empty() ? intEnd : intPart.size() + fracPart.size() - leadZeros;
    // A number with more than 18 significant digits or an exponent beyond ±127 is not canonical
    // here, so appendSubscript stores it as a string.
    if (nSig == 0 || nSig > std::size_t(kMaxDigits)) return false;
    long exponent = intPart.empty() ? -long(leadZeros) : long(intPart.size());
    if (exponent > kMaxExponent || exponent < -kMaxExponent) return false;
    parts.exponent = int(exponent);
    parts.nDigits = 0;
    if (fracPart.empty()) {
        for (std::size_t k = 0; k < intEnd; ++k) parts.digits[parts.nDigits++] = intPart[k];
    } else {
        for (char c : intPart) parts.digits[parts.nDigits++] = c;
        for (std::size_t k = leadZeros; k < fracPart.size(); ++k) parts.digits[parts.nDigits++] = fracPart[k];
    }
    return true;
}

// The message gives only the key's length, not its bytes; the StorageError carries LMDB's
// MDB_CORRUPTED code.
[[noreturn]] void corrupt(std::string_view key, const char* what) {
    std::string text = "malformed global key (";
    text += what;
    text += ") in a key of ";
    text += std::to_string(key.size());
    text += " bytes";
    throw StorageError(text, MDB_CORRUPTED);
}

// Doubles quotes and prints control bytes as '?', so a"b becomes "a""b".
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"') out += "\"\"";
        else if (static_cast<unsigned char>(c) < 0x20) out += '?';
        else out += c;
    }
    out += '"';
}

}  // namespace

bool isCanonicalNumber(std::string_view text) {
    // Zero is tested here because parseCanonical only accepts non-zero numbers.
    if (text == "0") return true;
    NumberParts parts;
    return parseCanonical(text, parts);
}

int compareSubscripts(std::string_view a, std::string_view b) {
    NumberParts pa, pb;
    bool zeroA = a == "0", zeroB = b == "0";
    bool numA = zeroA || parseCanonical(a, pa), numB = zeroB || parseCanonical(b, pb);
    // Every canonical number sorts before every string.
    if (numA != numB) return numA ? -1 : 1;
    if (!numA) {
        int c = a.compare(b);  // bytes as unsigned char
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Signs order first, then magnitude: with different exponents the larger exponent is larger,
    // e.g. "9" (exponent 1) before "10" (exponent 2). With equal exponents, digit strings without
    // trailing zeros compare as text, so "12" < "125" means 1.2 < 1.25. For negatives the result
    // is flipped.
    int signA = zeroA ? 0 : (pa.negative ? -1 : 1), signB = zeroB ? 0 : (pb.negative ? -1 : 1);
    if (signA != signB) return signA < signB ? -1 : 1;
    if (signA == 0) return 0;
    int magnitude;
    if (pa.exponent != pb.exponent) {
        magnitude = pa.exponent < pb.exponent ? -1 : 1;
    } else {
        int c = std::string_view(pa.digits, std::size_t(pa.nDigits)).compare(std::string_view(pb.digits, std::size_t(pb.nDigits)));
        magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return signA > 0 ? magnitude : -magnitude;
}

void appendGlobal(std::string& out, std::string_view name) {
    // A leading '^' is optional. The name ends in a NUL, which is why a NUL inside it is refused;
    // that terminator also sorts "AB" before "ABC".
    if (!name.empty() && name[0] == '^') name.remove_prefix(1);
    if (name.empty()) throw SubscriptError("empty global name");
    if (name.find('\0') != std::string_view::npos) throw SubscriptError("global name holds a NUL byte");
    out.append(name);
    out += '\0';
}

void appendSubscript(std::string& out, std::string_view sub) {
    if (sub.empty()) throw SubscriptError("empty subscript");
    if (sub.size() == 1 && sub[0] == '0') {
        out += char(kZero);
        return;
    }
    // A canonical number starts with '-', '.' or a digit 1-9; anything else is a string at once.
    const unsigned char first = static_cast<unsigned char>(sub[0]);
    const bool maybeNumber = first == '-' || first == '.' || (first >= '1' && first <= '9');
    NumberParts parts;
    if (maybeNumber && parseCanonical(sub, parts)) {
        // Built in a local buffer and appended once: at most type, exponent, 9 digit pairs, end.
        char buf[2 + (kMaxDigits + 1) / 2 + 1];
        std::size_t n = 0;
        // The exponent is stored as a biased byte between 1 and 255. Negatives store 255-e, so a
        // larger magnitude sorts first.
        unsigned e = unsigned(parts.exponent + 128);
        buf[n++] = char(parts.negative ? kNegative : kPositive);
        buf[n++] = char(parts.negative ? 255 - e : e);
        // Digits are packed in pairs as 1 + the two-digit value, giving bytes 1 to 100, with an
        // odd digit padded by 0. The 0x00 terminator sorts before any pair, so shorter digits sort
        // first; for negatives the bytes are 101-pair, and the 0xFF end makes longer ones sort
        // first. For example, "12.5" encodes as the type byte, then 130, 13, 51, 0x00.
        for (int k = 0; k < parts.nDigits; k += 2) {
            int d1 = parts.digits[k] - '0';
            int d2 = k + 1 < parts.nDigits ? parts.digits[k + 1] - '0' : 0;
            int pair = 1 + d1 * 10 + d2;
            buf[n++] = char(parts.negative ? 101 - pair : pair);
        }
        buf[n++] = char(parts.negative ? 0xFF : 0x00);
        out.append(buf, n);
        return;
    }
    // Byte 0 becomes 01 01 and byte 1 becomes 01 02, which keeps the order of the original bytes.
    // The 0x00 terminator then sorts a string before every longer string that starts with it.
    out += char(kString);
    // Runs without byte 0 or 1 are copied whole; those two bytes are escaped.
    std::size_t start = 0;
    for (std::size_t i = 0; i < sub.size(); ++i) {
        char c = sub[i];
        if (c != '\0' && c != '\x01') continue;
        out.append(sub.data() + start, i - start);
        out += '\x01';
        out += c == '\0' ? '\x01' : '\x02';
        start = i + 1;
    }
    out.append(sub.data() + start, sub.size() - start);
    out += '\0';
}

void checkKeySize(const std::string& key, std::string_view global, Subscripts subs) {
    // The error names the reference and both sizes so the program can tell which subscripts were
    // too long.
    if (key.size() <= kMaxKeyBytes) return;
    throw SubscriptError("subscripts too long: " + referenceText(global, subs) + " needs a key of " +
                         std::to_string(key.size()) + " bytes (limit is " + std::to_string(kMaxKeyBytes) + ")");
}

void encodeKey(std::string& out, std::string_view global, Subscripts subs) {
    // 'out' is cleared first, so the caller can reuse one buffer across calls.
    out.clear();
    appendGlobal(out, global);
    for (const std::string& sub : subs) {
        // Checked here so that the error names the full reference, rather than appendSubscript's
        // bare message.
        if (sub.empty()) throw SubscriptError("empty subscript in " + referenceText(global, subs));
        appendSubscript(out, sub);
    }
    checkKeySize(out, global, subs);
}

std::string encodeKey(std::string_view global, Subscripts subs) {
    std::string out;
    encodeKey(out, global, subs);
    return out;
}

std::size_t globalPartSize(std::string_view key) {
    // Returns the offset just past the NUL, where the first subscript begins; a key with an empty
    // name or no NUL is corrupt.
    std::size_t end = key.find('\0');
    if (end == std::string_view::npos || end == 0) corrupt(key, "no global name");
    return end + 1;
}

std::size_t skipSubscript(std::string_view key, std::size_t pos) {
    if (pos >= key.size()) corrupt(key, "missing subscript");
    const unsigned char type = static_cast<unsigned char>(key[pos]);
    if (type == kZero) return pos + 1;
    if (type != kPositive && type != kNegative && type != kString) corrupt(key, "unknown subscript type");
    // Each other form ends with its own terminator, a byte its content never holds.
    const std::size_t end = key.find(type == kNegative ? '\xFF' : '\0', pos + 1);
    if (end == std::string_view::npos) corrupt(key, "unterminated subscript");
    return end + 1;
}

std::size_t decodeSubscript(std::string_view key, std::size_t pos, std::string& out) {
    out.clear();
    if (pos >= key.size()) corrupt(key, "missing subscript");
    unsigned char type = static_cast<unsigned char>(key[pos++]);
    switch (type) {
    case kZero:
        out = "0";
        return pos;
    case kPositive:
    case kNegative: {
        bool negative = type == kNegative;
        if (pos >= key.size()) corrupt(key, "number without exponent");
        unsigned e = static_cast<unsigned char>(key[pos++]);
        if (negative) e = 255 - e;
        int exponent = int(e) - 128;
        if (exponent > kMaxExponent || exponent < -kMaxExponent) corrupt(key, "number exponent out of range");
        char digits[kMaxDigits + 1];
        int nDigits = 0;
        unsigned char end = negative ? 0xFF : 0x00;
        for (;;) {
            if (pos >= key.size()) corrupt(key, "unterminated number");
            unsigned char b = static_cast<unsigned char>(key[pos++]);
            if (b == end) break;
            int pair = negative ? 101 - int(b) : int(b);
            // Checking at most 18 digits keeps writes within digits[19]: each pair adds two
            // digits, and at most one is the padding.
            if (pair < 1 || pair > 100 || nDigits + 2 > kMaxDigits) corrupt(key, "bad number digits");
            digits[nDigits++] = char('0' + (pair - 1) / 10);
            digits[nDigits++] = char('0' + (pair - 1) % 10);
        }
        if (nDigits > 0 && digits[nDigits - 1] == '0') --nDigits;  // the pad of an odd digit count
        // Anything encodeKey could not have produced is corruption: no digits, a leading zero or a
        // trailing zero.
        if (nDigits == 0 || digits[0] == '0' || digits[nDigits - 1] == '0') corrupt(key, "non-canonical number");
        if (negative) out += '-';
        std::string_view ds(digits, std::size_t(nDigits));
        // For example, exponent -1 with "5" gives ".05", exponent 2 with "125" gives "12.5", and
        // exponent 4 with "12" gives "1200".
        if (exponent <= 0) {
            out += '.';
            out.append(std::size_t(-exponent), '0');
            out.append(ds);
        } else if (exponent < nDigits) {
            out.append(ds.substr(0, std::size_t(exponent)));
            out += '.';
            out.append(ds.substr(std::size_t(exponent)));
        } else {
            out.append(ds);
            out.append(std::size_t(exponent - nDigits), '0');
        }
        return pos;
    }
    case kString: {
        std::size_t start = pos;
        std::size_t run = pos;  // start of the bytes not yet copied
        for (;;) {
            if (pos >= key.size()) corrupt(key, "unterminated string");
            char c = key[pos];
            if (c != '\0' && c != '\x01') {
                ++pos;
                continue;
            }
            // Bytes up to the terminator or an escape are copied as one run, and the escape pair
            // is then decoded.
            out.append(key.data() + run, pos - run);
            ++pos;
            if (c == '\0') break;
            if (pos >= key.size()) corrupt(key, "unterminated escape");
            char next = key[pos++];
            if (next == '\x01') out += '\0';
            else if (next == '\x02') out += '\x01';
            else corrupt(key, "bad escape");
            run = pos;
        }
        // Having only the terminator after the type byte would mean an empty string, which
        // appendSubscript never encodes.
        if (pos - start == 1) corrupt(key, "empty string subscript");
        return pos;
    }
    default:
        corrupt(key, "unknown subscript type");
    }
}

DecodedKey decodeKey(std::string_view key) {
    DecodedKey result;
    std::size_t pos = globalPartSize(key);
    // The global name is stored without its NUL, and subscripts are decoded until the key ends.
    result.global.assign(key.substr(0, pos - 1));
    std::string sub;
    while (pos < key.size()) {
        pos = decodeSubscript(key, pos, sub);
        result.subs.push_back(sub);
    }
    return result;
}

std::string referenceText(std::string_view global, Subscripts subs, std::size_t maxChars) {
    std::string text = "^";
    if (!global.empty() && global[0] == '^') global.remove_prefix(1);
    text.append(global);
    if (!subs.empty()) {
        text += '(';
        for (std::size_t k = 0; k < subs.size(); ++k) {
            if (k) text += ',';
            // Canonical numbers appear bare and everything else appears quoted, so 1 and "01" stay
            // distinguishable.
            if (isCanonicalNumber(subs[k])) text += subs[k];
            else appendQuoted(text, subs[k]);
            // Building stops once the text passes maxChars; the cut below then ends it in "...".
            if (text.size() > maxChars) break;
        }
        text += ')';
    }
    if (text.size() > maxChars) {
        // For example, maxChars 10 turns "^ABCDEFGHIJK" into "^ABCDEF...", exactly 10 characters;
        // with maxChars 3 or less only "..." remains.
        text.resize(maxChars > 3 ? maxChars - 3 : 0);
        text += "...";
    }
    return text;
}

}  // namespace mumps::keycode
