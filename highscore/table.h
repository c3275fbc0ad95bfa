#ifndef HIGHSCORE_TABLE_H
#define HIGHSCORE_TABLE_H

// The highscore list as the table the player sees, without any I/O.

#include "highscore/entry.h"

#include <string>
#include <vector>

namespace highscore {

constexpr std::size_t shownEntries = 10; // the table shows this many best entries
constexpr std::size_t nameColumns = 24;  // the width of the name column

// The table of list (ranked): a heading, then rank, name, points, seconds
// and length of the shownEntries best, each entry that is also in mine
// marked with '*' and shown below the best ones, after a gap, when it ranks
// lower; a note when the list is empty; last, a line for each entry of mine
// that list lacks, saying that it is not among the keptEntries best. Every
// row is equally wide on a terminal, whatever the names hold.
std::string formatTable(const std::vector<Entry> &list, const std::vector<Entry> &mine);

// The table when the list could not be read: the heading and a note that
// says so, so that a list that is there is never shown as empty.
std::string formatUnreadTable();

} // namespace highscore

#endif
