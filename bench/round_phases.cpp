// A copy of the game that notes when each phase of its round starts and
// ends, for bench/round.py. It is main.cpp unchanged, linked with --wrap so
// that its calls into the modules pass through the functions below first:
// each notes the monotonic clock around the real call. When the round is
// over (clearHighscores has returned) the times go to the file named by
// ROUND_PHASES, one "name seconds" line each, as CLOCK_MONOTONIC readings
// that the script can set beside its own.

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

// The real functions, under the names the linker gives them with --wrap
// (the C++ names of numbers.h, timer.h and highscore.h, mangled).
extern "C" {
unsigned int *__real__Z13createNumbersj(unsigned int len);
void __real__Z10startTimerv();
double __real__Z9stopTimerv();
unsigned int __real__Z12addHighscorePKcdj(const char *name, double seconds, unsigned int len);
void __real__Z14loadHighscoresPKc(const char *path);
void __real__Z14saveHighscoresPKc(const char *path);
void __real__Z15clearHighscoresv();

unsigned int *__wrap__Z13createNumbersj(unsigned int len)
{
    note("series");
    unsigned int *numbers = __real__Z13createNumbersj(len);
    note("printing");
    return numbers;
}

void __wrap__Z10startTimerv()
{
    note("answer");
    __real__Z10startTimerv();
}

double __wrap__Z9stopTimerv()
{
    double seconds = __real__Z9stopTimerv();
    note("judging");
    return seconds;
}

unsigned int __wrap__Z12addHighscorePKcdj(const char *name, double seconds, unsigned int len)
{
    note("add");
    return __real__Z12addHighscorePKcdj(name, seconds, len);
}

void __wrap__Z14loadHighscoresPKc(const char *path)
{
    note("load");
    __real__Z14loadHighscoresPKc(path);
    note("show");
}

void __wrap__Z14saveHighscoresPKc(const char *path)
{
    note("save");
    __real__Z14saveHighscoresPKc(path);
    note("release");
}

void __wrap__Z15clearHighscoresv()
{
    __real__Z15clearHighscoresv();
    note("exit");
    writeStamps();
}
}
