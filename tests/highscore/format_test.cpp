// The highscore file's format as a pure function: tables of files in bytes
// and what they hold, and entries written and read back.

#include "check.h"
#include "highscore/format.h"
#include "highscore/support.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace highscore;

// This program counts the bytes that operator new hands out, so that a case
// can tell how much memory parsing holds at its peak. Each block carries its
// size in front of it.
namespace {

std::size_t heapNow = 0;
std::size_t heapPeak = 0;
constexpr std::size_t header = alignof(std::max_align_t);

// A block of size bytes, counted; null when there is no memory.
void *counted(std::size_t size) noexcept
{
    void *block = std::malloc(size + header);
    if (block == nullptr)
        return nullptr;
    *static_cast<std::size_t *>(block) = size;
    heapNow += size;
    heapPeak = std::max(heapPeak, heapNow);
    return static_cast<char *>(block) + header;
}

void *countedOrThrow(std::size_t size)
{
    if (void *data = counted(size))
        return data;
    throw std::bad_alloc();
}

void uncounted(void *data) noexcept
{
    if (data == nullptr)
        return;
    void *block = static_cast<char *>(data) - header;
    heapNow -= *static_cast<std::size_t *>(block);
    std::free(block);
}

} // namespace

// Every form of new and delete that takes no alignment goes through them.
void *operator new(std::size_t size)
{
    return countedOrThrow(size);
}
void *operator new[](std::size_t size)
{
    return countedOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return counted(size);
}
void operator delete(void *data) noexcept
{
    uncounted(data);
}
void operator delete[](void *data) noexcept
{
    uncounted(data);
}
void operator delete(void *data, std::size_t) noexcept
{
    uncounted(data);
}
void operator delete[](void *data, std::size_t) noexcept
{
    uncounted(data);
}
void operator delete(void *data, const std::nothrow_t &) noexcept
{
    uncounted(data);
}
void operator delete[](void *data, const std::nothrow_t &) noexcept
{
    uncounted(data);
}

namespace {

const std::string date = "2020-01-01T00:00:00.000000Z";

std::string line(unsigned points, const std::string &name, const std::string &end = "\n")
{
    return std::to_string(points) + "\t1.000000\t10\t" + date + "\t" + name + end;
}

} // namespace

