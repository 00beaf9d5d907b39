// Cube data of one query run: storing rows, ordering header keys and reading cell texts.
// QtCore is used only for the locale-aware string collation.

#include "query/cube.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

namespace query {

// {====== Pieces and numbers

std::string_view KeyPiece(std::string_view text, int index)
{
    if (text.empty() || index < 0)
        return {};
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t sep = text.find(kKeySep, start);
        if (sep == std::string_view::npos)
            return {};
        start = sep + 1;
    }
    size_t end = text.find(kKeySep, start);
    if (end == std::string_view::npos)
        end = text.size();
    return text.substr(start, end - start);
}

unsigned KeyFlags(std::string_view key)
{
    unsigned flags = 0;
    if (key.empty())
        return flags;
    size_t pos = 0;
    for (;;) {
        const unsigned char m = pos < key.size() ? static_cast<unsigned char>(key[pos]) : 0;
        if (m == kMarkSubtotal || m == kMarkIntSubtotal)
            flags |= kKeySubtotal;
        else if (m == kMarkTotal || m == kMarkIntTotal)
            flags |= kKeyTotal;
        const size_t sep = key.find(kKeySep, pos);
        if (sep == std::string_view::npos)
            break;
        pos = sep + 1;
    }
    return flags;
}

std::string_view MeasureText(std::string_view values, int index)
{
    if (values.empty() || static_cast<unsigned char>(values[0]) != kMarkIntTotal)
        return index == 0 ? values : std::string_view();
    const std::string_view piece = KeyPiece(values, index);
    return piece.empty() ? piece : piece.substr(1);
}

static bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

