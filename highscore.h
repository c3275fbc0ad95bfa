#ifndef HIGHSCORE_H
#define HIGHSCORE_H

// The highscore list of the game. There is one list per process, held inside
// the component: addHighscore and loadHighscores fill it, showHighscores
// prints it, saveHighscores writes it to a file and clearHighscores releases
// it. The list is ordered by points, best first; ties go to the faster time,
// then to the older entry. It keeps the 100 best entries.
//
// The file is line-based text with a version line first (the format is
// described in the README). Whenever loadHighscores or saveHighscores reads
// and rewrites the file, it holds an exclusive lock on the lock file
// "<path>.lck" beside it, so that games finishing at the same moment keep all
// their entries, also on different machines that share the folder. The lock
// is held only for that, never while anything is printed, and all the waits
// for it of one game together last at most 10 s. A player who may not write
// the file may not open the lock file either; such a game reads the file
// without the lock and stores nothing. When path is a symbolic link that the
// player or root owns, the file it leads to is read and replaced where it
// is; a link that belongs to anyone else is reported and not followed.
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
// name; a name longer than 4096 bytes is cut there (before a UTF-8 character
// that would be split). The entry is stored in a file by the next
// loadHighscores or saveHighscores, and from then on showHighscores marks it
// as this process's own.
unsigned int addHighscore(const char *name, double seconds, unsigned int len);

// Reads the file at path and merges its entries into the list; entries
// already in the list, such as one added before, stay, and an entry that is
// in both is not doubled. If that changes what the file should hold, the
// file is read and merged again under the lock and rewritten at once, still
// under it, so an entry added before is stored before anything is shown. A
// missing file is an empty list, without a message, and is only created to
// store an entry.
//
// Before a file that had to be read with losses (unreadable lines, a name
// longer than 4096 bytes, more than the about 52 MB that are read) is
// rewritten, the bytes read of it are kept as "<path>.bak.N", unless the
// newest backup already holds them; standard error names the backup. Each
// player keeps the 10 newest: N is the first free of the first ten names
// that are free or the player's own backups, else the oldest of those is
// replaced; names held by anything else are passed over. The file is not
// replaced when the player may not write it, or cannot give a new file its
// group where that group has other permissions than everyone else; a new
// file gets the list's group and permissions, and stays private (0600),
// said on standard error, where the permissions cannot be given. A file that exists but cannot be
// read (not a regular file, no permission) or whose first line names another version of the file
// (older or newer, in any spelling: "highscores v2", "Highscores V0") is
// reported and left as it is, by this call and every later saveHighscores. If an entry
// could not be stored, standard error says so and that saveHighscores tries
// again.
void loadHighscores(const char *path);

// Prints the list as a table on standard output: heading, then rank, name,
// points, seconds and length of the ten best entries, with this process's own
// stored entry marked (and shown below the ten if it ranks lower). An entry
// that no file has stored yet is not shown. Names are aligned and cut by the
// columns a terminal gives them; control and format characters and invalid
// UTF-8 are shown as '?'. Shows a short note when the list is empty.
void showHighscores();

// Writes the list to the file at path, unless the last loadHighscores or
// saveHighscores of path left the file holding exactly the list and it is
// still that file, unchanged. A file that another tool replaced, rewrote or
// removed since is taken as it is now, and this process's entries are added
// to it again. Under the
// lock the file is read and merged first, so no stored entry is lost; the
// backup rule of loadHighscores applies. The new bytes go to a temporary file
// beside path whose name no other game uses, flushed to disk, then renamed
// over the old file, so the file is never torn, and the directory is flushed
// after it. On failure the old file stays as it was (or, when only the last
// flush failed, holds the new list that may not survive a crash) and
// standard error says so, and whether this process's entry is now stored or
// not. The list stays in memory.
void saveHighscores(const char *path);

// Releases the list, forgets this process's own entries and the files it left
// alone, and gives the wait for the lock its whole bound again. Nothing is
// written. Calling it again does nothing.
void clearHighscores();

#endif
