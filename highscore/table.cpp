#include "highscore/table.h"

#include "highscore/columns.h"

#include <cstdio>

namespace highscore {

namespace {

// Room for the widest piece of a row formatted at once: the heading (68
// bytes with a name column of 24), or the fields beside a name, at most 45
// bytes, as a number may be wider than its column (a rank or length of up to
// 20 digits, points of 10, seconds of 17 characters).
constexpr std::size_t pieceBytes = 128;

constexpr const char *heading = "Highscores\n";

// A line for each entry of mine that list lacks, as the table cannot show it.
std::string missedNotes(const std::vector<Entry> &list, const std::vector<Entry> &mine)
{
    std::string notes;
    for (const Entry &e : mine)
        if (!contains(list, e))
            notes += "Ihr Eintrag mit " + std::to_string(e.points) +
                     " Punkten ist nicht unter den besten " + std::to_string(keptEntries) + ".\n";
    return notes;
}

} // namespace

std::string formatTable(const std::vector<Entry> &list, const std::vector<Entry> &mine)
{
    std::string out = heading;
    if (list.empty())
        return out + "  Noch keine Eintraege.\n" + missedNotes(list, mine);

    char line[pieceBytes];
    std::snprintf(line, sizeof line, "  %5s  %-*s  %10s  %12s  %6s\n", "Platz",
                  static_cast<int>(nameColumns), "Name", "Punkte", "Sekunden", "Zahlen");
    out += line;
    bool marked = false;
    std::size_t next = 0; // the rank after the last row shown
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry &e = list[i];
        bool own = contains(mine, e);
        if (i >= shownEntries && !own)
            continue;
        if (i > next)
            out += "      ...\n";
        next = i + 1;
        marked = marked || own;
        std::snprintf(line, sizeof line, "%c %5zu  ", own ? '*' : ' ', i + 1);
        out += line;
        out += fitToColumns(e.name, nameColumns);
        std::snprintf(line, sizeof line, "  %10u  %12s  %6u\n", e.points,
                      secondsText(e.micros).c_str(), e.len);
        out += line;
    }
    if (marked)
        out += "* = Ihr Eintrag aus dieser Runde\n";
    return out + missedNotes(list, mine);
}

std::string formatUnreadTable()
{
    return std::string(heading) + "  Die Liste konnte nicht gelesen werden.\n";
}

} // namespace highscore
