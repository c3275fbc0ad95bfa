// game_test: plays the real game binary through pipes, as a player would.
// It reads the prompts and the numbers line, works out the repeated value,
// answers, and checks the bytes on standard output and standard error, the
// exit status and the highscore file left behind. Every run has a fresh
// working directory of its own, since the game writes "highscores.txt" there.
//
// Usage: game_test <path of the game binary> [case name ...]

#include "check.h"
#include "files.h"
#include "game_process.h"
#include "highscore/entry.h"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string lengthPrompt = "Wie viele Zahlen sollen gezeigt werden: ";
const std::string answerPrompt = "Welche Zahl kommt doppelt vor: ";
const std::string endOfInputMessage = "Input ended before the round was complete.\n";

// The values of the numbers line in out, and the line itself with its line
// end; empty when there is none.
struct Series {
    std::string line;
    std::vector<unsigned int> values;
};

Series findSeries(const std::string &out)
{
    Series series;
    std::size_t start = out.find("Numbers:");
    std::size_t end = out.find('\n', start);
    if (start == std::string::npos || end == std::string::npos)
        return series;
    series.line = out.substr(start, end + 1 - start);
    std::istringstream values(series.line.substr(8));
    for (unsigned int value; values >> value;)
        series.values.push_back(value);
    return series;
}

// The line the game must print for these values.
std::string numbersLine(const std::vector<unsigned int> &values)
{
    std::string line = "Numbers:";
    for (unsigned int value : values) {
        char field[16];
        std::snprintf(field, sizeof field, " %5d", static_cast<int>(value));
        line += field;
    }
    return line + "\n";
}

// The one value that occurs twice, or 0 when not exactly one value does.
unsigned int repeatedValue(const std::vector<unsigned int> &values)
{
    std::map<unsigned int, int> counts;
    for (unsigned int value : values)
        ++counts[value];
    unsigned int repeated = 0;
    int pairs = 0;
    for (const auto &[value, count] : counts) {
        if (count > 2)
            return 0;
        if (count == 2) {
            repeated = value;
            ++pairs;
        }
    }
    return pairs == 1 ? repeated : 0;
}

// The line that answers a round of values rightly.
std::string rightAnswer(const std::vector<unsigned int> &values)
{
    return std::to_string(repeatedValue(values)) + "\n";
}

// Whether series is a proper puzzle of len values: the exact line, values in
// 1 ... 2 * len, exactly one of them twice.
bool checkSeries(const Series &series, std::size_t len)
{
    bool ok = CHECK_EQ(series.values.size(), len);
    ok = CHECK_EQ(series.line, numbersLine(series.values)) && ok;
    for (unsigned int value : series.values)
        ok = CHECK(value >= 1 && value <= 2 * len) && ok;
    return CHECK(repeatedValue(series.values) != 0) && ok;
}

std::string wrongMessage(unsigned int answer, unsigned int right)
{
    return "Leider ist " + std::to_string(answer) + " nicht korrekt. Richtig waere " +
           std::to_string(right) + " gewesen.\n";
}

// The seconds of the message for a right answer at the start of text, or a
// negative value when text does not start with that message in its exact form.
double rightMessageSeconds(const std::string &text)
{
    const std::string head = "Sie haben die korrekte Zahl in ";
    const std::string middle = " Sekunde(n) gefunden und ";
    const std::string tail = " Punkte erzielt.\n";
    if (text.compare(0, head.size(), head) != 0)
        return -1;
    std::size_t pos = head.size();
    std::size_t integral = text.find_first_not_of("0123456789", pos);
    if (integral == pos || integral == std::string::npos || text[integral] != '.')
        return -1;
    std::size_t fraction = text.find_first_not_of("0123456789", integral + 1);
    if (fraction != integral + 7 || text.compare(fraction, middle.size(), middle) != 0)
        return -1;
    std::size_t points = fraction + middle.size();
    std::size_t pointsEnd = text.find_first_not_of("0123456789", points);
    if (pointsEnd == points || pointsEnd == std::string::npos ||
        text.compare(pointsEnd, tail.size(), tail) != 0)
        return -1;
    return std::stod(text.substr(pos, fraction - pos));
}

// What follows the answer prompts on standard output; the check of the
// dialogue up to there is the caller's.
std::string afterDialogue(const std::string &out, const std::string &dialogue)
{
    return out.compare(0, dialogue.size(), dialogue) == 0 ? out.substr(dialogue.size()) : "";
}

