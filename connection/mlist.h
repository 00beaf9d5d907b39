// M list values on the client: TMList builds and takes apart the bytes of an M list ($lb/$lg)
// exchanged with the server, plus the locale-free number text used inside those values.
// Connection layer, plain C++ (no Qt): it knows nothing of sockets or requests.
//
// Byte layout of one element (a list is its elements concatenated, nothing else):
//
//   FORM   OFFSET SIZE   MEANING
//   short  0      1      L = 2..255, size of the whole element including L
//          1      1      type byte
//          2      L-2    data
//   long   0      1      0
//          1      2      N = size of type byte plus data, little-endian (1..65535)
//          3      1      type byte
//          4      N-1    data
//   empty  0      1      1 (an absent value, reads as the empty text)
//
//   TYPE  DATA
//   1     string: the bytes as they are
//   4     integer >= 0: value little-endian, as few bytes as needed (0 has none)
//   5     integer < 0: 255 minus each byte of -v-1, little-endian, as few bytes as needed
//   6/7   decimal: exponent byte E, then the mantissa M as for type 4/5; value M / 10^(256-E)
//
// Invariants:
//   1. The cached count and element offsets describe `List` only until it changes; every
//      member that changes `List` updates or drops them.
//   2. Code that writes `List` directly must call SetAllList or ClearList afterwards.
//   3. Number texts always use '.' and never depend on the process locale.
//
// Thread rule: a TMList is used by one thread at a time (reads update the cache).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TMList;

// One argument of TMList::lb and of the TMList constructor. Its kind decides the element:
//   int32_t, int16_t, uint16_t, int8_t, uint8_t     -> integer element
//   float, double, long double                      -> decimal element with the list's scale
//   std::string, std::string_view, char arrays,
//   non-null const char* / char*                    -> string element
//   nullptr, null char pointer, any other pointer   -> the empty element
//   anything else (bool, char, wide characters and their pointers and strings, 64-bit and
//   unsigned 32-bit integers, enums, other objects) -> nothing at all
// A TMList itself is not an argument (so that TMList{other} stays a copy).
// A TMArg only views its text: it lives for the one call it is built for.
class TMArg {
public:
    enum class Kind { Nothing, Integer, Decimal, String, Empty };

    TMArg(const TMArg&) = default;

    // Classifies any value by its C++ type (table above).
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, TMList> &&
                 !std::is_same_v<std::remove_cvref_t<T>, TMArg>)
    TMArg(const T& value) // NOLINT(google-explicit-constructor): built implicitly from lb's arguments
    {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, std::int32_t> || std::is_same_v<U, std::int16_t> ||
                      std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::int8_t> ||
                      std::is_same_v<U, std::uint8_t>) {
            m_kind = Kind::Integer;
            m_int = value;
        } else if constexpr (std::is_floating_point_v<U>) {
            m_kind = Kind::Decimal;
            m_float = value;
        } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
            m_kind = Kind::String;
            m_text = value;
        } else if constexpr (std::is_array_v<U> &&
                             std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
            m_kind = Kind::String;
            std::size_t n = 0;
            while (n < std::extent_v<U> && value[n] != '\0')
                ++n;
            m_text = std::string_view(value, n);
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            m_kind = value ? Kind::String : Kind::Empty;
            if (value)
                m_text = value;
        } else if constexpr (std::is_null_pointer_v<U>) {
            m_kind = Kind::Empty;
        } else if constexpr (std::is_pointer_v<U>) {
            using P = std::remove_cv_t<std::remove_pointer_t<U>>;
            constexpr bool wide = std::is_same_v<P, wchar_t> || std::is_same_v<P, char8_t> ||
                                  std::is_same_v<P, char16_t> || std::is_same_v<P, char32_t>;
            m_kind = wide ? Kind::Nothing : Kind::Empty;
        } else {
            (void)value;
            m_kind = Kind::Nothing;
        }
    }

    Kind kind() const { return m_kind; }                 // which element this argument adds
    std::int32_t integer() const { return m_int; }       // value of an Integer argument
    long double decimal() const { return m_float; }      // value of a Decimal argument
    std::string_view text() const { return m_text; }     // bytes of a String argument

private:
    Kind m_kind = Kind::Nothing;
    std::int32_t m_int = 0;
    long double m_float = 0;
    std::string_view m_text;
};

class TMList {
public:
    // Largest result of lb, in bytes; a result of exactly this size is accepted.
    static constexpr std::size_t MaxLbLength = 32768;
    // Largest data of one string element: the long form counts type byte plus data in 2 bytes.
    static constexpr std::size_t MaxStringBytes = 65534;

