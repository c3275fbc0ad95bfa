#ifndef HIGHSCORE_H
#define HIGHSCORE_H

// The highscore list of the game: one per process, held inside the
// component. addHighscore and loadHighscores fill it, showHighscores prints
// it, saveHighscores writes it to a file and clearHighscores releases it. It
// is ordered by points, best first, ties going to the faster time and then
// to the older entry, and keeps the 100 best.
//
// No function throws, exits the process or needs a particular call order.
// A pointer argument is only read during the call and never kept; a null
// path makes the call do nothing. A failure is one line on standard error
// that starts with "highscores: "; the file is then left whole. A missing
// file is not a failure. The lock between games is taken only inside
// loadHighscores and saveHighscores, to rewrite the file, and never while
// anything is printed; all the waits for it of one game together last at
// most 10 s.
// What the file, its lock file and the files beside it do on disk, for
// administrators: doppelzahl(6), THE HIGHSCORE FILE (doc/doppelzahl.6.in).

// Adds an entry for name, who found the value after seconds among len
// numbers, and returns its points:
//   round(1000 * min(len, 1000000) / (1 + s)),
// s being seconds rounded to microseconds and kept within 0 ... 1e9 (a
// negative value counts as 0, NaN and infinity as 1e9); 0 for len 0. A null
// name is the empty name; a name is cut at 4096 bytes, before a UTF-8
// character that would be split. The entry is in memory only, until the
// next loadHighscores or saveHighscores stores it; from then on
// showHighscores marks it as this process's own.
unsigned int addHighscore(const char *name, double seconds, unsigned int len);

// Reads the file at path and merges its entries into the list; entries
// already in the list stay, and one in both is not doubled. If that changes
// what the file should hold, the file is rewritten at once under the lock,
// so an entry added before is stored before anything is shown; bytes of the
// file that the rewrite would lose are kept in a backup first, which
// standard error names. A missing file is an empty list and is created only
// to store an entry. A file that cannot be read, names another version of
// the format, or may not be replaced by this player is reported and left as
// it is, by this call and every later saveHighscores of path. If an entry
// could not be stored, standard error says so and that saveHighscores tries
// again.
void loadHighscores(const char *path);

// Prints the list as a table on standard output: rank, name, points,
// seconds and length of the ten best entries that a file has stored, this
// process's own marked (and shown below the ten if it ranks lower), or a
// short note when there are none. Names are aligned by the columns a
// terminal gives them; control and format characters and invalid UTF-8 are
// printed as '?'.
void showHighscores();

// Writes the list to the file at path, merged under the lock with what the
// file holds by then, unless the file is still the one the last
// loadHighscores or saveHighscores of path left holding exactly the list.
// The file is replaced atomically. On failure it stays as it was (or, when
// only the final flush to disk failed, holds the new list, which may not
// survive a crash), and standard error says whether this process's entry is
// now stored. The list stays in memory.
void saveHighscores(const char *path);

// Releases the list, forgets which entries are this process's own and which
// files it left alone, and gives the wait for the lock its whole bound
// again. Nothing is written; calling it again does nothing.
void clearHighscores();

#endif
