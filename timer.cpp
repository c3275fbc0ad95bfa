/*
 * Keeps one start time for all callers, which stopTimer reads without clearing.
 */
#include "timer.h"

#include <chrono>
#include <optional>

namespace {
std::optional<std::chrono::steady_clock::time_point> started;
}

void startTimer()
{
    started = std::chrono::steady_clock::now();
}

double stopTimer()
{
    // Dereferencing the empty optional below would be undefined.
    if (!started)
        return 0.0;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *started;
    return elapsed.count();
}