TEST(filesReadAsTheEntriesTheyHold)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::string names; // ranked, comma-separated
        std::size_t badLines;
        std::string otherVersion;
    };
    const std::string v1 = "highscores v1\n";
    const Case cases[] = {
        {"plain", v1 + line(5, "a") + line(9, "b"), "b,a", 0, ""},
        {"no version line", line(5, "a"), "a", 0, ""},
        {"empty file", "", "", 0, ""},
        {"last line without line end", v1 + line(5, "a", ""), "a", 0, ""},
        {"CRLF line ends", "highscores v1\r\n" + line(5, "a", "\r\n") + line(9, "b", "\r"), "b,a",
         0, ""},
        {"byte-order mark", "\xef\xbb\xbf" + v1 + line(5, "a"), "a", 0, ""},
        {"byte-order mark before an entry", "\xef\xbb\xbf" + line(5, "a"), "a", 0, ""},
        {"blank lines", "\n \n" + v1 + "\n\t\n" + line(5, "a") + "\r\n\n", "a", 0, ""},
        {"a mark after the start is damage", v1 + "\xef\xbb\xbf" + line(5, "a"), "", 1, ""},
        {"a CR inside a line is damage", v1 + "5\t1.000000\t10\t" + date + "\ta\rb\n", "", 1, ""},
        {"damaged lines", v1 + "junk\n" + line(5, "a") + line(5, "bad \\q") + "1\t2\n", "a", 3, ""},
        {"newer version", "highscores v2\n" + line(5, "a") + "junk\n", "", 0, "highscores v2"},
        {"newer version, CRLF", "\xef\xbb\xbfhighscores v10\r\n", "", 0, "highscores v10"},
        {"version line not first", line(5, "a") + "highscores v2\n", "a", 1, ""},
    };
    for (const Case &c : cases) {
        Contents contents = parse(c.bytes);
        bool ok = CHECK_EQ(joined(namesOf(contents.entries), ","), c.names);
        ok = CHECK_EQ(contents.badLines, c.badLines) && ok;
        ok = CHECK_EQ(contents.otherVersion, c.otherVersion) && ok;
        ok = CHECK(!contents.cutShort) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

// A first line that names another version, however it is spelt, stops the
// reading; one that only looks damaged, or names this version in another
// spelling, is a bad line before the entries, as in any damaged file.
TEST(aFirstLineThatNamesAnotherVersionStopsTheReading)
{
    struct Case {
        std::string first;
        std::string otherVersion; // as a message quotes it; empty for this version
    };
    const Case others[] = {
        {"highscores v2", "highscores v2"},
        {"highscores v1.1", "highscores v1.1"},
        {"highscores v10000000000", "highscores v10000000000"},
        {"highscores v18446744073709551617", "highscores v18446744073709551617"},
        {"Highscores V2", "Highscores V2"},
        {"HIGHSCORES v1b", "HIGHSCORES v1b"},
        {"highscores v0", "highscores v0"},
        {"highscores \tv3 beta", "highscores ?v3 beta"},
        {"highscores v2\x1b]0;title\a", "highscores v2?]0;title?"},
        {"highscores v2 " + std::string(100, 'x'), "highscores v2 " + std::string(50, 'x') + "..."},
    };
    for (const Case &c : others) {
        Contents contents = parse(c.first + "\r\n" + line(5, "a") + "junk\n");
        bool ok = CHECK_EQ(contents.otherVersion, c.otherVersion);
        ok = CHECK_EQ(contents.entries.size(), std::size_t{0}) && ok;
        ok = CHECK_EQ(contents.badLines, std::size_t{0}) && ok;
        ok = CHECK(!contents.lossy()) && ok;
        if (!ok)
            std::cout << "    first line: " << check::show(c.first) << "\n";
    }

    const std::string notOthers[] = {
        "Highscores V1",
        "highscores v01",
        "highscores  v1",
        "highscores v1 ",
        "highscores v1 beta",
        "highscores",
        "highscores v",
        "highscores vx",
        "highscoresv2",
        "highscore v2",
        "v2",
        "junk",
    };
    for (const std::string &first : notOthers) {
        Contents contents = parse(first + "\n" + line(5, "a"));
        bool ok = CHECK_EQ(contents.otherVersion, std::string());
        ok = CHECK_EQ(joined(namesOf(contents.entries), ","), std::string("a")) && ok;
        ok = CHECK_EQ(contents.badLines, std::size_t{1}) && ok;
        if (!ok)
            std::cout << "    first line: " << check::show(first) << "\n";
    }
}

TEST(aLineThatABoundCutsIsNeverAnEntry)
{
    const std::string v1 = "highscores v1\n";
    const std::string whole = v1 + line(5, "a") + line(9, "bbbbbbbb");
    // The limit inside the last line's name: a shorter name would still read.
    Contents cut = parse(whole, whole.size() - 4);
    CHECK_EQ(joined(namesOf(cut.entries), ","), std::string("a"));
    CHECK(cut.cutShort);
    CHECK_EQ(cut.badLines, std::size_t{1});
    CHECK(cut.lossy());
    // The limit right after a line end cuts nothing of the lines before it.
    Contents atEnd = parse(whole + "junk", whole.size());
    CHECK_EQ(joined(namesOf(atEnd.entries), ","), std::string("bbbbbbbb,a"));
    CHECK(atEnd.cutShort);
    CHECK_EQ(atEnd.badLines, std::size_t{0});

    // A line longer than any earlier version could write is skipped whole.
    std::string overlong = v1 + line(5, std::string(maxLineBytes, 'x')) + line(9, "b");
    Contents skipped = parse(overlong);
    CHECK_EQ(joined(namesOf(skipped.entries), ","), std::string("b"));
    CHECK_EQ(skipped.badLines, std::size_t{1});
}

// A name is cut before the character that the bound would split, whatever
// its length and wherever it starts.
TEST(aNameCutKeepsWholeCharacters)
{
    struct Case {
        std::string character;
        std::size_t start; // where it begins in the name
        std::size_t kept;  // bytes of the name left
    };
    const std::string two = "\xc3\xa4", three = "\xe2\x82\xac", four = "\xf0\x9f\x98\x80";
    const Case cases[] = {
        {two, maxNameBytes - 2, maxNameBytes},       {two, maxNameBytes - 1, maxNameBytes - 1},
        {three, maxNameBytes - 3, maxNameBytes},     {three, maxNameBytes - 2, maxNameBytes - 2},
        {three, maxNameBytes - 1, maxNameBytes - 1}, {four, maxNameBytes - 4, maxNameBytes},
        {four, maxNameBytes - 3, maxNameBytes - 3},  {four, maxNameBytes - 2, maxNameBytes - 2},
        {four, maxNameBytes - 1, maxNameBytes - 1},
    };
    for (const Case &c : cases) {
        std::string name = std::string(c.start, 'x') + c.character + "yyyy";
        Contents contents = parse(line(5, name));
        bool ok = CHECK_EQ(contents.entries.size(), std::size_t{1});
        if (ok)
            ok = CHECK_EQ(contents.entries[0].name, name.substr(0, c.kept));
        if (!ok)
            std::cout << "    " << c.character.size() << "-byte character at " << c.start << "\n";
    }
}

TEST(longNamesOfEarlierVersionsAreCut)
{
    std::string name(maxNameBytes, 'x');
    name.replace(maxNameBytes - 1, 1, "\xc3\xa4"); // a character across the bound
    Contents contents = parse(line(5, name) + line(4, std::string(maxNameBytes, 'y')));
    REQUIRE(contents.entries.size() == 2);
    CHECK_EQ(contents.entries[0].name, std::string(maxNameBytes - 1, 'x'));
    CHECK_EQ(contents.entries[1].name, std::string(maxNameBytes, 'y'));
    CHECK_EQ(contents.cutNames, std::size_t{1});
    CHECK(contents.lossy());
}

TEST(entriesComeBackByteForByte)
{
    struct Case {
        std::string name;
        std::string written;
    };
    const Case cases[] = {
        {"Anna", "Anna"},
        {"tab\tline\nreturn\rback\\slash", "tab\\tline\\nreturn\\rback\\\\slash"},
        {std::string("nul\0esc\x1b"
                     "del\x7f",
                     12),
         "nul\\x00esc\\x1bdel\\x7f"},
        {"\xff\xfe not UTF-8, kept", "\xff\xfe not UTF-8, kept"},
        {"\\x41", "\\\\x41"},
        {"", ""},
    };
    std::vector<Entry> entries;
    for (const Case &c : cases)
        entries.push_back({7, 1500000, 3, date, c.name});
    std::string bytes = serialize(entries);
    std::string expected = "highscores v1\n";
    for (const Case &c : cases)
        expected += "7\t1.500000\t3\t" + date + "\t" + c.written + "\n";
    CHECK_EQ(bytes, expected);
    Contents back = parse(bytes);
    CHECK(back.entries == entries);
    CHECK(!back.lossy());
}

TEST(secondsAreReadWithUpToSixDecimals)
{
    struct Case {
        std::string text;
        bool valid;
        std::uint64_t micros;
    };
    const Case cases[] = {
        {"1.000000", true, 1000000},
        {"0.5", true, 500000},
        {"12", true, 12000000},
        {"000.500000", true, 500000},
        {"0.999999", true, 999999},
        {"1000000000.000000", true, 1000000000000000},
        {"0000000001.000001", true, 1000001},
        {"00000000001.0", false, 0},
        {"1.0000000", false, 0},
        {"1.1234567", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"-1.0", false, 0},
        {"1e3", false, 0},
    };
    for (const Case &c : cases) {
        Contents contents = parse("5\t" + c.text + "\t10\t" + date + "\tx\n");
        bool ok = CHECK_EQ(contents.entries.size(), std::size_t{c.valid ? 1u : 0u});
        if (c.valid && ok)
            ok = CHECK_EQ(contents.entries[0].micros, c.micros);
        if (!ok)
            std::cout << "    seconds: " << c.text << "\n";
    }
}

// The largest values that the game writes have ten digits; a number of more
// digits, or above what its field holds, makes the line no entry.
TEST(numbersAreReadUpToTheirLargestValue)
{
    struct Case {
        std::string points, len;
        bool valid;
    };
    const Case cases[] = {
        {"4294967295", "4294967295", true}, {"1000000000", "3", true},
        {"0000000007", "0000000010", true}, {"4294967296", "3", false},
        {"3", "4294967296", false},         {"04294967295", "3", false},
        {"3", "00000000010", false},        {"9999999999", "3", false},
    };
    for (const Case &c : cases) {
        std::string text = c.points + "\t1.000000\t" + c.len + "\t" + date + "\tx\n";
        Contents contents = parse(text);
        bool ok = CHECK_EQ(contents.entries.size(), std::size_t{c.valid ? 1u : 0u});
        if (ok && c.valid) {
            ok = CHECK_EQ(std::to_string(contents.entries[0].points),
                          std::to_string(std::stoull(c.points))) &&
                 ok;
            ok = CHECK_EQ(std::to_string(contents.entries[0].len),
                          std::to_string(std::stoull(c.len))) &&
                 ok;
        }
        if (!ok)
            std::cout << "    points " << c.points << ", length " << c.len << "\n";
    }
    // The largest entry comes back as it was written.
    std::vector<Entry> largest = {{4294967295u, maxMicros, 4294967295u, date, "x"}};
    std::string bytes = serialize(largest);
    CHECK_EQ(bytes, "highscores v1\n4294967295\t1000000000.000000\t4294967295\t" + date + "\tx\n");
    CHECK(parse(bytes).entries == largest);
}

// Parsing holds a few hundred entries at a time and no copy of a line,
// however many entries and however long a line the file has.
TEST(parsingHoldsBoundedMemory)
{
    std::string many = "highscores v1\n";
    for (unsigned i = 0; i < 100000; ++i)
        many += line(i, "player " + std::to_string(i));
    const std::string longLine = "highscores v1\n" + std::string(16 * maxLineBytes, 'x') + "\n";
    struct Case {
        const char *what;
        const std::string &bytes;
        std::size_t entries;
    };
    for (const Case &c :
         {Case{"100000 entries", many, keptEntries}, Case{"an overlong line", longLine, 0}}) {
        std::size_t before = heapNow;
        heapPeak = heapNow;
        Contents contents = parse(c.bytes);
        std::size_t held = heapPeak - before;
        // Entries about 200 at a time: far less than a line.
        bool ok = CHECK(held < maxLineBytes / 4);
        ok = CHECK_EQ(contents.entries.size(), c.entries) && ok;
        if (ok && c.entries == keptEntries)
            ok = CHECK_EQ(contents.entries.front().name, std::string("player 99999")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << ", held " << held << " bytes\n";
    }
}

// A file of exactly the byte limit is read whole; one byte more is cut.
TEST(theByteLimitCutsOnlyWhatLiesBeyondIt)
{
    const std::string whole = "highscores v1\n" + line(5, "a") + "  \n";
    Contents exact = parse(whole, whole.size());
    Contents over = parse(whole + "\n", whole.size());
    CHECK(!exact.cutShort);
    CHECK(!exact.lossy());
    CHECK_EQ(joined(namesOf(exact.entries), ","), std::string("a"));
    CHECK(over.cutShort);
    CHECK_EQ(joined(namesOf(over.entries), ","), std::string("a"));
}

CHECK_MAIN