double LeadingNumber(std::string_view text)
{
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t start = i;
    size_t nDigits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++nDigits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++nDigits;
        }
    }
    if (nDigits == 0)
        return 0.0;
    size_t end = i;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    double value = 0.0;
    auto res = std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large: the sign of the exponent tells overflow from underflow.
        bool tiny = text.substr(start, end - start).find("e-") != std::string_view::npos
            || text.substr(start, end - start).find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::int64_t LeadingInteger(std::string_view text)
{
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < n && isDigit(text[i]); ++i) {
        int d = text[i] - '0';
        if (value > (kMax - d) / 10) {
            value = kMax;
            while (i < n && isDigit(text[i]))
                ++i;
            break;
        }
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

// }======

// {====== Comparison

static QCollator& collator()
{
    thread_local QCollator c = [] {
        QCollator coll{QLocale()};
        coll.setCaseSensitivity(Qt::CaseSensitive);
        return coll;
    }();
    return c;
}

int CompareStrings(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    int r = collator().compare(QString::fromUtf8(a.data(), qsizetype(a.size())),
                               QString::fromUtf8(b.data(), qsizetype(b.size())));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

static bool isNumericType(int typeCode)
{
    return typeCode >= 1 && typeCode <= 8;
}

int CompareCellValues(std::string_view a, std::string_view b, int typeCode)
{
    if (isNumericType(typeCode)) {
        double x = LeadingNumber(a), y = LeadingNumber(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    return CompareStrings(a, b);
}

static unsigned char markerOf(std::string_view piece)
{
    return piece.empty() ? 0 : static_cast<unsigned char>(piece[0]);
}

static int typeAt(const ints& types, int i)
{
    return i >= 0 && size_t(i) < types.size() ? types[size_t(i)] : 0;
}

bool CompareHeaderKeys(std::string_view a, std::string_view b, int count, const ints& types)
{
    size_t posA = 0, posB = 0;
    // Walks both keys piece by piece without splitting them into new strings.
    auto next = [](std::string_view key, size_t& pos) -> std::string_view {
        if (pos > key.size())
            return {};
        size_t end = key.find(kKeySep, pos);
        if (end == std::string_view::npos)
            end = key.size();
        std::string_view piece = key.substr(pos, end - pos);
        pos = end + 1;
        return piece;
    };
    if (a.empty())
        posA = 1; // the empty key has no pieces
    if (b.empty())
        posB = 1;
    for (int i = 0; i < count; ++i) {
        std::string_view pa = next(a, posA), pb = next(b, posB);
        unsigned char ma = markerOf(pa), mb = markerOf(pb);
        if (ma != mb)
            return ma < mb;
        switch (ma) {
        case kMarkValue:
        case kMarkSubtotal: {
            int r = CompareCellValues(pa.substr(1), pb.substr(1), typeAt(types, i));
            if (r != 0)
                return r < 0;
            break;
        }
        case kMarkIntValue:
            return LeadingInteger(pa.substr(1)) < LeadingInteger(pb.substr(1));
        case kMarkIntSubtotal:
        case kMarkIntTotal: {
            std::int64_t x = LeadingInteger(pa.substr(1)), y = LeadingInteger(pb.substr(1));
            if (x != y)
                return x < y;
            break;
        }
        default:
            break;
        }
    }
    return false;
}

// }======

// {====== Sorting with precomputed keys

namespace {

// One piece of one key, reduced to what the comparison needs.
struct PieceKey {
    unsigned char marker = 0;
    union {
        double number;      // markers 16/18 of a numeric type
        std::int64_t whole; // markers 17/19/22, or the collation rank of a text
    };
    PieceKey() : whole(0) {}
};

} // namespace

void SortHeaderKeys(strings& keys, int count, const ints& types)
{
    const size_t nKeys = keys.size();
    if (nKeys < 2 || count <= 0)
        return;
    const size_t nLevels = size_t(count);
    std::vector<PieceKey> flat(nKeys * nLevels);

    for (size_t level = 0; level < nLevels; ++level) {
        const bool numeric = isNumericType(typeAt(types, int(level)));
        // Distinct texts of this level's value pieces, ranked once by collation.
        std::unordered_map<std::string_view, std::int64_t> textRank;
        for (size_t k = 0; k < nKeys; ++k) {
            std::string_view piece = KeyPiece(keys[k], int(level));
            PieceKey& pk = flat[k * nLevels + level];
            pk.marker = markerOf(piece);
            std::string_view body = piece.empty() ? piece : piece.substr(1);
            switch (pk.marker) {
            case kMarkValue:
            case kMarkSubtotal:
                if (numeric)
                    pk.number = LeadingNumber(body);
                else
                    textRank.emplace(body, 0);
                break;
            case kMarkIntValue:
            case kMarkIntSubtotal:
            case kMarkIntTotal:
                pk.whole = LeadingInteger(body);
                break;
            default:
                break;
            }
        }
        if (!textRank.empty()) {
            std::vector<std::string_view> distinct;
            distinct.reserve(textRank.size());
            for (auto& entry : textRank)
                distinct.push_back(entry.first);
            // Collation sort keys compare as the collator does, without ICU on every step.
            QCollator& coll = collator();
            std::vector<QCollatorSortKey> sortKeys;
            sortKeys.reserve(distinct.size());
            for (auto t : distinct)
                sortKeys.push_back(coll.sortKey(QString::fromUtf8(t.data(), qsizetype(t.size()))));
            std::vector<size_t> order(distinct.size());
            std::iota(order.begin(), order.end(), size_t(0));
            auto cmp = [&](size_t x, size_t y) {
                if (distinct[x] == distinct[y])
                    return 0;
                return sortKeys[x].compare(sortKeys[y]);
            };
            std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return cmp(x, y) < 0; });
            std::int64_t rank = 0;
            for (size_t i = 0; i < order.size(); ++i) {
                if (i > 0 && cmp(order[i - 1], order[i]) != 0)
                    ++rank;
                textRank[distinct[order[i]]] = rank;
            }
            for (size_t k = 0; k < nKeys; ++k) {
                PieceKey& pk = flat[k * nLevels + level];
                if (pk.marker == kMarkValue || pk.marker == kMarkSubtotal) {
                    std::string_view piece = KeyPiece(keys[k], int(level));
                    pk.whole = textRank[piece.substr(1)];
                }
            }
        }
    }

    std::vector<std::uint32_t> order(nKeys);
    std::iota(order.begin(), order.end(), 0u);
    std::vector<char> numericLevel(nLevels);
    for (size_t level = 0; level < nLevels; ++level)
        numericLevel[level] = isNumericType(typeAt(types, int(level)));

    auto less = [&](std::uint32_t x, std::uint32_t y) {
        const PieceKey* a = &flat[size_t(x) * nLevels];
        const PieceKey* b = &flat[size_t(y) * nLevels];
        for (size_t level = 0; level < nLevels; ++level) {
            const PieceKey& pa = a[level];
            const PieceKey& pb = b[level];
            if (pa.marker != pb.marker)
                return pa.marker < pb.marker;
            switch (pa.marker) {
            case kMarkValue:
            case kMarkSubtotal:
                if (numericLevel[level]) {
                    if (pa.number != pb.number)
                        return pa.number < pb.number;
                } else if (pa.whole != pb.whole) {
                    return pa.whole < pb.whole;
                }
                break;
            case kMarkIntValue:
                return pa.whole < pb.whole;
            case kMarkIntSubtotal:
            case kMarkIntTotal:
                if (pa.whole != pb.whole)
                    return pa.whole < pb.whole;
                break;
            default:
                break;
            }
        }
        return false;
    };
    std::stable_sort(order.begin(), order.end(), less);

    strings sorted;
    sorted.reserve(nKeys);
    for (std::uint32_t i : order)
        sorted.push_back(std::move(keys[i]));
    keys = std::move(sorted);
}

// }======

// {====== Cube

void Cube::StoreCubeRow(std::string_view rowKey, std::string_view colKey, std::string_view valuesText)
{
    std::string cellKey;
    cellKey.reserve(rowKey.size() + 1 + colKey.size());
    cellKey += rowKey;
    cellKey += kKeySep;
    cellKey += colKey;
    if (CellValues.find(cellKey) == CellValues.end())
        CellValues.emplace(std::move(cellKey), std::string(valuesText));
    AddRowKey(rowKey);
    AddColKey(colKey);
}

void Cube::AddRowKey(std::string_view key)
{
    if (RowKeySet.find(key) != RowKeySet.end())
        return;
    RowKeySet.emplace(std::string(key), 1);
    RowKeys.emplace_back(key);
}

void Cube::AddColKey(std::string_view key)
{
    if (ColKeySet.find(key) != ColKeySet.end())
        return;
    ColKeySet.emplace(std::string(key), 1);
    ColKeys.emplace_back(key);
}

void Cube::ClearData()
{
    CellValues.clear();
    RowKeys.clear();
    RowKeySet.clear();
    ColKeys.clear();
    ColKeySet.clear();
}

void Cube::SortAxes()
{
    SortHeaderKeys(ColKeys, TopSide, TopTypes);
    SortHeaderKeys(RowKeys, LeftSide, LeftTypes);
}

const std::string& Cube::CellValue(int iRow, int iCol) const
{
    static const std::string kEmpty;
    if (iRow < 0 || iRow >= RowKeyCount() || iCol < 0 || iCol >= ColKeyCount())
        return kEmpty;
    const std::string& rowKey = RowKeys[size_t(iRow)];
    const std::string& colKey = ColKeys[size_t(iCol)];
    thread_local std::string cellKey;
    cellKey.clear();
    cellKey += rowKey;
    cellKey += kKeySep;
    cellKey += colKey;
    auto it = CellValues.find(cellKey);
    return it == CellValues.end() ? kEmpty : it->second;
}

std::string Cube::CellText(int col, int row) const
{
    if (col < 0 || row < 0)
        return {};
    const bool dataCol = col >= LeftSide, dataRow = row >= TopSide;
    if (dataCol && dataRow)
        return CellValue(row - TopSide, col - LeftSide);
    if (dataCol) {
        int i = col - LeftSide;
        if (i >= ColKeyCount())
            return {};
        return std::string(KeyPiece(ColKeys[size_t(i)], row));
    }
    if (dataRow) {
        int i = row - TopSide;
        if (i >= RowKeyCount())
            return {};
        return std::string(KeyPiece(RowKeys[size_t(i)], col));
    }
    return {};
}

// }======

} // namespace query