// One round of length 3 for name in dir: answer(series values) is typed
// once the numbers are shown.
template <typename Answer>
Outcome playRound(const fs::path &dir, const std::string &name, Answer answer, Series *seen)
{
    Game game(dir, {"game", name});
    game.send("3\n");
    if (!CHECK(game.waitFor(answerPrompt)))
        return game.finish();
    *seen = findSeries(game.out());
    game.send(answer(seen->values));
    return game.finish();
}

// Whether some line of text holds name as a whole word: the stored entry of
// a player with a plain name.
bool hasEntry(const std::string &text, const std::string &name)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word == name)
                return true;
    }
    return false;
}

} // namespace

TEST(usageErrorNeedsExactlyOneName)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {"spiel"},
        {"spiel", "alice", "bob"},
        {"./bin/spiel", "a", "b", "c"},
    };
    for (const auto &args : commandLines) {
        TempDir dir;
        Outcome outcome = play(dir.path, args, "3\n1\n");
        CHECK_EQ(outcome.status, 1);
        CHECK_EQ(outcome.err, "Usage: " + args[0] + " <player name>\n");
        CHECK_EQ(outcome.out, "");
        CHECK(!fs::exists(dir / "highscores.txt"));
    }
}

TEST(lengthIsAskedUntilItLiesInThreeToThousand)
{
    struct Case {
        std::string input;
        int prompts;
        std::size_t len;
    };
    const Case cases[] = {
        {"3\n", 1, 3},
        {"1000\n", 1, 1000},
        {"2\n1001\n0\n3\n", 4, 3},
        {"abc\n4\n", 2, 4},
        {"  7 word\n", 1, 7},
        {"12abc\n", 1, 12},
        {"+5\n", 1, 5},
        {"\n\n   \n\t6\n", 1, 6},
        {"x 5\n5\n", 2, 5},
        {"-\n- 4\n4\n", 3, 4},
        {"-1\n4\n", 2, 4},
        {"-4294967293\n", 1, 3},
        {"-8589934587\n6\n", 2, 6},
        {"4294967299\n5\n", 2, 5},
        {"99999999999999999999999\n5\n", 2, 5},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Game game(dir.path, {"game", "alice"});
        game.send(c.input);
        if (!CHECK(game.waitFor(answerPrompt))) {
            // A game that never shows the answer prompt would make every
            // further case wait out its time as well.
            std::cout << "    input: " << check::show(c.input) << "\n";
            throw check::Abort{};
        }
        Series series = findSeries(game.out());
        game.send(rightAnswer(series.values));
        Outcome outcome = game.finish();
        std::string dialogue = repeat(lengthPrompt, c.prompts) + series.line + answerPrompt;
        bool ok = CHECK_EQ(outcome.out.substr(0, dialogue.size()), dialogue);
        ok = checkSeries(series, c.len) && ok;
        ok = CHECK(rightMessageSeconds(afterDialogue(outcome.out, dialogue)) >= 0) && ok;
        ok = CHECK_EQ(outcome.status, 0) && ok;
        if (!ok)
            std::cout << "    input: " << check::show(c.input) << "\n";
    }
}

TEST(onlyTheAnswerPromptIsTimed)
{
    // The player waits before choosing the length and again before the
    // answer: only the second wait counts, and the numbers must already be
    // on the pipe while the game waits for it.
    TempDir dir;
    Game game(dir.path, {"game", "alice"});
    REQUIRE(game.waitFor(lengthPrompt));
    std::this_thread::sleep_for(500ms);
    game.send("3\n");
    REQUIRE(game.waitFor(answerPrompt));
    Series series = findSeries(game.out());
    REQUIRE(checkSeries(series, 3));
    std::this_thread::sleep_for(200ms);
    game.send(rightAnswer(series.values));
    Outcome outcome = game.finish();

    std::string dialogue = lengthPrompt + series.line + answerPrompt;
    CHECK_EQ(outcome.out.substr(0, dialogue.size()), dialogue);
    double seconds = rightMessageSeconds(afterDialogue(outcome.out, dialogue));
    CHECK(seconds >= 0.2);
    CHECK(seconds < 0.7);
    CHECK_EQ(outcome.err, "");
    CHECK_EQ(outcome.status, 0);
}

