// The calls of main.cpp into the modules that game_phases times, each with a
// twin in the namespace phases (defined in round_phases.cpp). A twin is
// declared with the type of the module's own function, taken from its
// header, so a changed signature, a renamed function or a new overload stops
// the build instead of leaving a phase untimed.
//
// main.cpp is compiled for game_phases with this header read first and
// ROUND_PHASES_IN_MAIN defined: the names below then stand for the twins, so
// that its calls, and only those, go through them.

#ifndef DOPPELZAHL_ROUND_PHASES_H
#define DOPPELZAHL_ROUND_PHASES_H

#include "highscore.h"
#include "numbers.h"
#include "timer.h"

namespace phases {
decltype(::createNumbers) createNumbers;
decltype(::startTimer) startTimer;
decltype(::stopTimer) stopTimer;
decltype(::addHighscore) addHighscore;
decltype(::loadHighscores) loadHighscores;
decltype(::saveHighscores) saveHighscores;
decltype(::clearHighscores) clearHighscores;
} // namespace phases

#ifdef ROUND_PHASES_IN_MAIN
#define createNumbers phases::createNumbers
#define startTimer phases::startTimer
#define stopTimer phases::stopTimer
#define addHighscore phases::addHighscore
#define loadHighscores phases::loadHighscores
#define saveHighscores phases::saveHighscores
#define clearHighscores phases::clearHighscores
#endif

#endif
