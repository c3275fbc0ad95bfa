#ifndef HIGHSCORE_H
#define HIGHSCORE_H

// The game's highscore list, one per process and held here: addHighscore and
// loadHighscores fill it, showHighscores prints it, saveHighscores writes it
// to a file, clearHighscores releases it. It keeps the 100 best by points,
// ties going to the faster time, then to the older entry.
//
// No function throws, exits or needs a call order. A pointer is read only
// during the call; a null path makes the call do nothing. A failure is one
// line on standard error starting "highscores: ", and leaves the file whole;
// a missing file is no failure. The lock between games is taken only inside
// loadHighscores and saveHighscores, to rewrite the file, never while
// anything is printed, and all of one game's waits for it last at most 10 s.
// The files on disk, for administrators: doppelzahl(6), THE HIGHSCORE FILE
// (doc/doppelzahl.6.in).

// Adds an entry for name, who found the value after seconds among len
// numbers, and returns its points: round(1000 * min(len, 1000000) / (1 + s)),
// s being seconds rounded to microseconds within 0 ... 1e9 (negative counts
// as 0, NaN and infinity as 1e9); 0 for len 0. A null name is the empty
// name; a name is cut at 4096 bytes, before a UTF-8 character it would split.
// The entry is in memory only until the next loadHighscores or
// saveHighscores stores it; then showHighscores marks it as this process's.
unsigned int addHighscore(const char *name, double seconds, unsigned int len);

// Merges the entries of the file at path into the list, doubling none. If
// that changes what the file should hold, it is rewritten at once under the
// lock, so an added entry is stored before anything is shown; bytes the
// rewrite would lose go to a backup first, which standard error names. A
// missing file is an empty list, made only to store an entry. A file that
// cannot be read, is of another format version or may not be replaced by
// this player is reported and left as it is, here and by every later
// saveHighscores of path. An entry not stored is reported, and
// saveHighscores tries again.
void loadHighscores(const char *path);

// Prints on standard output the table of the ten best entries a file has
// stored (rank, name, points, seconds, length), this process's own marked
// and shown below the ten if they rank lower, or a short note if there are
// none. Names are aligned by their terminal columns; control and format
// characters and invalid UTF-8 print as '?'.
void showHighscores();

// Writes the list to the file at path, merged under the lock with what it
// holds by then, unless it is still as the last loadHighscores or
// saveHighscores of path left it, holding exactly the list. The file is
// replaced atomically. On failure it stays as it was (or, if only the final
// flush to disk failed, holds the new list, which may not survive a crash),
// and standard error says whether this process's entry is stored. The list
// stays in memory.
void saveHighscores(const char *path);

// Releases the list, forgets which entries are this process's and which
// files it left alone, and restores the whole bound of the wait for the
// lock. Writes nothing; calling it again does nothing.
void clearHighscores();

#endif