TEST(wrongAnswerNamesBothValues)
{
    struct Case {
        const char *what;
        std::string (*answer)(const std::vector<unsigned int> &, unsigned int);
        unsigned int (*shown)(const std::vector<unsigned int> &, unsigned int);
    };
    auto single = [](const std::vector<unsigned int> &values, unsigned int twice) {
        for (unsigned int value : values)
            if (value != twice)
                return value;
        return 0u;
    };
    const Case cases[] = {
        {"a value of the series shown once",
         [](const std::vector<unsigned int> &values, unsigned int twice) {
             for (unsigned int value : values)
                 if (value != twice)
                     return std::to_string(value) + "\n";
             return std::string();
         },
         single},
        {"zero", [](const std::vector<unsigned int> &, unsigned int) { return std::string("0\n"); },
         [](const std::vector<unsigned int> &, unsigned int) { return 0u; }},
        {"the largest number",
         [](const std::vector<unsigned int> &, unsigned int) {
             return std::string("4294967295\n");
         },
         [](const std::vector<unsigned int> &, unsigned int) { return 4294967295u; }},
        {"minus one wraps round",
         [](const std::vector<unsigned int> &, unsigned int) { return std::string("-1\n"); },
         [](const std::vector<unsigned int> &, unsigned int) { return 4294967295u; }},
        {"the repeated value minus 2^32 wraps round to it plus one",
         [](const std::vector<unsigned int> &, unsigned int twice) {
             return "-" + std::to_string(4294967296ull - twice - 1) + "\n";
         },
         [](const std::vector<unsigned int> &, unsigned int twice) { return twice + 1; }},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Series series;
        unsigned int twice = 0;
        Outcome outcome = playRound(
            dir.path, "alice",
            [&](const std::vector<unsigned int> &values) {
                twice = repeatedValue(values);
                return c.answer(values, twice);
            },
            &series);
        std::string expected = lengthPrompt + series.line + answerPrompt +
                               wrongMessage(c.shown(series.values, twice), twice);
        bool ok = CHECK_EQ(outcome.out.substr(0, expected.size()), expected);
        ok = CHECK_EQ(outcome.err, "") && ok;
        ok = CHECK_EQ(outcome.status, 0) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

// A round that ran through dialogue, then judged the answer right, said
// nothing on standard error and ended with status 0.
static void checkRightRound(const Outcome &outcome, const std::string &dialogue)
{
    CHECK_EQ(outcome.out.substr(0, dialogue.size()), dialogue);
    CHECK(rightMessageSeconds(afterDialogue(outcome.out, dialogue)) >= 0);
    CHECK_EQ(outcome.err, "");
    CHECK_EQ(outcome.status, 0);
}

TEST(unreadableAnswersAreAskedAgainWhileTheClockRuns)
{
    // Letters, and numbers that no unsigned int holds (2^32 plus the right
    // value would be right if it wrapped), give a new prompt; an empty line
    // does not. The answer that finally comes is judged as usual.
    TempDir dir;
    Series series;
    Outcome outcome = playRound(
        dir.path, "alice",
        [](const std::vector<unsigned int> &values) {
            unsigned int twice = repeatedValue(values);
            return "abc\n\n" + std::to_string(4294967296ull + twice) + "\n" + "-" +
                   std::to_string(8589934592ull - twice) + "\n" + "99999999999999999999999\n" +
                   std::to_string(twice) + " is it\n";
        },
        &series);
    std::string dialogue = lengthPrompt + series.line + repeat(answerPrompt, 5);
    checkRightRound(outcome, dialogue);
}

TEST(lastLineWithoutLineEndCounts)
{
    TempDir dir;
    Series series;
    Outcome outcome = playRound(
        dir.path, "alice",
        [](const std::vector<unsigned int> &values) {
            return std::to_string(repeatedValue(values));
        },
        &series);
    std::string dialogue = lengthPrompt + series.line + answerPrompt;
    checkRightRound(outcome, dialogue);
}

TEST(endOfInputEndsTheGameWithoutTouchingTheHighscores)
{
    struct Case {
        std::string input;
        int lengthPrompts;
        int answerPrompts; // 0: the input ends at the length prompt
        std::size_t len;
    };
    const Case cases[] = {
        {"", 1, 0, 0},           {"abc", 1, 0, 0},
        {"  \n\n ", 1, 0, 0},    {"2\n", 2, 0, 0},
        {"4294967299", 1, 0, 0}, {"3\n", 1, 1, 3},
        {"4", 1, 1, 4},          {"3\nxyz\n\n", 1, 2, 3},
        {"3\n-", 1, 1, 3},       {"3\n4294967299", 1, 1, 3},
    };
    const std::optional<std::string> before[] = {std::nullopt, std::string("alice 1 2 3\n")};
    for (const Case &c : cases) {
        for (const std::optional<std::string> &stored : before) {
            TempDir dir;
            if (stored)
                writeFile(dir / "highscores.txt", *stored);
            Outcome outcome = play(dir.path, {"game", "alice"}, c.input);
            std::string expected = repeat(lengthPrompt, c.lengthPrompts);
            if (c.answerPrompts > 0) {
                Series series = findSeries(outcome.out);
                checkSeries(series, c.len);
                expected += series.line + repeat(answerPrompt, c.answerPrompts);
            }
            bool ok = CHECK_EQ(outcome.out, expected + "\n");
            ok = CHECK_EQ(outcome.err, endOfInputMessage) && ok;
            ok = CHECK_EQ(outcome.status, 1) && ok;
            ok = CHECK(readFileIfExists(dir / "highscores.txt") == stored) && ok;
            // Not even a lock or a backup beside it.
            ok = CHECK_EQ(filesIn(dir.path), std::string(stored ? "highscores.txt" : "")) && ok;
            if (!ok)
                std::cout << "    input: " << check::show(c.input) << "\n";
        }
    }
}

TEST(highscoresKeepRightAnswersOnly)
{
    // A right round enters the player; a wrong round after it still loads
    // and shows the list, adds nobody and keeps the stored entry.
    TempDir dir;
    Series series;
    Outcome right = playRound(dir.path, "alice", rightAnswer, &series);
    std::string dialogue = lengthPrompt + series.line + answerPrompt;
    std::string rest = afterDialogue(right.out, dialogue);
    CHECK(rightMessageSeconds(rest) >= 0);
    CHECK(rest.find("alice", rest.find('\n')) != std::string::npos);
    CHECK_EQ(right.status, 0);
    REQUIRE(fs::exists(dir / "highscores.txt"));
    CHECK(hasEntry(readFile(dir / "highscores.txt"), "alice"));

    Outcome wrong = playRound(
        dir.path, "bob", [](const std::vector<unsigned int> &) { return std::string("0\n"); },
        &series);
    rest = afterDialogue(wrong.out, lengthPrompt + series.line + answerPrompt);
    CHECK_EQ(rest.substr(0, rest.find('\n') + 1), wrongMessage(0, repeatedValue(series.values)));
    CHECK(rest.find("alice") != std::string::npos);
    CHECK(rest.find("bob") == std::string::npos);
    CHECK_EQ(wrong.status, 0);
    std::string stored = readFile(dir / "highscores.txt");
    CHECK(hasEntry(stored, "alice"));
    CHECK(!hasEntry(stored, "bob"));
}

TEST(anEntryThatMissesTheListIsToldUnderTheTable)
{
    // A list of entries that no round of three numbers can beat, full and
    // one short of full: the round's entry misses the list, or is its last.
    const std::size_t kept = highscore::keptEntries;
    for (std::size_t stored : {kept, kept - 1}) {
        TempDir dir;
        std::string list = "highscores v1\n";
        for (std::size_t i = 0; i < stored; ++i)
            list +=
                "500000\t1.000000\t1000\t2020-01-01T00:00:00.000000Z\tp" + std::to_string(i) + "\n";
        writeFile(dir / "highscores.txt", list);
        Series series;
        Outcome outcome = playRound(dir.path, "alice", rightAnswer, &series);
        std::string rest = afterDialogue(outcome.out, lengthPrompt + series.line + answerPrompt);
        std::size_t from = rest.find(" und ") + 5;
        std::string points = rest.substr(from, rest.find(" Punkte erzielt") - from);
        std::string note = "Ihr Eintrag mit " + points + " Punkten ist nicht unter den besten " +
                           std::to_string(kept) + ".\n";
        bool missed = stored == kept;
        bool ok = CHECK(rightMessageSeconds(rest) >= 0);
        ok = CHECK_EQ(rest.size() >= note.size() &&
                          rest.compare(rest.size() - note.size(), note.size(), note) == 0,
                      missed) &&
             ok;
        ok = CHECK_EQ(rest.find("alice") != std::string::npos, !missed) && ok;
        ok = CHECK_EQ(rest.find("* = Ihr Eintrag") != std::string::npos, !missed) && ok;
        ok = CHECK_EQ(outcome.err, "") && ok;
        ok = CHECK_EQ(outcome.status, 0) && ok;
        if (!ok)
            std::cout << "    entries stored before: " << stored << "\n" << rest;
    }
}

TEST(gamesFinishingTogetherKeepEveryEntry)
{
    // Six players in one directory answer at the same moment; the list
    // holds at least ten entries, so every one of them stays.
    TempDir dir;
    const std::vector<std::string> names = {"anna", "ben", "cleo", "dave", "emma", "finn"};
    std::vector<std::unique_ptr<Game>> games;
    for (const std::string &name : names) {
        games.push_back(std::make_unique<Game>(dir.path, std::vector<std::string>{"game", name}));
        games.back()->send("3\n");
    }
    std::vector<std::string> answers;
    for (auto &game : games) {
        REQUIRE(game->waitFor(answerPrompt));
        answers.push_back(rightAnswer(findSeries(game->out()).values));
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        games[i]->send(answers[i]);
        games[i]->closeInput();
    }
    for (auto &game : games) {
        Outcome outcome = game->finish();
        CHECK_EQ(outcome.status, 0);
        CHECK_EQ(outcome.err, "");
        CHECK(outcome.out.find("Sie haben die korrekte Zahl") != std::string::npos);
    }
    std::string stored = readFile(dir / "highscores.txt");
    for (const std::string &name : names)
        if (!CHECK(hasEntry(stored, name)))
            std::cout << "    missing: " << name << "\n";
}

TEST(closedStandardStreamsNeverReceiveFiles)
{
    // With standard output or standard error closed, the next file the game
    // opens would take its descriptor. A link planted beside the list points
    // outside, once to a file that exists and once to none: at the first
    // backup's name the game passes it over and keeps the damaged list in
    // the next one, saying so on standard error; at the lock file's name it
    // neither follows nor waits for it, and leaves the list as it is.
    for (int closed : {1, 2}) {
        for (bool targetExists : {true, false}) {
            for (const char *at : {"highscores.txt.bak.1", "highscores.txt.lck"}) {
                TempDir dir;
                fs::create_directory(dir / "play");
                if (targetExists)
                    writeFile(dir / "precious", "precious");
                const std::string link = dir / (std::string("play/") + at);
                fs::create_symlink("../precious", link);
                const std::string damaged = "highscores v1\nnot an entry\n";
                writeFile(dir / "play/highscores.txt", damaged);
                bool atLock = std::string(at).find(".lck") != std::string::npos;
                Game game(dir / "play", {"game", "alice"}, {closed});
                game.send("3\n0\n");
                auto started = std::chrono::steady_clock::now();
                Outcome outcome = game.finish();
                auto took = std::chrono::steady_clock::now() - started;
                // Output that cannot be written is a failed round; a closed
                // standard error only loses the messages.
                bool ok = CHECK_EQ(outcome.status, closed == 1 ? 1 : 0);
                ok =
                    CHECK(readFileIfExists(dir / "precious") ==
                          (targetExists ? std::optional<std::string>("precious") : std::nullopt)) &&
                    ok;
                ok = CHECK_EQ(readFile(dir / "play/highscores.txt"),
                              atLock ? damaged : std::string("highscores v1\n")) &&
                     ok;
                ok = CHECK(fs::is_symlink(link)) && ok;
                ok = CHECK(took < 5s) && ok;
                if (!ok)
                    std::cout << "    closed: " << closed << ", target exists: " << targetExists
                              << ", link at " << at << "\n";
            }
        }
    }
}

TEST(outputThatCannotBeWrittenFailsTheRound)
{
    // Standard output is a full device: whatever the round, the game says so
    // on standard error, after anything else it had to say, and ends with
    // status 1.
    struct Case {
        const char *what;
        std::string input;
        std::string err; // what comes before the report
    };
    const std::string report = "Standard output could not be written: No space left on device.\n";
    const Case cases[] = {
        {"wrong answer", "3\n0\n", ""},
        {"input ended", "3\n", endOfInputMessage},
        {"input ended at the length", "", endOfInputMessage},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Game game(dir.path, {"game", "alice"}, {}, "/dev/full");
        game.send(c.input);
        Outcome outcome = game.finish();
        bool ok = CHECK_EQ(outcome.err, c.err + report);
        ok = CHECK_EQ(outcome.status, 1) && ok;
        ok = CHECK_EQ(outcome.out, "") && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(aReaderThatGoesAwayLosesNoEntry)
{
    // Standard output's reader leaves right after the numbers: the game dies
    // of SIGPIPE once it writes the result, but the right answer is stored.
    TempDir dir;
    Game game(dir.path, {"game", "alice"});
    game.send("3\n");
    REQUIRE(game.waitFor(answerPrompt));
    unsigned int answer = repeatedValue(findSeries(game.out()).values);
    game.stopReading();
    game.send(std::to_string(answer) + "\n");
    game.finish();
    CHECK(hasEntry(readFile(dir / "highscores.txt"), "alice"));
}

int main(int argc, char **argv)
{
    return runWithGame(argc, argv);
}
