// Tests of the Highscore component on real files in temporary directories,
// one game at a time: the list and its order, points, names, the table, and
// files that are damaged, foreign, of another version or cannot be written.
// The file is checked with a decoder of its documented format.

#include "highscore/entry.h"
#include "highscore/format.h"
#include "highscore/support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether text is valid UTF-8 without control characters other than LF.
bool cleanUtf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f)
            return false;
        std::size_t length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : 4;
        if (c >= 0x80 && (c < 0xc2 || c > 0xf4))
            return false;
        if (i + length > text.size())
            return false;
        unsigned code = length == 1 ? c : c & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3f);
        }
        if (code >= 0x80 && code <= 0x9f)
            return false;
        i += length;
    }
    return true;
}

// The terminal columns of text made of the characters the table test uses:
// the emoji take two, every other character one.
std::size_t columns(const std::string &text)
{
    std::size_t count = 0;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        count += (u & 0xc0) == 0x80 ? 0 : u >= 0xf0 ? 2 : 1;
    }
    return count;
}

// A name of the longest length kept, of every byte value but 0.
std::string longestName()
{
    std::string name;
    for (std::size_t i = 0; name.size() < highscore::maxNameBytes; ++i)
        name += static_cast<char>(1 + i % 255);
    return name;
}

const std::vector<std::string> &awkwardNames()
{
    static const std::vector<std::string> names = {
        "Anna",
        "Anna Maria von Bergen",
        " leading and trailing ",
        "tab\there",
        "line\nend",
        "carriage\rreturn",
        "crlf\r\n",
        "back\\slash",
        "\\n is not a line end",
        "ends in backslash\\",
        "\\\\",
        "\\x41",
        "J\xc3\xbcrgen M\xc3\xbcller",
        "not utf-8 \xff\xfe\x80 bytes",
        "\xc3",
        "escape \x1b[31mred\x1b[0m",
        "del\x7f",
        "",
        "#not a comment",
        "highscores v1",
        longestName(),
    };
    return names;
}

} // namespace

TEST(awkwardNamesRoundTripByteForByte)
{
    Scratch s;
    const auto &names = awkwardNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        addHighscore(names[i].c_str(), 1.0 + static_cast<double>(i), 100);
    RoundOutput first = round(s.path);
    CHECK_EQ(first.err, std::string());

    std::string bytes = readFile(s.path);
    CHECK_EQ(joined(namesOf(s.path)), joined(names));
    CHECK(bytes.find("\tAnna\n") != std::string::npos);
    CHECK(bytes.find("\tAnna Maria von Bergen\n") != std::string::npos);
    CHECK(bytes.find("\tJ\xc3\xbcrgen M\xc3\xbcller\n") != std::string::npos);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            CHECK(!"a raw control byte in the file");
            break;
        }
    }

    // Loaded and saved again, elsewhere and in place: the same bytes.
    TempDir other;
    std::string copy = other / "highscores.txt";
    loadHighscores(s.path.c_str());
    saveHighscores(copy.c_str());
    clearHighscores();
    CHECK(readFile(copy) == bytes);
    RoundOutput again = round(s.path);
    CHECK_EQ(again.err, std::string());
    CHECK(readFile(s.path) == bytes);
}

TEST(missingFileIsAnEmptyListWithoutMessage)
{
    Scratch s;
    Capture err(2);
    Capture out(1);
    loadHighscores(s.path.c_str());
    showHighscores();
    clearHighscores();
    std::string shown = out.text();
    CHECK_EQ(err.text(), std::string());
    CHECK(shown.find("Highscores") != std::string::npos);
    CHECK(shown.find("Noch keine Eintraege") != std::string::npos);
    CHECK(!fs::exists(s.path));
}

