// A copy of the game that notes when each phase of its round starts and
// ends, for bench/round.py. It is main.cpp unchanged, compiled so that its
// calls into the modules go to the twins below (see round_phases.h): each
// notes the monotonic clock around the real call. When the round is over
// (clearHighscores has returned) the times go to the file named by
// ROUND_PHASES, one "name seconds" line each, as CLOCK_MONOTONIC readings
// that the script can set beside its own.

#include "round_phases.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Stamp {
    const char *name;
    double seconds;
};

Stamp stamps[16];
int count = 0;

void note(const char *name)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (count < 16)
        stamps[count++] = {name, static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9};
}

void writeStamps()
{
    const char *path = std::getenv("ROUND_PHASES");
    if (path == nullptr)
        return;
    if (std::FILE *out = std::fopen(path, "w")) {
        for (int i = 0; i < count; ++i)
            std::fprintf(out, "%s %.9f\n", stamps[i].name, stamps[i].seconds);
        std::fclose(out);
    }
}

// Static initialisation, just before main: the process is loaded.
const bool loaded = (note("prompt"), true);

} // namespace

unsigned int *phases::createNumbers(unsigned int len)
{
    note("series");
    unsigned int *numbers = ::createNumbers(len);
    note("printing");
    return numbers;
}

void phases::startTimer()
{
    note("answer");
    ::startTimer();
}

double phases::stopTimer()
{
    double seconds = ::stopTimer();
    note("judging");
    return seconds;
}

unsigned int phases::addHighscore(const char *name, double seconds, unsigned int len)
{
    note("add");
    return ::addHighscore(name, seconds, len);
}

void phases::loadHighscores(const char *path)
{
    note("load");
    ::loadHighscores(path);
    note("show");
}

void phases::saveHighscores(const char *path)
{
    note("save");
    ::saveHighscores(path);
    note("release");
}

void phases::clearHighscores()
{
    ::clearHighscores();
    note("exit");
    writeStamps();
}
