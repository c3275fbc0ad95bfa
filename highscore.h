#ifndef HIGHSCORE_H
#define HIGHSCORE_H

// The highscore list of the game. There is one list per process, held inside
// the component: addHighscore and loadHighscores fill it, showHighscores
// prints it, saveHighscores writes it to a file and clearHighscores releases
// it. The list is ordered by points, best first; ties go to the faster time,
// then to the older entry. It keeps the 100 best entries.
//
// The file is line-based text with a version line first (the format is
// described in the README). Between loadHighscores and saveHighscores (or
// clearHighscores) the component holds an exclusive lock on the lock file
// "<path>.lock" beside it, so that games finishing at the same moment in the
// same directory all keep their entries.
//
// No function throws, exits the process or needs a particular call order.
// Failures are reported by one short line on standard error that starts with
// "highscores: "; a missing file is not a failure. Every pointer argument is
// only read during the call and never kept; a null pointer is accepted.

// Adds an entry for name, who found the value after seconds among len
// numbers, and returns the points it scored:
//   round(1000 * min(len, 1000000) / (1 + s)),
// where s is seconds rounded to microseconds and kept within 0 ... 1e9
// (a negative value counts as 0, NaN and infinity as 1e9). The result is
// therefore at most 1e9, and 0 for len 0. A null name counts as the empty
// name; a name longer than 128 KiB is cut there (before a UTF-8 character that
// would be split). The entry is marked as this process's own in
// showHighscores and is written by the next saveHighscores.
unsigned int addHighscore(const char *name, double seconds, unsigned int len);

// Takes the lock "<path>.lock" (waiting up to 15 s for other games), reads the
// file at path and merges its entries into the list; entries already in the
// list, such as one added before, stay, and an entry that is in both is not
// doubled. A missing file is an empty list, without a message. Lines that
// cannot be read are skipped and remembered: the next saveHighscores keeps the
// original file in a backup first. A file that exists but cannot be read (not a
// regular file, no permission) is reported, and saveHighscores then leaves it
// alone. The lock is held until saveHighscores or clearHighscores; loading
// another path releases it first.
void loadHighscores(const char *path);

// Prints the list as a table on standard output: heading, then rank, name,
// points, seconds and length of the ten best entries, with this process's own
// entry marked (and shown below the ten if it ranks lower). Control characters
// and invalid UTF-8 in names are shown as '?', and long names are cut to the
// column. Shows a short note when the list is empty.
void showHighscores();

// Writes the list to the file at path: to a temporary file beside it, flushed
// to disk, then renamed over the old file, so the file is never torn. If the
// lock of path is not held (no loadHighscores of path before), it is taken and
// the file is read and merged first, so no stored entry is lost. If the last
// read found unreadable lines, the original file is first kept as
// "<path>.bak.N" (the first free N from 1), named on standard error. On
// failure the old file stays as it was and standard error says so. The lock
// is released in any case; the list stays in memory.
void saveHighscores(const char *path);

// Releases the list, forgets this process's own entry and releases the lock if
// it is still held. Nothing is written. Calling it again does nothing.
void clearHighscores();

#endif