TEST(addedEntryIsMergedWithTheStoredList)
{
    Scratch s;
    // Bob's line is in the file twice, and stays so: the list takes the
    // file's lines as they are.
    const std::string bob = entryLine(100, "9.000000", 10, "2020-01-02T00:00:00.000000Z", "Bob");
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice") +
                          bob + bob);
    unsigned points = addHighscore("Carol", 2.0, 10);
    CHECK_EQ(points, 3333u);
    RoundOutput r = round(s.path);
    CHECK_EQ(r.err, std::string());
    CHECK(r.out.find("Alice") != std::string::npos);
    CHECK(r.out.find("Carol") != std::string::npos);
    std::vector<std::string> expected = {"Carol", "Alice", "Bob", "Bob"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));

    // A second game, adding after the load, keeps all of them.
    loadHighscores(s.path.c_str());
    addHighscore("Dave", 1.0, 3);
    saveHighscores(s.path.c_str());
    clearHighscores();
    expected = {"Carol", "Dave", "Alice", "Bob", "Bob"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(orderIsPointsThenTimeThenAge)
{
    Scratch s;
    writeFile(s.path,
              std::string("highscores v1\n") +
                  entryLine(500, "2.000000", 10, "2020-01-01T00:00:00.000000Z", "slower") +
                  entryLine(500, "1.000000", 10, "2020-01-02T00:00:00.000000Z", "newer") +
                  entryLine(500, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "older") +
                  entryLine(900, "9.000000", 10, "2020-01-05T00:00:00.000000Z", "most points") +
                  entryLine(500, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "older twin") +
                  entryLine(5, "0.000000", 10, "2020-01-01T00:00:00.000000Z", "fewest"));
    RoundOutput r = round(s.path);
    CHECK_EQ(r.err, std::string());
    std::vector<std::string> expected = {"most points", "older",  "older twin",
                                         "newer",       "slower", "fewest"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));

    // A new entry with the same points and time as "older" comes after all the
    // stored ones that tie with it, because it is the youngest.
    CHECK_EQ(addHighscore("now", 1.0, 1), 500u);
    CHECK_EQ(addHighscore("first", 20.0, 105), 5000u);
    loadHighscores(s.path.c_str());
    saveHighscores(s.path.c_str());
    clearHighscores();
    expected = {"first", "most points", "older", "older twin", "newer", "now", "slower", "fewest"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(listKeepsTheBestEntriesOnly)
{
    Scratch s;
    std::vector<unsigned> all;
    for (unsigned i = 0; i < highscore::keptEntries + 50; ++i) {
        std::string name = "player " + std::to_string(i);
        // Scattered lengths, so the best are not simply the first or last.
        unsigned len = 3 + (i * 37) % 997;
        all.push_back(addHighscore(name.c_str(), 1.0, len));
    }
    CHECK_EQ(round(s.path).err, std::string());
    std::sort(all.rbegin(), all.rend());
    bool ok = false;
    std::vector<Line> lines = entriesOf(readFile(s.path), ok);
    CHECK(ok);
    CHECK_EQ(lines.size(), highscore::keptEntries);
    for (std::size_t i = 0; i < lines.size() && i < all.size(); ++i)
        CHECK_EQ(lines[i].points, static_cast<unsigned long long>(all[i]));

    // A better entry pushes the worst one out; a worse one is not kept.
    unsigned long long worst = lines.back().points;
    addHighscore("champion", 0.0, 1000);
    addHighscore("loser", 1e6, 3);
    CHECK_EQ(round(s.path).err, std::string());
    std::vector<std::string> names = namesOf(s.path);
    CHECK_EQ(names.size(), highscore::keptEntries);
    CHECK_EQ(names.front(), std::string("champion"));
    CHECK(!contains(names, "loser"));
    lines = entriesOf(readFile(s.path), ok);
    CHECK(lines.back().points >= worst);
}

TEST(corruptFileLoadsGoodEntriesAndKeepsABackup)
{
    Scratch s;
    std::string corrupt =
        std::string("highscores v1\n") +
        entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice") +
        "this is not an entry\n" +
        entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "bad \\q escape") +
        entryLine(800, "1.5", 10, "yesterday", "Mallory") + "\n" +
        entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "raw \x1b escape") +
        "99999999999\t1.000000\t10\t2020-01-01T00:00:00.000000Z\ttoo many points\n" +
        entryLine(700, "2.000000", 10, "2020-01-01T00:00:00.000000Z", "Bob") +
        std::string(600 * 1024, 'x') + "\n" + std::string("\xff\xfe\x00\x01 binary\n", 12) +
        "600\t3.000000\t10\t2020-01-01T00:00:00.000000Z\tCarl"; // no line end
    writeFile(s.path, corrupt);

    RoundOutput r = round(s.path);
    CHECK(r.out.find("Alice") != std::string::npos);
    CHECK(r.out.find("Bob") != std::string::npos);
    CHECK(r.out.find("Carl") != std::string::npos);
    CHECK(r.out.find("Mallory") == std::string::npos);
    CHECK_EQ(countLines(r.err), std::size_t{1});
    CHECK(r.err.find("highscores.txt.bak.1") != std::string::npos);
    REQUIRE(fs::exists(s.dir / "highscores.txt.bak.1"));
    CHECK(readFile(s.dir / "highscores.txt.bak.1") == corrupt);
    // Nothing else is left beside the list: no temporary file of the backup.
    CHECK_EQ(filesIn(s.dir.path),
             std::string("highscores.txt\nhighscores.txt.bak.1\nhighscores.txt.lck"));
    std::vector<std::string> expected = {"Alice", "Bob", "Carl"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));

    // A good file is rewritten without a backup.
    r = round(s.path);
    CHECK_EQ(r.err, std::string());
    CHECK(!fs::exists(s.dir / "highscores.txt.bak.2"));

    // A second corruption gets the next name and leaves the first backup alone.
    std::string second = readFile(s.path) + "garbage\tline\n";
    writeFile(s.path, second);
    writeFile(s.dir / "highscores.txt.bak.2", "someone else's file");
    r = round(s.path);
    CHECK(r.err.find("highscores.txt.bak.3") != std::string::npos);
    CHECK(readFile(s.dir / "highscores.txt.bak.1") == corrupt);
    CHECK_EQ(readFile(s.dir / "highscores.txt.bak.2"), std::string("someone else's file"));
    CHECK(readFile(s.dir / "highscores.txt.bak.3") == second);
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(theBackupNoteSaysWhyTheFileHadToBeKept)
{
    const std::string good = entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    struct Case {
        std::string lossy; // what makes the file lossy, after a good entry
        const char *why;   // what standard error says of the file
    };
    const Case cases[] = {
        {"not an entry\n", "highscores.txt has 1 unreadable line(s); the original is kept as "},
        {entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z",
                   std::string(highscore::maxNameBytes + 1, 'n')),
         "highscores.txt has 1 name(s) longer than 4096 bytes, now cut; the original is kept as "},
    };
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, "highscores v1\n" + good + c.lossy);
        RoundOutput r = round(s.path);
        if (!CHECK(r.err.find(c.why) != std::string::npos))
            std::cout << "    stderr: " << r.err;
    }
}

