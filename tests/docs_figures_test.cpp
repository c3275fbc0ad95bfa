// docs_figures_test: the figures that the README and the manual page give
// are those of the code. The examples of the points formula are computed
// with the game's own pointsFor(), and the bounds (how many entries the list
// keeps, how long a name may be, how large the file grows) come from the
// component's constants; each must stand in both documents as written here.
// A changed formula or constant fails here, naming the figure, until the
// documents say the same.
//
// Usage: docs_figures_test README.md doppelzahl.6 [case name ...]

#include "check.h"
#include "files.h"
#include "highscore/entry.h"
#include "highscore/format.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace highscore;

namespace {

std::string readmePath;
std::string manPath;

// text with each run of blanks and line ends as one blank, so that a phrase
// is found wherever the lines of the document break.
std::string flattened(const std::string &text)
{
    std::string flat;
    for (char c : text) {
        bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            flat += c;
        else if (!flat.empty() && flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

// Whether the document at path holds each phrase; names the figure and the
// phrase it lacks.
void checkSays(const std::string &path, const std::string &figure,
               const std::vector<std::string> &phrases)
{
    const std::string text = flattened(readFile(path));
    for (const std::string &phrase : phrases)
        if (!CHECK(text.find(phrase) != std::string::npos))
            std::cout << "    " << path << " does not say " << figure << " as \"" << phrase
                      << "\"\n";
}

// n with a comma between each group of three digits, as the README writes it.
std::string grouped(unsigned int n)
{
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

unsigned int points(double seconds, unsigned int len)
{
    return pointsFor(toMicros(seconds), len);
}

// The widest fields of an entry line: points (10 digits), seconds (17
// characters), length (10 digits) and the date (27), with four tabs and the
// line end.
constexpr std::uint64_t widestFieldsBytes = 10 + 17 + 10 + 27 + 4 + 1;

// bytes in megabytes, with decimals digits after the point.
std::string megabytes(std::uint64_t bytes, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

TEST(theExamplesOfThePointsAreWhatTheFormulaGives)
{
    const std::string p1000 = std::to_string(points(0.0, 1000));
    const std::string p10 = std::to_string(points(1.0, 10));
    const std::string p8 = std::to_string(points(1.318339, 8));
    checkSays(readmePath, "the points of the examples",
              {"among 1000 numbers at once is worth " + grouped(points(0.0, 1000)) + " points",
               "among 10 numbers in one second, " + grouped(points(1.0, 10)) + ";",
               "among 8 in 1.318339 seconds, " + p8 + ".",
               "in 1.318339 Sekunde(n) gefunden und " + p8 + " Punkte erzielt."});
    checkSays(manPath, "the points of the examples",
              {"among 10 numbers in one second is worth " + p10 + " points;",
               "among 1000 numbers at once, " + p1000 + ".", "und " + p8 + " Punkte erzielt.",
               p8 + " 1.318339 8 "});
}

TEST(theBoundsAreThoseOfTheComponent)
{
    const std::string kept = std::to_string(keptEntries);
    checkSays(readmePath, "keptEntries",
              {"The list keeps the " + kept + " best entries.",
               "nicht unter den besten " + kept + ".",
               "An entry that misses the " + kept + " best"});
    checkSays(manPath, "keptEntries",
              {"The file keeps the " + kept + " best.", "did not make the " + kept + " best",
               "nicht unter den besten " + kept + "."});

    const std::string name = std::to_string(maxNameBytes);
    checkSays(
        manPath, "maxNameBytes",
        {"A name is stored up to " + name + " bytes;", "names longer than " + name + " bytes"});
    // The largest file a game writes: a full list of the longest names, each
    // byte written as four (\xhh).
    const std::uint64_t written = 14 + keptEntries * (widestFieldsBytes + 4 * maxNameBytes);
    checkSays(manPath, "the largest file written (keptEntries, maxNameBytes)",
              {"the largest file the game writes is about " + megabytes(written, 1) + " MB"});
    checkSays(manPath, "maxFileBytes",
              {"still reads, up to about " + megabytes(maxFileBytes, 0) + " MB",
               "(more than about " + megabytes(maxFileBytes, 0) + " MB)",
               "the first " + megabytes(maxFileBytes, 0) + " MB or so"});
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s README.md doppelzahl.6 [case name ...]\n", argv[0]);
        return 2;
    }
    readmePath = argv[1];
    manPath = argv[2];
    argv[2] = argv[0];
    return check::runAll(argc - 2, argv + 2);
}
