// Ordering header keys fast, in exactly the order of TLess (cube.h). Each key is split once;
// each level becomes one number per key that orders as CompareHeaderKeys orders that level
// (marker byte first, then the number, the integer or the collation rank of the text), and
// the levels are folded into one dense rank per key with radix sorts. No comparison reads
// text: texts are ranked once per level, by their bytes where that is the collator's order.
#pragma once

#include "query/podbuffer.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace query {

// Ranks of "texts" in the order of CompareStrings: rank i < rank j exactly when text i
// orders before text j, and texts that compare equal share a rank (ranks are dense, from 0).
// In the C locale, texts of valid UTF-8 whose bytes order as the collator orders them are
// ranked by their bytes; any other texts, and every text in other locales, by the collator.
PodBuffer<std::uint32_t> CollationRanks(std::span<const std::string_view> texts);

// The stable order of "keys" by TLess{count, types}: element p is the index in "keys" of the
// key at position p, exactly the order std::stable_sort with TLess gives.
PodBuffer<std::uint32_t> HeaderKeyOrder(std::span<const std::string_view> keys, int count, const std::vector<int>& types);

// True when "text" is valid UTF-8 without four-byte sequences and does not start with a
// byte-order mark: then QString::fromUtf8 keeps every character, and the order of the bytes
// is that of the UTF-16 code units the C locale's collator compares.
bool BytesOrderAsUtf16(std::string_view text);

} // namespace query