TEST(fileOfAnotherVersionIsLeftAsItIs)
{
    // Older or newer, however its version line is spelt.
    const std::string firstLines[] = {
        "highscores v2",        "highscores v1.1", "highscores v10000000000",
        "Highscores V2",        "highscores v0",   "\xef\xbb\xbfhighscores v3\r",
        "highscores v2\x1b[2J",
    };
    for (const std::string &first : firstLines) {
        Scratch s;
        std::string other = first + "\n{\"name\": \"Zoe\"}\n";
        writeFile(s.path, other);
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        bool ok = CHECK(readFile(s.path) == other);
        ok = CHECK_EQ(filesIn(s.dir.path), listAndLockFile) && ok;
        ok = CHECK_EQ(countLines(r.err), std::size_t{1}) && ok;
        ok = CHECK(r.err.find("another version") != std::string::npos) && ok;
        ok = CHECK(r.err.find("your entry is not stored") != std::string::npos) && ok;
        ok = CHECK(r.err.find('\x1b') == std::string::npos) && ok;
        // The table shows what the file holds: not this round's entry as kept.
        ok = CHECK(r.out.find("Anna") == std::string::npos) && ok;
        if (!ok)
            std::cout << "    first line: " << check::show(first) << "\n";
    }
}

// Plays the round of a game whose files can grow to at most limit bytes, in
// a child process so that the limit ends with it, and returns what it said.
RoundOutput roundWithFileSizeLimit(const std::string &path, rlim_t limit, const char *name)
{
    int err[2];
    if (::pipe(err) != 0)
        return {};
    pid_t game = spawn([&] {
        rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
        ::dup2(err[1], 2);
        quietGame(path, name, 1.0, 20);
    });
    ::close(err[1]);
    RoundOutput said;
    said.err = readAll(err[0]);
    exitedCleanly(game);
    return said;
}

TEST(failedSaveLeavesTheOldFileAndSaysSo)
{
    Scratch s;
    addHighscore("Anna", 1.0, 10);
    CHECK_EQ(round(s.path).err, std::string());
    std::string before = readFile(s.path);

    // The new file cannot be written: the disk is "full" after a few bytes.
    // Load says so, the save tries once more and says so again.
    RoundOutput r = roundWithFileSizeLimit(s.path, 20, "Bert");
    std::vector<std::string> said = splitLines(r.err);
    REQUIRE(said.size() == 2);
    for (const std::string &line : said) {
        CHECK(line.rfind("highscores: ", 0) == 0);
        CHECK(line.find("highscores.txt") != std::string::npos);
    }
    CHECK(said[0].find("not stored yet") != std::string::npos);
    CHECK(said[1].find("your entry is not stored") != std::string::npos);
    CHECK(readFile(s.path) == before);
    CHECK_EQ(filesIn(s.dir.path), listAndLockFile); // no temporary file left

    // The directory of the file does not exist.
    std::string nowhere = s.dir / "missing/highscores.txt";
    addHighscore("Dora", 1.0, 40);
    r = round(nowhere);
    CHECK_EQ(countLines(r.err), std::size_t{2});
    CHECK(!fs::exists(s.dir / "missing"));

    // The file is a directory: it cannot be read, so it is never replaced,
    // and the save does not say again what the load said.
    std::string folder = s.dir / "folder";
    fs::create_directories(folder + "/inside");
    addHighscore("Emil", 1.0, 50);
    {
        Capture err(2);
        loadHighscores(folder.c_str());
        std::string loadErr = err.text();
        CHECK_EQ(countLines(loadErr), std::size_t{1});
        CHECK(loadErr.find("folder") != std::string::npos);
    }
    {
        Capture err(2);
        saveHighscores(folder.c_str());
        CHECK_EQ(err.text(), std::string());
    }
    clearHighscores();
    CHECK(fs::is_directory(folder + "/inside"));
    CHECK(readFile(s.path) == before);
}

TEST(unreadableSpecialFileIsNotReplacedAndDoesNotHang)
{
    for (bool fifo : {true, false}) {
        Scratch s;
        if (fifo)
            REQUIRE(::mkfifo(s.path.c_str(), 0600) == 0);
        else
            fs::create_directory(s.path);
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        // Cannot read, so the entry is not stored.
        bool ok = CHECK_EQ(countLines(r.err), std::size_t{1});
        ok = CHECK(r.err.find("cannot read " + s.path + ": not a regular file") !=
                   std::string::npos) &&
             ok;
        ok = CHECK(r.err.find("your entry is not stored") != std::string::npos) && ok;
        struct stat st {};
        ok = CHECK(::lstat(s.path.c_str(), &st) == 0 &&
                   (fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode))) &&
             ok;
        if (!ok)
            std::cout << "    " << (fifo ? "a FIFO" : "a directory") << "\n    said: " << r.err;
    }
}

TEST(aLinkToWhatIsNoRegularFileIsNotFollowed)
{
    // The player's own link at the list's name leads to a FIFO, a directory
    // or /dev/null: the game says so, stores nothing and makes nothing
    // beside the target (for /dev/null that would be /dev/null.lck).
    TempDir places;
    REQUIRE(::mkfifo((places / "fifo").c_str(), 0600) == 0);
    fs::create_directory(places / "folder");
    const bool devLockWasThere = fs::exists("/dev/null.lck");
    for (const std::string &target :
         {places / "fifo", places / "folder", std::string("/dev/null")}) {
        Scratch s;
        fs::create_symlink(target, s.path);
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        bool madeBeside =
            fs::exists(target + ".lck") && (target != "/dev/null" || !devLockWasThere);
        if (madeBeside && target == "/dev/null")
            fs::remove("/dev/null.lck");
        bool ok = CHECK(r.err.find("which is not a regular file; it is not followed") !=
                        std::string::npos);
        ok = CHECK(r.err.find("your entry is not stored") != std::string::npos) && ok;
        ok = CHECK(!madeBeside) && ok;
        ok = CHECK_EQ(filesIn(s.dir.path), std::string("highscores.txt")) && ok;
        if (!ok)
            std::cout << "    target: " << target << "\n    said: " << r.err;
    }
    CHECK(fs::is_empty(places / "folder"));
}

