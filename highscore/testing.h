#ifndef HIGHSCORE_TESTING_H
#define HIGHSCORE_TESTING_H

// A hook for the component's own tests, so that a case about the wait for the
// lock need not last as long as a game may wait. The game never calls it, and
// nothing outside the program can set it.

#include <chrono>

namespace highscore::testing {

// Sets waitBound (highscore.cpp; 10 s unless set) from the next wait on.
void setWaitBound(std::chrono::milliseconds bound);

} // namespace highscore::testing

#endif
