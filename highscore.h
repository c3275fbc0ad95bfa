#ifndef HIGHSCORE_H
#define HIGHSCORE_H

// The highscore list of the game: one list per process, filled by
// addHighscore and loadHighscores, written by saveHighscores and released by
// clearHighscores.

// Adds an entry for name, who found the value in seconds among len numbers,
// and returns the points it scored.
unsigned int addHighscore(const char *name, double seconds, unsigned int len);

// Merges the entries stored in the file at path into the list.
void loadHighscores(const char *path);

// Prints the list as a table on standard output.
void showHighscores();

// Writes the list to the file at path.
void saveHighscores(const char *path);

// Releases the list.
void clearHighscores();

#endif
