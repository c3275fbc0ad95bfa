#ifndef TIMER_H
#define TIMER_H

// Measures the player's search time on a monotonic clock, unaffected by
// changes to the wall clock.

// Starts (or restarts) the measurement.
void startTimer();

// Seconds since the last startTimer, with sub-millisecond resolution; 0 when
// startTimer was never called.
double stopTimer();

#endif
