#include "highscore/table.h"

#include "highscore/columns.h"

#include <algorithm>

namespace highscore {

namespace {

constexpr const char *heading = "Highscores\n";

// text right-aligned in a column width wide, or whole when it is wider.
std::string right(const std::string &text, std::size_t width)
{
    return std::string(width - std::min(width, text.size()), ' ') + text;
}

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

    out += "  Platz  " + fitToColumns("Name", nameColumns) + "  " + right("Punkte", 10) + "  " +
           right("Sekunden", 12) + "  Zahlen\n";
    std::size_t next = 0; // the rank after the last row shown
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry &e = list[i];
        bool own = contains(mine, e);
        if (i >= shownEntries && !own)
            continue;
        if (i > next)
            out += "      ...\n";
        next = i + 1;
        out += (own ? "* " : "  ") + right(std::to_string(i + 1), 5) + "  " +
               fitToColumns(e.name, nameColumns) + "  " + right(std::to_string(e.points), 10) +
               "  " + right(secondsText(e.micros), 12) + "  " + right(std::to_string(e.len), 6) +
               '\n';
    }
    if (std::any_of(mine.begin(), mine.end(), [&](const Entry &e) { return contains(list, e); }))
        out += "* = Ihr Eintrag aus dieser Runde\n";
    return out + missedNotes(list, mine);
}

std::string formatUnreadTable()
{
    return std::string(heading) + "  Die Liste konnte nicht gelesen werden.\n";
}

} // namespace highscore
