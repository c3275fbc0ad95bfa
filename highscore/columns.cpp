// The character classes come from a generated table of ranges, searched by
// bisection; plain ASCII never reaches the table.

#include "highscore/columns.h"

#include <algorithm>
#include <iterator>

namespace highscore {

namespace {

// What a code point is for the terminal; N is everything the table leaves out.
enum Kind : unsigned char {
    N,  // one column
    C,  // control or format: shown as '?'
    M,  // combining mark: no column of its own, kept with its base
    S,  // spacing mark: one column, kept with its base
    SW, // wide spacing mark: two columns, kept with its base
    W,  // wide: two columns
};

struct Range {
    char32_t first;
    char32_t last;
    Kind kind;
};

#include "highscore/columns_table.inc"

constexpr bool sortedAndDisjoint()
{
    for (std::size_t i = 0; i < std::size(ranges); ++i)
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first))
            return false;
    return true;
}
static_assert(sortedAndDisjoint(), "the search needs sorted, disjoint ranges");

Kind kindOf(char32_t code)
{
    if (code >= 0x20 && code < 0x7f)
        return N;
    auto after = std::upper_bound(std::begin(ranges), std::end(ranges), code,
                                  [](char32_t c, const Range &r) { return c < r.first; });
    if (after == std::begin(ranges) || code > (after - 1)->last)
        return N;
    return (after - 1)->kind;
}

bool isMark(Kind kind)
{
    return kind == M || kind == S || kind == SW;
}

std::size_t widthOf(Kind kind)
{
    return kind == M ? 0 : kind == SW || kind == W ? 2 : 1;
}

// The UTF-8 character at text[i]: its length and kind. A byte that begins no
// valid character is one byte of kind C.
struct Char {
    std::size_t length;
    Kind kind;
};

Char charAt(std::string_view text, std::size_t i)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = at(i);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size() - i)
        return {1, C};
    char32_t code = length == 1 ? lead : lead & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xc0) != 0x80)
            return {1, C};
        code = (code << 6) | (at(i + k) & 0x3f);
    }
    bool shortest = length < 3 || (length == 3 ? code >= 0x800 : code >= 0x10000);
    bool scalar = code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return shortest && scalar ? Char{length, kindOf(code)} : Char{1, C};
}

// One cluster as shown: its bytes (a slice of the name, or "?") and columns.
struct Cluster {
    std::string_view shown;
    std::size_t columns;
    std::size_t end; // where the next cluster begins in the name
};

// The most marks one character keeps. A terminal cell holds a character and
// a few marks (tmux at most 21 bytes, which a character and four marks of up
// to four bytes each never pass); with more, terminals differ, some giving
// each extra mark a column. Real text needs no more than three or four.
constexpr std::size_t maxMarks = 4;

// The cluster that begins at name[i], as fitToColumns() says.
Cluster clusterAt(std::string_view name, std::size_t i)
{
    Char first = charAt(name, i);
    if (first.kind == C || isMark(first.kind))
        return {"?", 1, i + first.length};
    std::size_t end = i + first.length;
    std::size_t columns = widthOf(first.kind);
    for (std::size_t marks = 0; marks < maxMarks && end < name.size(); ++marks) {
        Char next = charAt(name, end);
        if (!isMark(next.kind))
            break;
        end += next.length;
        columns += widthOf(next.kind);
    }
    return {name.substr(i, end - i), columns, end};
}

} // namespace

std::string fitToColumns(std::string_view name, std::size_t columns)
{
    std::string out;
    std::size_t used = 0;
    std::size_t keptBytes = 0; // the clusters that leave room for "..."
    std::size_t keptColumns = 0;
    for (std::size_t i = 0; i < name.size();) {
        Cluster cluster = clusterAt(name, i);
        i = cluster.end;
        if (used + cluster.columns > columns) {
            if (columns < 3)
                return std::string(columns, '.');
            out.resize(keptBytes);
            out += "...";
            used = keptColumns + 3;
            break;
        }
        out += cluster.shown;
        used += cluster.columns;
        if (used + 3 <= columns) {
            keptBytes = out.size();
            keptColumns = used;
        }
    }
    out.append(columns - used, ' ');
    return out;
}

} // namespace highscore
