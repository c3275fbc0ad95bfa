#include "highscore.h"

// Placeholder until the list is written.
unsigned int addHighscore(const char *, double, unsigned int)
{
    return 0;
}

void loadHighscores(const char *) {}
void showHighscores() {}
void saveHighscores(const char *) {}
void clearHighscores() {}
