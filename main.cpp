// The game: one round for one player. The player chooses how many numbers
// are shown, looks for the one value that occurs twice and types it; the
// search is timed, a right answer enters the highscore list, and the list is
// loaded, shown and saved after every round.

#include "highscore.h"
#include "numbers.h"
#include "timer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const highscoreFile = "highscores.txt";

const unsigned int shortestSeries = 3;
const unsigned int longestSeries = 1000;

// What one attempt to read a number from a line of standard input gave.
enum class Reading { number, noNumber, endOfInput };

/*
 * Discards the rest of the current input line, its line end included.
 * Returns false when the input ended first.
 */
bool skipLine()
{
    int c;
    while ((c = std::getchar()) != EOF)
        if (c == '\n')
            return true;
    return false;
}

/*
 * Reads one number the way scanf's "%u" does: white space, line ends
 * included, is skipped, an optional sign and decimal digits follow, and a
 * negative number wraps round to a large unsigned value. Unlike "%u", a
 * number too large for unsigned int is refused instead of being cut down to
 * its low bits, so 4294967299 never turns into 3. The rest of the line is
 * discarded in every case. A number on a last line without line end still
 * counts: the end of the input is then left for the next read to find.
 */
Reading readNumber(unsigned int *value)
{
    int c;
    do
        c = std::getchar();
    while (c != EOF && std::isspace(c));
    if (c == EOF)
        return Reading::endOfInput;

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getchar();
    }
    bool digits = false;
    bool tooLarge = false;
    unsigned long long magnitude = 0;
    for (; c != EOF && std::isdigit(c); c = std::getchar()) {
        digits = true;
        magnitude = magnitude * 10 + static_cast<unsigned int>(c - '0');
        if (magnitude > UINT_MAX) {
            tooLarge = true;
            magnitude = UINT_MAX; // keeps the product in range for more digits
        }
    }
    bool ended = c == EOF || (c != '\n' && !skipLine());
    if (!digits || tooLarge)
        return ended ? Reading::endOfInput : Reading::noNumber;
    if (ended)
        std::clearerr(stdin);

    unsigned int number = static_cast<unsigned int>(magnitude);
    *value = negative ? 0u - number : number;
    return Reading::number;
}

/*
 * Whether standard input ended (or failed) before inputNumber had a number.
 */
bool inputEnded()
{
    return std::feof(stdin) || std::ferror(stdin);
}

// Why standard output first failed to take what the game wrote; 0 while it
// has not failed, or when the failure came without a reason.
int outputError = 0;

/*
 * Sends what the game has written so far to standard output, and keeps the
 * reason of the first failure for the report at the end.
 */
void flushOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && outputError == 0)
        outputError = errno;
}

/*
 * Returns status, unless what the game wrote to standard output did not all
 * arrive there (a full disk, a closed stream): then it says so on standard
 * error and returns 1, since the player never saw the whole round.
 */
int exitStatus(int status)
{
    flushOutput();
    if (!std::ferror(stdout))
        return status;
    if (outputError != 0)
        std::fprintf(stderr, "Standard output could not be written: %s.\n",
                     std::strerror(outputError));
    else
        std::fprintf(stderr, "Standard output could not be written.\n");
    return EXIT_FAILURE;
}

/*
 * Gives up a round whose input ended and returns the exit status. The line
 * end keeps the terminal tidy after the open prompt; the highscore file is
 * not touched, as no round was played.
 */
int abandonRound()
{
    std::printf("\n");
    flushOutput();
    std::fprintf(stderr, "Input ended before the round was complete.\n");
    return exitStatus(EXIT_FAILURE);
}

} // namespace

/*
 * Asks with prompt until the player enters a line that starts with a number,
 * and returns that number. Empty lines are passed over without a new prompt.
 * Returns 0 when standard input ends first; the end-of-file indicator of
 * stdin then tells this apart from an entered 0.
 */
unsigned int inputNumber(const char *prompt)
{
    for (;;) {
        std::printf("%s", prompt);
        flushOutput();
        unsigned int value = 0;
        switch (readNumber(&value)) {
        case Reading::number:
            return value;
        case Reading::noNumber:
            break;
        case Reading::endOfInput:
            return 0;
        }
    }
}

/*
 * Prints the series on one line, each value right-aligned in five columns.
 * A missing series prints nothing.
 */
void showNumbers(const unsigned int *numbers, unsigned int len)
{
    if (numbers == nullptr)
        return;
    std::printf("Numbers:");
    for (unsigned int i = 0; i < len; ++i)
        std::printf(" %5d", static_cast<int>(numbers[i]));
    std::printf("\n");
}

/*
 * Plays one round for the player named on the command line: asks for the
 * length, shows the series, times the answer, judges it and keeps the
 * highscore list.
 */
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <player name>\n", argv[0] != nullptr ? argv[0] : "game");
        return 1;
    }
    const char *name = argv[1];

    unsigned int len = 0;
    while (len < shortestSeries || len > longestSeries) {
        len = inputNumber("Wie viele Zahlen sollen gezeigt werden: ");
        if (inputEnded())
            return abandonRound();
    }

    unsigned int *numbers = createNumbers(len);
    if (numbers == nullptr) {
        // Without a series there is no round to time or to score.
        std::fprintf(stderr, "No series of %u numbers could be made: out of memory.\n", len);
        return exitStatus(EXIT_FAILURE);
    }
    showNumbers(numbers, len);
    // The player must see every number before the clock runs.
    flushOutput();

    startTimer();
    unsigned int answer = inputNumber("Welche Zahl kommt doppelt vor: ");
    double seconds = stopTimer();
    if (inputEnded()) {
        std::free(numbers);
        return abandonRound();
    }

    unsigned int duplicate = getDuplicate(numbers, len);
    if (answer == duplicate) {
        unsigned int points = addHighscore(name, seconds, len);
        std::printf("Sie haben die korrekte Zahl in %.6lf Sekunde(n) gefunden und %u Punkte "
                    "erzielt.\n",
                    seconds, points);
    } else {
        std::printf("Leider ist %u nicht korrekt. Richtig waere %u gewesen.\n", answer, duplicate);
    }

    loadHighscores(highscoreFile);
    showHighscores();
    saveHighscores(highscoreFile);
    clearHighscores();

    std::free(numbers);
    return exitStatus(0);
}
