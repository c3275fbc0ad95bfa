// Laying out the highscore table.

#include "highscore/table.h"

#include "highscore/columns.h"

#include <algorithm>
#include <cstdio>

namespace highscore {

std::string formatTable(const std::vector<Entry> &list, const std::vector<Entry> &mine)
{
    std::string out = "Highscores\n";
    if (list.empty())
        return out + "  Noch keine Eintraege.\n";

    char line[128];
    std::snprintf(line, sizeof line, "  %5s  %-*s  %10s  %12s  %6s\n", "Platz",
                  static_cast<int>(nameColumns), "Name", "Punkte", "Sekunden", "Zahlen");
    out += line;
    bool marked = false;
    std::size_t next = 0; // the rank after the last row shown
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry &e = list[i];
        bool own = std::find(mine.begin(), mine.end(), e) != mine.end();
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
    return out;
}

} // namespace highscore
