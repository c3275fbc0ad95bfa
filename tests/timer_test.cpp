// timer_test: the Timer component measures the seconds since the last start
// on a clock that only moves forward.

#include "check.h"
#include "timer.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// Must run before any other case starts the timer.
TEST(stopWithoutStartIsZero)
{
    CHECK_EQ(stopTimer(), 0.0);
}

TEST(stopMeasuresTheTimeSinceStart)
{
    startTimer();
    std::this_thread::sleep_for(50ms);
    double first = stopTimer();
    CHECK(first >= 0.05);
    CHECK(first < 1.0);
    // Stopping does not reset: a later stop still counts from the start.
    std::this_thread::sleep_for(10ms);
    CHECK(stopTimer() >= first + 0.01);
}

TEST(startAgainRestartsTheMeasurement)
{
    startTimer();
    std::this_thread::sleep_for(100ms);
    startTimer();
    double seconds = stopTimer();
    CHECK(seconds >= 0.0);
    CHECK(seconds < 0.05);
}

CHECK_MAIN