TEST(aSpecialFileInAFolderReachedByALinkIsNotCalledALink)
{
    // The player's own link leads to the list's folder, where a FIFO or a
    // directory is at the list's name: the game tells what is at the name,
    // which is no link, and stores nothing.
    for (bool fifo : {true, false}) {
        Scratch s;
        fs::create_directory(s.dir / "real");
        const std::string there = s.dir / "real/highscores.txt";
        if (fifo)
            REQUIRE(::mkfifo(there.c_str(), 0600) == 0);
        else
            fs::create_directory(there);
        fs::create_symlink("real", s.dir / "via");
        const std::string path = s.dir / "via/highscores.txt";
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(path);
        bool ok =
            CHECK(r.err.find("cannot read " + path + ": not a regular file") != std::string::npos);
        ok = CHECK(r.err.find("symbolic link") == std::string::npos) && ok;
        ok = CHECK(r.err.find("your entry is not stored") != std::string::npos) && ok;
        if (!ok)
            std::cout << "    " << (fifo ? "a FIFO" : "a directory") << "\n    said: " << r.err;
    }
}

TEST(shownTableIsCleanAlignedAndMarksThisRound)
{
    Scratch s;
    std::string umlauts;
    for (int i = 0; i < 40; ++i)
        umlauts += "\xc3\xa4";
    std::string euros;
    for (int i = 0; i < 30; ++i)
        euros += "\xe2\x82\xac";
    std::string faces;
    for (int i = 0; i < 30; ++i)
        faces += "\xf0\x9f\x98\x80";
    std::vector<std::string> names = {
        "\x1b[2J\x1b[31mred",
        "bell\a",
        "tab\tname",
        "new\nline",
        "csi \xc2\x9b"
        "31m",
        "raw csi \x9b"
        "31m",
        umlauts,
        euros,
        faces,
        "Zo\xc3\xab",
        "cut \xe2\x82 character",
        "\xe2\x80\xae"
        "reversed",
    };
    std::string stored = "highscores v1\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string escaped;
        for (char c : names[i]) {
            auto u = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            escaped += u < 0x20 || u == 0x7f ? std::string(hex) : std::string(1, c);
        }
        stored += entryLine(static_cast<unsigned>(1000 - i), "1.000000", 10,
                            "2020-01-01T00:00:00.000000Z", escaped);
    }
    writeFile(s.path, stored);
    addHighscore("mine", 100.0, 10); // 99 points: below the ten shown
    RoundOutput r = round(s.path);
    CHECK_EQ(r.err, std::string());
    CHECK(cleanUtf8(r.out));
    CHECK(r.out.find('\x1b') == std::string::npos);
    std::vector<std::string> lines = splitLines(r.out);
    REQUIRE(lines.size() >= 3);
    CHECK_EQ(lines[0], std::string("Highscores"));
    for (const char *label : {"Platz", "Name", "Punkte", "Sekunden", "Zahlen"})
        CHECK(lines[1].find(label) != std::string::npos);
    // The cut names: the column keeps whole characters and ends in "...".
    std::string cutUmlauts;
    for (int i = 0; i < 21; ++i)
        cutUmlauts += "\xc3\xa4";
    CHECK(r.out.find(cutUmlauts + "...") != std::string::npos);
    CHECK(r.out.find(cutUmlauts + "\xc3\xa4") == std::string::npos);
    CHECK(r.out.find("Zo\xc3\xab") != std::string::npos);
    // Every row has the same width on a terminal.
    std::size_t rows = 0;
    for (const std::string &line : lines) {
        if (line.find("1.000000") == std::string::npos &&
            line.find("100.000000") == std::string::npos)
            continue;
        ++rows;
        CHECK_EQ(columns(line), columns(lines[1]));
    }
    CHECK_EQ(rows, std::size_t{11}); // ten best and this round's entry
    // This round's entry is marked and shown below the ten, after a gap.
    bool marked = false;
    for (const std::string &line : lines)
        if (line.find("mine") != std::string::npos)
            marked = line.rfind("*", 0) == 0 && line.find(" 13 ") != std::string::npos;
    CHECK(marked);
    CHECK(r.out.find("...\n") != std::string::npos);
}

TEST(pointsGrowWithLengthAndSpeedAndStayInRange)
{
    const double times[] = {0.0, 0.001, 0.1, 0.5, 1.0, 2.5, 10.0, 100.0, 1e4, 1e6, 1e9, 1e12};
    const unsigned lengths[] = {0, 1, 3, 4, 10, 100, 999, 1000, 1000000, 4000000000u};
    for (unsigned len : lengths) {
        unsigned previous = std::numeric_limits<unsigned>::max();
        for (double t : times) {
            unsigned points = addHighscore("p", t, len);
            CHECK(points <= previous);
            CHECK(points <= 1000000000u);
            previous = points;
        }
    }
    for (double t : times) {
        unsigned previous = 0;
        for (unsigned len : lengths) {
            unsigned points = addHighscore("p", t, len);
            CHECK(points >= previous);
            previous = points;
        }
    }
    CHECK(addHighscore("p", 1.0, 1000) > addHighscore("p", 1.0, 3));
    CHECK(addHighscore("p", 1.0, 100) > addHighscore("p", 2.0, 100));
    CHECK_EQ(addHighscore("p", 0.0, 1000), 1000000u);
    CHECK_EQ(addHighscore("p", 1.0, 10), 5000u);
    CHECK_EQ(addHighscore("p", 3.0, 3), 750u);
    CHECK_EQ(addHighscore("p", 0.0, 0), 0u);
    CHECK_EQ(addHighscore("p", 0.0, 4000000000u), 1000000000u);
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    CHECK_EQ(addHighscore("p", nan, 1000), addHighscore("p", 1e9, 1000));
    CHECK_EQ(addHighscore("p", inf, 1000), addHighscore("p", 1e9, 1000));
    CHECK_EQ(addHighscore("p", -1.0, 1000), 1000000u);
    CHECK_EQ(addHighscore("p", -inf, 1000), 1000000u);
    clearHighscores();

    // The odd times are stored as sane numbers.
    Scratch s;
    addHighscore("nan", nan, 10);
    addHighscore("negative", -5.0, 10);
    addHighscore(nullptr, 1.0, 10);
    CHECK_EQ(round(s.path).err, std::string());
    bool ok = false;
    std::vector<Line> lines = entriesOf(readFile(s.path), ok);
    REQUIRE(ok && lines.size() == 3);
    CHECK_EQ(lines[0].name, std::string("negative"));
    CHECK_EQ(lines[0].seconds, std::string("0.000000"));
    CHECK_EQ(lines[1].name, std::string());
    CHECK_EQ(lines[2].name, std::string("nan"));
    CHECK_EQ(lines[2].seconds, std::string("1000000000.000000"));
}

