// The M value: a byte string with a lazily derived number, or a number with a lazily printed
// string. Either side is computed on first use and cached; copying is cheap for short strings
// (small-string buffer) and for numbers (no string at all until printed). A value read by many
// threads at once (a compiled literal) is settled first: both sides made, nothing left to cache.
// Layer: values and numbers; no interpreter knowledge.
#pragma once

#include "mumps/number.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace mumps {

// Flag bits of Value::m_flags:
//   HasStr     m_str holds the text
//   HasNum     m_num holds the numeric interpretation
//   CanonKnown Canon is valid
//   Canon      the text is a canonical number (collates as a number, $LB writes it as one)
// Without HasStr, m_str is empty or, in a settled number, holds the number's text: copies
// leave that text behind (they stay numbers of two words), reads find it already printed.
class Value {
public:
    enum : uint8_t { HasStr = 1, HasNum = 2, CanonKnown = 4, Canon = 8 };

    Value() : m_flags(HasStr) {}
    Value(std::string s) : m_flags(HasStr), m_str(std::move(s)) {}
    Value(std::string_view s) : m_flags(HasStr), m_str(s) {}
    Value(const char* s) : m_flags(HasStr), m_str(s) {}
    Value(Number n) : m_num(n), m_flags(HasNum | CanonKnown | Canon) {}
    // Copies take the text only when there is one: a number made by arithmetic copies as two
    // words and a flag byte.
    Value(const Value& o) : m_num(o.m_num), m_flags(o.m_flags)
    {
        if (o.m_flags & HasStr)
            m_str = o.m_str;
    }
    Value& operator=(const Value& o)
    {
        if (this != &o) {
            if (o.m_flags & HasStr)
                m_str = o.m_str;
            else
                m_str.clear();
            m_num = o.m_num;
            m_flags = o.m_flags;
        }
        return *this;
    }
    Value(Value&&) noexcept = default;
    // A number without text moves as two words and a flag byte.
    Value& operator=(Value&& o) noexcept
    {
        if (o.m_flags & HasStr)
            m_str = std::move(o.m_str);
        else
            m_str.clear();
        m_num = o.m_num;
        m_flags = o.m_flags;
        return *this;
    }
    static Value fromInt(int64_t v) { return Value(Number::fromInt(v)); }
    static Value boolean(bool b) { Number n; n.m = b ? 1 : 0; return Value(n); }

    const std::string& str() const
    {
        if (!(m_flags & HasStr)) [[unlikely]]
            printText();
        return m_str;
    }
    const Number& num() const
    {
        if (!(m_flags & HasNum)) [[unlikely]]
            parseText();
        return m_num;
    }
    bool isCanonical() const
    {
        if (!(m_flags & CanonKnown)) {
            if (Number::isCanonical(m_str))
                m_flags |= Canon;
            m_flags |= CanonKnown;
        }
        return m_flags & Canon;
    }
    // True when the value holds its text (a number made by arithmetic has none until asked).
    bool hasText() const { return m_flags & HasStr; }
    // True when the value was made from a number and has no text of its own yet.
    bool isPureNumber() const { return (m_flags & (HasNum | Canon)) == (HasNum | Canon); }
    bool truth() const { return num().m != 0; }
    size_t size() const { return str().size(); }
    // Makes the value the empty text, keeping the text's buffer.
    void clear()
    {
        m_str.clear();
        m_flags = HasStr;
    }
    // Makes the value the number 'n' (its text is printed when asked for, into the buffer).
    void setNumber(const Number& n)
    {
        m_str.clear();
        m_num = n;
        m_flags = HasNum | CanonKnown | Canon;
    }
    // The text, to be changed in place: the value becomes that text alone (no number kept).
    std::string& textToChange()
    {
        str();
        m_flags = HasStr;
        return m_str;
    }
    // Makes the value the text 's' (which may be a part of its own text), reusing the text's
    // buffer.
    void setText(std::string_view s)
    {
        const size_t n = s.size();
        if (n <= m_str.size()) {
            // (it may be a part of this very text: moved down, then cut)
            if (n <= 16)
                moveShort(m_str.data(), s.data(), n);
            else
                std::memmove(m_str.data(), s.data(), n);
            m_str.resize(n);
        } else {
            m_str.clear();
            m_str.append(s.data(), n);  // (append: cheaper than assign for a short text)
        }
        m_flags = HasStr;
    }
    // The text buffer, to be overwritten whole: the value becomes text (keeping its old text
    // when it had one: the new text may be made from it in place).
    std::string& textBuffer()
    {
        if (!(m_flags & HasStr))
            m_str.clear();
        m_flags = HasStr;
        return m_str;
    }
    // Makes every lazily derived part now (the number's text, the text's number, whether the
    // text is canonical), so that no read writes the value again: a compiled line's literals
    // are read by the jobs of an engine on many threads at once. A number's text is kept
    // outside HasStr, so that a copy of the value is still a number without text. (A text
    // whose number is out of range stays unparsed: each read raises the error, writing nothing.)
    void settle()
    {
        isCanonical();
        if (!(m_flags & HasStr)) {
            m_str.clear();
            m_num.appendText(m_str);
        } else if (!(m_flags & HasNum)) {
            try {
                parseText();
            } catch (...) {
            }
        }
    }
    // Makes the value the text in 's' by exchanging buffers: 's' is left holding the value's
    // old buffer (its contents are of no use).
    void swapText(std::string& s)
    {
        m_str.swap(s);
        m_flags = HasStr;
    }
    // Makes the value the text in 's', moved in.
    void moveText(std::string&& s)
    {
        m_str = std::move(s);
        m_flags = HasStr;
    }
    // The room of the text's buffer: more than a string holds in its own bytes when the value
    // has a buffer of its own.
    size_t textCapacity() const { return m_str.capacity(); }
    // Moves the text out (the value becomes empty).
    std::string takeStr()
    {
        str();
        std::string s = std::move(m_str);
        m_str.clear();
        m_flags = HasStr;
        return s;
    }

private:
    // memmove of 'n' <= 16 bytes without a call: every byte is read before any is written.
    static void moveShort(char* to, const char* from, size_t n)
    {
        if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else if (n) {
            const char a = from[0], b = from[n / 2], c = from[n - 1];
            to[0] = a;
            to[n / 2] = b;
            to[n - 1] = c;
        }
    }

    // The lazily made side: the text of the number, the number of the text.
    [[gnu::noinline]] void printText() const
    {
        if (!m_str.empty())
            return;  // settled: printed already, and shared (not written again)
        m_num.appendText(m_str);
        m_flags |= HasStr;
    }
    [[gnu::noinline]] void parseText() const
    {
        m_num = Number::parse(m_str);
        m_flags |= HasNum;
    }

    // (the number and the flags first: a number's value lies in the first 24 bytes)
    mutable Number m_num;
    mutable uint8_t m_flags;
    mutable std::string m_str;
};

// M collation of two values: the empty string first, then canonical numbers in numeric
// order, then strings by bytes. Returns <0, 0, >0.
inline int collate(const Value& a, const Value& b)
{
    bool na = a.isCanonical(), nb = b.isCanonical();
    if (na && nb)
        return numCompare(a.num(), b.num());
    // A number against a string: numbers come first, except before the empty string.
    if (na)
        return b.str().empty() ? 1 : -1;
    if (nb)
        return a.str().empty() ? -1 : 1;
    return a.str().compare(b.str());
}

}  // namespace mumps
