// String helpers of the connection component: wildcard matching of names (the stored-item
// list dialogs filter with it) and writing any byte string as an M $C(...) expression.
// Connection layer, plain C++; pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

// True when "text" matches "mask": "oneChar" stands for one character, "manyChar" for any
// run of characters, where a character is a well-formed UTF-8 sequence or else a single byte; once the text is used up, the rest of the mask must be empty or exactly
// one "manyChar" (so "a**" does not match "a"). Without "caseSensitive" the letters a-z
// compare as A-Z. Costs O(|text|·|mask|) time and O(|text|) memory.
// Wildcards are ASCII characters in practice; a byte of 0x80 or above stands for itself.
bool MatchString(std::string_view text, std::string_view mask, bool caseSensitive,
                 char oneChar = '?', char manyChar = '*');

// "s" as an M expression: $C(c1,c2,...) of its byte codes; "" (two quotes) when empty.
std::string StrToCharStr(std::string_view s);
