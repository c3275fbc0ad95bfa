// no_series_test: a game whose series cannot be made plays no round. It
// says so, ends with status 1 and leaves the highscore file alone, so that
// an answer of 0 never scores against a series that does not exist.
//
// Usage: no_series_test <game binary built without a series>

#include "check.h"
#include "files.h"
#include "game_process.h"

#include <cstdio>

TEST(noSeriesEndsTheGameWithoutARound)
{
    const std::optional<std::string> before[] = {std::nullopt, std::string("highscores v1\n")};
    for (const std::optional<std::string> &stored : before) {
        TempDir dir;
        if (stored)
            writeFile(dir / "highscores.txt", *stored);
        Outcome outcome = play(dir.path, {"game", "alice"}, "3\n0\n");
        CHECK_EQ(outcome.out, std::string("Wie viele Zahlen sollen gezeigt werden: "));
        CHECK_EQ(outcome.err,
                 std::string("No series of 3 numbers could be made: out of memory.\n"));
        CHECK_EQ(outcome.status, 1);
        CHECK(readFileIfExists(dir / "highscores.txt") == stored);
    }
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <game binary> [case ...]\n", argv[0]);
        return 2;
    }
    gameBinary = fs::absolute(argv[1]).string();
    signal(SIGPIPE, SIG_IGN);
    return check::runAll(argc - 1, argv + 1);
}