TEST(overlongNameIsCutBeforeAWholeCharacter)
{
    Scratch s;
    std::string name = "x";
    while (name.size() < 200 * 1024)
        name += "\xc3\xa4";
    addHighscore(name.c_str(), 1.0, 10);
    CHECK_EQ(round(s.path).err, std::string());
    std::vector<std::string> names = namesOf(s.path);
    REQUIRE(names.size() == 1);
    CHECK_EQ(names[0].size(), highscore::maxNameBytes - 1);
    CHECK(name.compare(0, names[0].size(), names[0]) == 0);
}

TEST(callsInUnexpectedOrderAreSensible)
{
    Scratch s;
    std::string alias = "./" + fs::relative(s.path).string();
    {
        Capture out(1);
        Capture err(2);
        showHighscores(); // without load
        clearHighscores();
        clearHighscores(); // twice
        saveHighscores(nullptr);
        loadHighscores(nullptr);
        CHECK_EQ(err.text(), std::string());
    }
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
    // Saving without loading keeps the stored entries.
    addHighscore("Bert", 1.0, 10);
    saveHighscores(s.path.c_str());
    std::vector<std::string> expected = {"Bert", "Alice"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
    // Saving again, and loading twice under two names of the same file, doubles
    // nothing and does not wait for itself.
    saveHighscores(s.path.c_str());
    loadHighscores(s.path.c_str());
    loadHighscores(alias.c_str());
    loadHighscores(s.path.c_str());
    saveHighscores(alias.c_str());
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
    clearHighscores();
    // The lock is free again: a forked game can take it at once.
    loadHighscores(s.path.c_str());
    clearHighscores();
    CHECK(exitedCleanly(spawn([&] { quietGame(s.path, "Child", 1.0, 10); })));
    expected = {"Bert", "Child", "Alice"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(aSecondListIsSavedThoughTheFirstNeededNoWrite)
{
    // The first list holds exactly what the component holds, so its load
    // writes nothing; that says nothing about a second, missing list.
    Scratch s;
    std::string other = s.dir / "other.txt";
    writeFile(s.path, "highscores v1\n");
    Capture err(2);
    loadHighscores(s.path.c_str());
    loadHighscores(other.c_str());
    saveHighscores(other.c_str());
    clearHighscores();
    CHECK_EQ(readFile(other), std::string("highscores v1\n"));
    CHECK_EQ(err.text(), std::string());
}

TEST(hugeHostileFileCostsBoundedWork)
{
    Scratch s;
    std::string hostile = "highscores v1\n";
    for (int i = 0; i < 20000; ++i)
        hostile += entryLine(static_cast<unsigned>(i), "1.000000", 10,
                             "2020-01-01T00:00:00.000000Z", "n" + std::to_string(i));
    hostile += std::string(3 * 1024 * 1024, '\\') + "\n"; // one line of 3 MiB
    writeFile(s.path, hostile);
    RoundOutput r = round(s.path);
    CHECK_EQ(countLines(r.err), std::size_t{1});
    CHECK(readFile(s.dir / "highscores.txt.bak.1") == hostile);
    std::vector<std::string> names = namesOf(s.path);
    CHECK_EQ(names.size(), highscore::keptEntries);
    CHECK_EQ(names.front(), std::string("n19999"));
    CHECK_EQ(names.back(), "n" + std::to_string(20000 - highscore::keptEntries));
}

TEST(savingALoadedFileAgainGivesTheSameBytes)
{
    // Files made of valid lines, damaged lines and random bytes, from a fixed
    // seed: whatever the first save makes of them, a second round trip keeps.
    TempDir dir;
    unsigned seed = 12345;
    auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    const std::vector<std::string> pieces = {
        "highscores v1\n",
        entryLine(5, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Anna"),
        entryLine(5, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Anna"),
        entryLine(7, "0.5", 3, "2021-01-01T00:00:00.000000Z", "B\\x41\\X\\t"),
        entryLine(7, "000.500000", 3, "2021-01-01T00:00:00.000000Z", "\\x1B\\\\\\r\\n"),
        "007\t2\t0003\t2021-01-01T00:00:00.000000Z\t\xff\xfe\n",
        "1\t1.1234567\t1\t2021-01-01T00:00:00.000000Z\tseven digits\n",
        "\t\t\t\t\n",
        "\n",
        "\r\n",
        "\\",
        "\t",
    };
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (unsigned n = next(12); n > 0; --n) {
            std::string piece = pieces[next(static_cast<unsigned>(pieces.size()))];
            if (next(4) == 0 && !piece.empty())
                piece[next(static_cast<unsigned>(piece.size()))] = static_cast<char>(next(256));
            bytes += piece;
        }
        std::string input = dir / "input";
        std::string first = dir / "first";
        std::string second = dir / "second";
        writeFile(input, bytes);
        fs::remove(first);
        fs::remove(second);
        {
            Capture ignored(2); // the load keeps a damaged input in a backup
            loadHighscores(input.c_str());
            saveHighscores(first.c_str());
            clearHighscores();
        }
        Capture err(2);
        loadHighscores(first.c_str());
        saveHighscores(second.c_str());
        clearHighscores();
        CHECK_EQ(err.text(), std::string());
        std::string once = readFile(first);
        if (!CHECK(once == readFile(second)))
            break;
        bool ok = false;
        entriesOf(once, ok);
        CHECK(ok);
    }
}

TEST(lineCutByTheReadLimitIsNoEntry)
{
    // Filler lines too long to be entries bring the read limit into the
    // middle of an entry line; what stands before the limit would read as an
    // entry with a shorter name, and with the most points.
    Scratch s;
    std::string bytes = "highscores v1\n";
    std::string filler(highscore::maxLineBytes + 10, 'x');
    filler += '\n';
    const std::string head = "999999\t1.000000\t10\t2020-01-01T00:00:00.000000Z\t";
    std::uint64_t entryStart = highscore::maxFileBytes - head.size() - 1000;
    while (bytes.size() + filler.size() <= entryStart)
        bytes += filler;
    bytes += std::string(entryStart - bytes.size() - 1, 'y') + "\n";
    bytes += head + std::string(5000, 'N') + "\n";
    writeFile(s.path, bytes);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r = round(s.path);
    CHECK(r.err.find("too large") != std::string::npos);
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
    CHECK(r.out.find("NNN") == std::string::npos);
}

TEST(filesFromElsewhereKeepTheirEntries)
{
    // Edited on another system: CRLF line ends, a byte-order mark, blank
    // lines. Read as the same entries, without a backup or a word.
    Scratch s;
    std::string file = "\xef\xbb\xbfhighscores v1\r\n" +
                       entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice") +
                       "\r\n" +
                       entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Bob");
    for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2))
        if (file[at - 1] != '\r')
            file.insert(at, "\r");
    writeFile(s.path, file + "\r\n\r\n");
    addHighscore("Carl", 2.0, 1);
    RoundOutput r = round(s.path);
    CHECK_EQ(r.err, std::string());
    std::vector<std::string> expected = {"Alice", "Bob", "Carl"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
    CHECK_EQ(filesIn(s.dir.path), listAndLockFile);
}

TEST(theSameBytesAreNeverBackedUpTwice)
{
    Scratch s;
    std::string corrupt = "highscores v1\nnot an entry\n" +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    for (int game = 0; game < 3; ++game) {
        writeFile(s.path, corrupt); // the same damage again
        addHighscore(("player " + std::to_string(game)).c_str(), 1.0, 10);
        RoundOutput r = round(s.path);
        CHECK(r.err.find(game == 0 ? "kept as" : "already kept as") != std::string::npos);
        CHECK(r.err.find("highscores.txt.bak.1") != std::string::npos);
    }
    CHECK(readFile(s.dir / "highscores.txt.bak.1") == corrupt);
    CHECK(!fs::exists(s.dir / "highscores.txt.bak.2"));

    // Other damage gets a backup of its own, which is then the newest: the
    // same damage again is found there.
    std::string other = corrupt + "more damage\n";
    for (const char *said : {"kept as", "already kept as"}) {
        writeFile(s.path, other);
        RoundOutput r = round(s.path);
        CHECK(r.err.find(std::string(said) + " " + s.dir / "highscores.txt.bak.2") !=
              std::string::npos);
        CHECK_EQ(filesIn(s.dir.path), std::string("highscores.txt\nhighscores.txt.bak.1\n"
                                                  "highscores.txt.bak.2\nhighscores.txt.lck"));
    }
}

TEST(entriesReachAListReplacedBetweenLoadAndSave)
{
    // Between the load and the save another tool replaces, rewrites or
    // removes the list. The save puts this game's entry into whatever list
    // is there now, and brings back nothing that the tool took out.
    const std::string tools = entryLine(700, "1.000000", 10, "2021-01-01T00:00:00.000000Z", "Tool");
    struct Case {
        const char *what;
        void (*act)(const std::string &path, const std::string &tools);
        std::string names; // in the file after the save
    };
    const Case cases[] = {
        {"removed", [](const std::string &path, const std::string &) { fs::remove(path); }, "Anna"},
        {"replaced by a rename",
         [](const std::string &path, const std::string &tools) {
             writeFile(path + ".new", "highscores v1\n" + tools);
             fs::rename(path + ".new", path);
         },
         "Anna\nTool"},
        {"rewritten in place",
         [](const std::string &path, const std::string &tools) {
             writeFile(path, "highscores v1\n" + tools);
         },
         "Anna\nTool"},
        {"rewritten in place to the same size",
         [](const std::string &path, const std::string &) {
             // As another tool would, later than the component's own write,
             // however coarse the clock of the file system.
             struct stat before {};
             ::stat(path.c_str(), &before);
             std::string bytes = readFile(path);
             bytes.replace(bytes.find("Alice"), 5, "Carol");
             writeFile(path, bytes);
             timespec times[2] = {before.st_atim, before.st_mtim};
             times[1].tv_sec += 1;
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         "Anna\nCarol"},
        {"emptied in place",
         [](const std::string &path, const std::string &) { writeFile(path, "highscores v1\n"); },
         "Anna"},
    };
    // The entry is added before the load, which stores it, or only after
    // it, when the load found nothing to write and the save has to store it.
    for (bool beforeLoad : {true, false}) {
        for (const Case &c : cases) {
            Scratch s;
            writeFile(s.path,
                      std::string("highscores v1\n") +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
            if (beforeLoad)
                addHighscore("Anna", 1.0, 1000);
            Capture err(2);
            {
                Capture out(1);
                loadHighscores(s.path.c_str());
                showHighscores();
            }
            if (!beforeLoad)
                addHighscore("Anna", 1.0, 1000);
            c.act(s.path, tools);
            saveHighscores(s.path.c_str());
            clearHighscores();
            bool ok = CHECK_EQ(joined(namesOf(s.path)), c.names);
            ok = CHECK_EQ(err.text(), std::string()) && ok;
            if (!ok)
                std::cout << "    case: " << c.what
                          << (beforeLoad ? "" : ", entry added after the load") << "\n";
        }
    }
}

TEST(theNewestBackupIsTheLastOneMadeWhateverTheClock)
{
    // A backup dated far ahead (a clock that was wrong once): the next
    // backup is still the newest, and the same damage again is found in it.
    Scratch s;
    std::string earlier = s.dir / "highscores.txt.bak.1";
    writeFile(earlier, "highscores v1\nold damage\n");
    timespec future[2] = {{4102444800, 0}, {4102444800, 0}}; // 2100-01-01
    REQUIRE(::utimensat(AT_FDCWD, earlier.c_str(), future, 0) == 0);
    std::string corrupt = "highscores v1\nnew damage\n";
    for (const char *said : {" kept as ", " already kept as "}) {
        writeFile(s.path, corrupt);
        RoundOutput r = round(s.path);
        CHECK(r.err.find(said + s.dir / "highscores.txt.bak.2") != std::string::npos);
    }
    CHECK(!fs::exists(s.dir / "highscores.txt.bak.3"));
}

TEST(manyBackupsNeverStopASave)
{
    // Names an earlier build left: the game replaces the oldest of those it
    // looks at, the first, and makes no more.
    Scratch s;
    for (int n = 1; n <= 9999; ++n)
        writeFile(s.dir / ("highscores.txt.bak." + std::to_string(n)), std::to_string(n));
    std::string corrupt = "highscores v1\nnot an entry\n";
    writeFile(s.path, corrupt);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r = round(s.path);
    std::size_t at = r.err.find("highscores.txt.bak.");
    REQUIRE(r.err.find("kept as") != std::string::npos && at != std::string::npos);
    std::string backup = r.err.substr(at, r.err.find('\n', at) - at);
    CHECK(readFile(s.dir / backup) == corrupt);
    CHECK(std::stoul(backup.substr(backup.rfind('.') + 1)) <= 10);
    CHECK(!fs::exists(s.dir / "highscores.txt.bak.10000"));
    CHECK_EQ(std::distance(fs::directory_iterator(s.dir.path), fs::directory_iterator()), 10001);
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
}

// The backups of the list in dir: name to bytes, for regular files only.
std::map<std::string, std::string> backupsIn(const fs::path &dir)
{
    std::map<std::string, std::string> backups;
    for (const auto &item : fs::directory_iterator(dir)) {
        std::string name = item.path().filename().string();
        if (name.rfind("highscores.txt.bak.", 0) == 0 && fs::is_regular_file(item.symlink_status()))
            backups[name] = readFile(item.path());
    }
    return backups;
}

TEST(aPlayerKeepsTenBackupsWhereverAmongTheNamesTheyAre)
{
    // Ten backups of the player's at .bak.11 to .20 (made while others'
    // files held the first names, since removed), and .bak.1 to .10 free:
    // every new backup replaces the oldest, so there are never more than ten.
    Scratch s;
    for (int n = 11; n <= 20; ++n)
        writeFile(s.dir / ("highscores.txt.bak." + std::to_string(n)), "old " + std::to_string(n));
    for (int game = 0; game < 3; ++game) {
        writeFile(s.path, "highscores v1\nbad line " + std::to_string(game) + "\n");
        RoundOutput r = round(s.path);
        CHECK(r.err.find("; the original is kept as") != std::string::npos);
        CHECK_EQ(backupsIn(s.dir.path).size(), std::size_t{10});
    }
    CHECK(!fs::exists(s.dir / "highscores.txt.bak.1"));
}

TEST(backupsAreBoundedAndTheirNamesNeverRunOut)
{
    // A name at the top of the number range, and names that are not the
    // game's to replace (a link, a directory), are planted first. Then many
    // games each find a new bad line: every one stores its entry, and the ten
    // newest backups are kept.
    Scratch s;
    writeFile(s.dir / "highscores.txt.bak.999999999999999999", "");
    fs::create_symlink("elsewhere", s.dir / "highscores.txt.bak.3");
    fs::create_directory(s.dir / "highscores.txt.bak.5");
    for (int game = 0; game < 120; ++game) {
        writeFile(s.path, "highscores v1\nbad line " + std::to_string(game) + "\n");
        std::string name = "player " + std::to_string(game);
        addHighscore(name.c_str(), 1.0, 10);
        RoundOutput r = round(s.path);
        bool ok = CHECK(r.err.find("; the original is kept as") != std::string::npos);
        ok = CHECK(r.err.find("not stored") == std::string::npos) && ok;
        ok = CHECK_EQ(joined(namesOf(s.path)), name) && ok;
        if (!ok) {
            std::cout << "    game " << game << ": " << r.err;
            break;
        }
    }
    std::map<std::string, std::string> backups = backupsIn(s.dir.path);
    CHECK_EQ(backups.size(), std::size_t{11});
    CHECK_EQ(backups["highscores.txt.bak.999999999999999999"], std::string());
    CHECK(fs::is_symlink(s.dir / "highscores.txt.bak.3"));
    CHECK(fs::is_directory(s.dir / "highscores.txt.bak.5"));
    // The ten kept are the ten newest.
    for (int game = 110; game < 120; ++game) {
        std::string bytes = "highscores v1\nbad line " + std::to_string(game) + "\n";
        int copies = 0;
        for (const auto &backup : backups)
            copies += backup.second == bytes;
        if (!CHECK_EQ(copies, 1))
            std::cout << "    game " << game << "\n";
    }
}

TEST(backupOfAHugeListHoldsNoMoreThanARead)
{
    // A sparse list of 3 GiB: the backup keeps what was read of it, no more.
    Scratch s;
    writeFile(s.path, "highscores v1\nnot an entry\n");
    fs::resize_file(s.path, 3ULL << 30);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r = round(s.path);
    CHECK(r.err.find("too large") != std::string::npos);
    REQUIRE(fs::exists(s.dir / "highscores.txt.bak.1"));
    CHECK_EQ(fs::file_size(s.dir / "highscores.txt.bak.1"), highscore::maxFileBytes + 1);
    CHECK_EQ(readFile(s.dir / "highscores.txt.bak.1").substr(0, 27),
             std::string("highscores v1\nnot an entry\n"));
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
}

TEST(aChainOfThePlayersLinksLeadsToTheList)
{
    // Two links, each relative to its own folder, lead to the list: it is
    // replaced where it lives, and the links stay. Links that lead round in
    // a circle are reported, and nothing is made.
    Scratch s;
    fs::create_directories(s.dir / "b");
    fs::create_directories(s.dir / "c");
    std::string list = s.dir / "c/list.txt";
    writeFile(list, std::string("highscores v1\n") +
                        entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
    fs::create_symlink("b/link", s.path);
    fs::create_symlink("../c/list.txt", s.dir / "b/link");
    addHighscore("Anna", 1.0, 10);
    CHECK_EQ(round(s.path).err, std::string());
    std::vector<std::string> expected = {"Anna", "Alice"};
    CHECK_EQ(joined(namesOf(list)), joined(expected));
    CHECK(fs::is_symlink(s.path) && fs::is_symlink(s.dir / "b/link"));
    CHECK_EQ(filesIn(s.dir / "c"), std::string("list.txt\nlist.txt.lck"));

    std::string circle = s.dir / "circle";
    fs::create_symlink("round", circle);
    fs::create_symlink("circle", s.dir / "round");
    addHighscore("Bert", 1.0, 10);
    RoundOutput r = round(circle);
    CHECK_EQ(countLines(r.err), std::size_t{1});
    CHECK(r.err.find("cannot follow") != std::string::npos);
    CHECK(r.err.find("your entry is not stored") != std::string::npos);
    CHECK_EQ(filesIn(s.dir.path), std::string("b\nc\ncircle\nhighscores.txt\nround"));
}

TEST(aFileOfExactlyTheSizeLimitIsReadWhole)
{
    // Blank lines fill the list up to the limit: read whole, the list needs
    // no backup; one byte more is too large, and the backup holds what was read.
    const std::string alice =
        "highscores v1\n" + entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    for (std::uint64_t size : {highscore::maxFileBytes, highscore::maxFileBytes + 1}) {
        Scratch s;
        std::string bytes = alice;
        const std::string blank = std::string(1023, ' ') + "\n";
        while (bytes.size() + blank.size() <= size)
            bytes += blank;
        bytes += std::string(size - bytes.size() - 1, ' ') + "\n";
        writeFile(s.path, bytes);
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        bool whole = size == highscore::maxFileBytes;
        bool ok = CHECK_EQ(r.err.find("too large") != std::string::npos, !whole);
        ok = CHECK_EQ(fs::exists(s.dir / "highscores.txt.bak.1"), !whole) && ok;
        if (!whole)
            ok = CHECK_EQ(fs::file_size(s.dir / "highscores.txt.bak.1"), size) && ok;
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna\nAlice")) && ok;
        if (!ok)
            std::cout << "    size: " << size << "\n" << r.err;
    }
}

TEST(anEntryIsDatedWithTheClockInUtc)
{
    // The local time zone is five hours east of UTC: the date is still UTC.
    using namespace std::chrono;
    const char *zone = std::getenv("TZ");
    std::string savedZone = zone ? zone : "";
    ::setenv("TZ", "XYZ-5", 1);
    ::tzset();
    Scratch s;
    auto now = [] {
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    long long before = now();
    addHighscore("Anna", 1.0, 10);
    long long after = now();
    CHECK_EQ(round(s.path).err, std::string());
    if (zone)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    bool ok = false;
    std::vector<Line> lines = entriesOf(readFile(s.path), ok);
    REQUIRE(ok && lines.size() == 1);
    std::tm utc{};
    unsigned micros = 0;
    const std::string &date = lines[0].date;
    REQUIRE(std::sscanf(date.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6uZ", &utc.tm_year, &utc.tm_mon,
                        &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &micros) == 7);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    long long stamped = static_cast<long long>(::timegm(&utc)) * 1000000 + micros;
    if (!CHECK(before <= stamped && stamped <= after))
        std::cout << "    dated " << date << ", " << stamped - before << " us after the start\n";
}

CHECK_MAIN