    // An empty list (scale 8).
    TMList() = default;
    // The list of "values" encoded by lb; throws std::runtime_error past MaxLbLength bytes.
    explicit TMList(std::initializer_list<TMArg> values);
    TMList(const TMList&) = default;
    TMList(TMList&&) = default;
    TMList& operator=(const TMList&) = default;
    TMList& operator=(TMList&&) = default;
    // Drops the cache (ClearList); nothing else to free.
    virtual ~TMList();

    // Replaces `List` by "list" (bytes as read from the server) and drops the cache.
    void SetAllList(std::string_view list);
    // Drops the cached count and offsets; `List` is untouched.
    void ClearList();
    // `List` with every double quote doubled (M string literal escaping, no outer quotes).
    std::string AsString() const;

    // Number of elements; 0 for a list of one byte and for a malformed list. Cached.
    int GetLength() const;
    // Element "index" (from 1) as text by its type; "" beyond the end, below 1, or for an
    // unknown type. Amortised constant time: offsets are cached until `List` changes.
    std::string GetList(int index) const;
    // Element "index" read as a 32-bit integer text; 0 when it is not one.
    std::int32_t GetIli(int index) const;
    // Reads element "index" and answers false, for an empty element too (kept for callers).
    bool IsEmpty(int index) const;

    // Stores "value" as element "index" (from 1) as an integer, decimal or string element,
    // growing the list with empty elements; throws std::out_of_range for "index" < 1.
    void SetList(int index, std::string_view value);
    // Stores "value" as an integer element at "index" (SetList of its decimal text).
    void SetIli(int index, std::int32_t value);
    // Puts the encoded "element" at "index", replacing the element there or appending after
    // empty elements; throws std::out_of_range for "index" < 1.
    void ReplaceList(int index, std::string_view element);

    // The empty element: the single byte 1.
    static std::string MakeEmptyList();
    // An integer element (type 4 or 5, short form) of "value".
    static std::string MakeIntList(std::int64_t value);
    // A decimal element (type 6 or 7, short form) of "value" rounded half-even to the list's
    // scale; throws std::out_of_range when the scaled value does not fit 64 bits (or is NaN).
    std::string MakeFloatList(long double value) const;
    // A string element (type 1), short form up to 253 bytes, long form from 254; throws
    // std::length_error above MaxStringBytes bytes.
    static std::string MakeStringList(std::string_view value);

    // The elements of "values" in order (see TMArg); throws std::runtime_error
    // "MAX LIST LENGTH (32768) EXCEEDED" when the result passes MaxLbLength bytes, and
    // std::out_of_range for a decimal too big for its element (see MakeFloatList).
    std::string lb(std::initializer_list<TMArg> values) const;
    // The same over a C++ argument list: lb(1, 2.5, "x", nullptr).
    template <class... A>
    std::string lb(const A&... values) const
    {
        if constexpr (sizeof...(A) == 0) {
            return {};
        } else {
            const TMArg args[] = {TMArg(values)...};
            return lbArgs(args, sizeof...(A));
        }
    }

    // "s" read as a decimal number with '.' as separator (never the locale's); "def" when
    // it is not a number.
    long double StrToFloatDef(std::string_view s, long double def) const;

    // The encoded bytes of the whole list; callers send it as it is.
    std::string List;

private:
    std::string lbArgs(const TMArg* args, std::size_t count) const;
    bool cacheCurrent() const;
    void rebuildCache() const;
    bool walkFrom(std::size_t pos) const;
    std::size_t elementStart(int index) const;

    int m_scale = 8; // decimal places of written decimal elements

    // Cache of the element walk, valid while `List` keeps the size and buffer noted here.
    mutable bool m_countValid = false;
    mutable int m_count = 0;
    mutable std::vector<std::size_t> m_offsets;  // start of each element
    mutable std::size_t m_cachedSize = 0;
    mutable const char* m_cachedData = nullptr;
};

// "s" read as a decimal number with '.' as separator; "def" when it is not a number.
long double StrToFloatDef(std::string_view s, long double def);

namespace kestrum {

// "x" in the general format with "precision" significant digits (1..40): '.' as separator,
// no trailing zeros or point, fixed notation when 0.0001 <= |x| < 10^precision, otherwise
// "d.dddE[-]x". Zero is "0"; infinities and NaN are "INF", "-INF" and "NAN".
std::string formatGeneral(long double x, int precision = 15);

// "s" as a number: optional spaces, optional sign, digits with an optional '.' part, an
// optional exponent 'E'/'e' with sign and digits, optional spaces. Empty when "s" is not a
// number or its magnitude lies outside long double's range.
std::optional<long double> parseFloat(std::string_view s);

} // namespace kestrum
