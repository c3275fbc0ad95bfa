/*
 * Ranks, merges and trims score entries in memory, and turns times, scores, dates and names into
 * the bounded forms that an entry holds. Merging drops what the list already has, then sorts and
 * cuts through the one ranking order. That order compares dates as plain text, so it relies on the
 * fixed-width form that the clock function writes.
 */
#include "highscore/entry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace highscore {

bool operator==(const Entry &a, const Entry &b)
{
    return a.points == b.points && a.micros == b.micros && a.len == b.len && a.date == b.date &&
           a.name == b.name;
}

bool contains(const std::vector<Entry> &entries, const Entry &entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool ranksBefore(const Entry &a, const Entry &b)
{
    if (a.points != b.points)
        return a.points > b.points;
    if (a.micros != b.micros)
        return a.micros < b.micros;
    return a.date < b.date;
}

void keepBest(std::vector<Entry> &entries)
{
    // Stable, so entries equal in points, time and date keep their order: in a merge, those
    // already listed stay ahead of the added ones.
    std::stable_sort(entries.begin(), entries.end(), ranksBefore);
    if (entries.size() > keptEntries)
        entries.resize(keptEntries);
}

void mergeInto(std::vector<Entry> &list, std::vector<Entry> more)
{
    auto known = [&](const Entry &entry) { return contains(list, entry); };
    // Compares with the list before anything is added to it, so twins within more do not remove
    // each other.
    more.erase(std::remove_if(more.begin(), more.end(), known), more.end());
    list.insert(list.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
    keepBest(list);
}

std::uint64_t toMicros(double seconds)
{
    // Limits are tested before rounding, as llround() has no defined result for NaN or values out
    // of its range.
    if (std::isnan(seconds) || seconds >= static_cast<double>(maxMicros / 1000000))
        return maxMicros;
    if (!(seconds > 0))
        return 0;
    return std::min(static_cast<std::uint64_t>(std::llround(seconds * 1e6)), maxMicros);
}

std::string secondsText(std::uint64_t micros)
{
    // Zeros pad the fraction to six digits: 1500 gives "0.001500".
    std::string fraction = std::to_string(micros % 1000000);
    return std::to_string(micros / 1000000) + '.' + std::string(6 - fraction.size(), '0') +
           fraction;
}

unsigned int pointsFor(std::uint64_t micros, unsigned int len)
{
    constexpr unsigned int maxPointsLength = 1000000;
    double length = std::min(len, maxPointsLength);
    double seconds = static_cast<double>(micros) / 1e6;
    // Adding 0.5 before floor() rounds to nearest: length 20 in 2 seconds is 6666.67, so 6667.
    return static_cast<unsigned int>(std::floor(1000.0 * length / (1.0 + seconds) + 0.5));
}

std::string timestamp()
{
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    // A clock set before 1970 counts as 0, which keeps the remainder below from being negative.
    auto micros = std::max(sinceEpoch, microseconds::zero()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 > 9999)
        return "9999-12-31T23:59:59.999999Z";
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return text;
}

std::string boundedName(std::string_view text)
{
    if (text.size() <= maxNameBytes)
        return std::string(text);
    // Step back over continuation bytes, three at most, to the start of the
    // character that the cut would split.
    std::size_t cut = maxNameBytes;
    // text[cut] is the first byte dropped; a three-byte character starting at 4094 moves the cut
    // from 4096 to 4094.
    while (cut > maxNameBytes - 3 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

} // namespace highscore
