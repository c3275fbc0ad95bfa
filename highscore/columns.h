#ifndef HIGHSCORE_COLUMNS_H
#define HIGHSCORE_COLUMNS_H

// A player's name measured and cut by the columns a terminal gives each
// character, so that the table's columns after it stay in line. Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace highscore {

// The name as shown in a field exactly `columns` terminal columns wide,
// padded with spaces on the right:
// - UTF-8 is decoded strictly (shortest form, no surrogates, at most
//   U+10FFFF); each byte that begins no valid character is shown as '?'.
// - Control and format characters (Cc, Cf, U+2028, U+2029) are shown as '?'.
// - East Asian Wide and Fullwidth characters take 2 columns; combining marks
//   (Mn, Me) and the conjoining Hangul vowel and final jamo take 0; spacing
//   marks (Mc) and everything else take 1.
// - A character and at most four marks after it form one cluster, kept or
//   cut whole; any other mark (first in the name, after a '?', the fifth
//   after one character) is shown as '?'.
// - A name wider than `columns` keeps the longest run of whole clusters that
//   fits in `columns` - 3, then "..."; a field narrower than 3 is all dots.
std::string fitToColumns(std::string_view name, std::size_t columns);

} // namespace highscore

#endif
