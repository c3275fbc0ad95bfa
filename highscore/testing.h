#ifndef HIGHSCORE_TESTING_H
#define HIGHSCORE_TESTING_H

// Hooks for the component's own tests, so that a case about the wait for the
// lock does not have to last as long as a game may wait. The game never
// calls them, and nothing outside the program can set them.

#include <chrono>

namespace highscore::testing {

// Sets how long one game may wait in all (10 s unless set; what counts is
// said at waitBound in highscore.cpp), from the next wait on.
void setWaitBound(std::chrono::milliseconds bound);

} // namespace highscore::testing

#endif
