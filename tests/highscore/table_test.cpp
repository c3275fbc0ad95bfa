// The highscore table as a pure function of the list: its exact layout.

#include "check.h"
#include "highscore/table.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace highscore;

namespace {

Entry entry(unsigned points, const std::string &name)
{
    return {points, 1500000, 10, "2020-01-01T00:00:00.000000Z", name};
}

} // namespace

TEST(emptyListShowsANote)
{
    CHECK_EQ(formatTable({}, {}), std::string("Highscores\n  Noch keine Eintraege.\n"));
}

TEST(tableShowsTheBestAndThisRoundsEntryBelowThem)
{
    std::vector<Entry> list;
    for (unsigned i = 0; i < 12; ++i)
        list.push_back(entry(1000 - i, "player " + std::to_string(i + 1)));
    std::string table = formatTable(list, {list[11]});
    std::string expected = "Highscores\n"
                           "  Platz  Name                          Punkte      Sekunden  Zahlen\n";
    for (unsigned i = 0; i < 10; ++i) {
        char row[128];
        std::snprintf(row, sizeof row, "  %5u  %-24s  %10u      1.500000      10\n", i + 1,
                      ("player " + std::to_string(i + 1)).c_str(), 1000 - i);
        expected += row;
    }
    expected += "      ...\n"
                "*    12  player 12                        989      1.500000      10\n"
                "* = Ihr Eintrag aus dieser Runde\n";
    CHECK_EQ(table, expected);

    // Among the best, this round's entry is marked where it stands.
    std::string top = formatTable({list[0], list[1]}, {list[0]});
    CHECK(top.find("\n*     1  player 1 ") != std::string::npos);
    CHECK(top.find("\n      2  player 2 ") != std::string::npos);
    CHECK(top.find("* = Ihr Eintrag") != std::string::npos);
    // Without an entry of this round there is neither mark nor note.
    CHECK(formatTable({list[0]}, {}).find('*') == std::string::npos);
}

TEST(anEntryThatMissedTheKeptBestIsToldBelowTheTable)
{
    // A full list, and this round's entry below all of it: the table has no
    // row and no mark for it, only the line that says it missed the list.
    std::vector<Entry> list;
    for (unsigned i = 0; i < keptEntries; ++i)
        list.push_back(entry(5000 - i, "player " + std::to_string(i + 1)));
    const Entry missed = entry(12, "late");
    const std::string note = "Ihr Eintrag mit 12 Punkten ist nicht unter den besten " +
                             std::to_string(keptEntries) + ".\n";
    std::string table = formatTable(list, {missed});
    CHECK_EQ(table.substr(table.size() - std::min(table.size(), note.size())), note);
    CHECK(table.find('*') == std::string::npos);
    // One of this round's entries kept, one missed: the mark, then the line.
    std::string both = formatTable(list, {list[0], missed});
    CHECK_EQ(both.substr(both.find("* = ")), "* = Ihr Eintrag aus dieser Runde\n" + note);
    // Every entry kept: no such line.
    CHECK(formatTable(list, {list.back()}).find("nicht unter") == std::string::npos);
}

CHECK_MAIN
