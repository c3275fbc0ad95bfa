#ifndef HIGHSCORE_ENTRY_H
#define HIGHSCORE_ENTRY_H

// One entry of the highscore list, and the list's rules that need no file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace highscore {

constexpr std::size_t keptEntries = 100; // the list keeps this many best entries
constexpr std::size_t maxNameBytes = 4096;
constexpr std::uint64_t maxMicros = 1000000000ULL * 1000000ULL; // 1e9 seconds

// One entry of the list.
struct Entry {
    unsigned int points = 0;
    std::uint64_t micros = 0; // the seconds in microseconds, at most maxMicros
    unsigned int len = 0;
    std::string date; // when it was added, "YYYY-MM-DDThh:mm:ss.uuuuuuZ" (UTC)
    std::string name; // any bytes, at most maxNameBytes
};

bool operator==(const Entry &a, const Entry &b);
bool contains(const std::vector<Entry> &entries, const Entry &entry);

// Whether a ranks before b: more points, then the faster time, then the older.
bool ranksBefore(const Entry &a, const Entry &b);

// Sorts entries by rank, stably, and drops all but the keptEntries best.
void keepBest(std::vector<Entry> &entries);

// Adds to list every entry of more that list does not hold yet, then keeps
// the best. Entries that more holds twice stay twice.
void mergeInto(std::vector<Entry> &list, std::vector<Entry> more);

// The seconds as whole microseconds within 0 ... maxMicros: a negative time
// counts as 0, NaN and infinity as maxMicros.
std::uint64_t toMicros(double seconds);

// micros as seconds, digits, '.' and six digits, as the file and the table show them.
std::string secondsText(std::uint64_t micros);

// round(1000 * min(len, 1000000) / (1 + seconds)), at most 1e9.
unsigned int pointsFor(std::uint64_t micros, unsigned int len);

// The current time in the form of Entry::date.
std::string timestamp();

// name cut to at most maxNameBytes, never inside a UTF-8 character.
std::string boundedName(std::string_view name);

} // namespace highscore

#endif
