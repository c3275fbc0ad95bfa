#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: locked, read with bounds, replaced atomically
// and kept in a backup before anything of it could be lost.
//
// Calling sequence, for whoever changes the file:
//   1. openStandardStreams(), once before the first file is opened;
//   2. DirectoryLock::lock() on the file's path, with the game's deadline;
//   3. readList(); if what it read cannot be written back whole (the caller
//      parses it and decides), keepBackup() before writing;
//   4. replaceFile() with the new bytes;
//   5. DirectoryLock::unlock(), or let the lock go out of scope.
// The lock is held from 2 to 5 and nowhere else; nothing between them
// writes to standard output or standard error, so a stalled terminal never
// holds up another game.
//
// Every function that can fail returns false and puts a short English reason
// into *error ("cannot create highscores.txt.tmp.123.4: No space left on
// device"); the caller decides what to tell the player. errno is not part of
// the result.

#include <chrono>
#include <cstdint>
#include <string>

namespace highscore {

// When every wait of one game has to be over.
using Deadline = std::chrono::steady_clock::time_point;

// Opens /dev/null on whichever of the descriptors 0, 1 and 2 is closed, so
// that no file opened afterwards can become standard input, output or error
// and receive what is meant for the terminal.
void openStandardStreams();

// An exclusive lock on the directory that holds the list, shared by every
// game that keeps its list there. The directory is the lock object because
// no game creates, removes or replaces it: whatever happens to the files
// beside the list, two games never hold the lock at once.
class DirectoryLock {
  public:
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;
    ~DirectoryLock()
    {
        unlock();
    }

    // Takes the lock of the directory of path, trying until deadline (at
    // least once). Returns false with *error when the directory cannot be
    // opened or another game holds the lock past the deadline. A held lock
    // of this object is released first.
    bool lock(const std::string &path, Deadline deadline, std::string *error);

    // Releases the lock; nothing happens when none is held.
    void unlock();

  private:
    int fd_ = -1;
};

// What readList() found.
struct ListFile {
    bool exists = false;
    std::string bytes; // the file's first bytes, at most one more than the limit
};

// Reads the file at path, up to limit + 1 bytes, so that the caller can tell
// a file that has more than limit bytes. A missing file has no bytes and
// does not exist. Returns false with *error when the file exists but cannot
// be read: not a regular file (a FIFO is never waited for), no permission,
// or a read error.
bool readList(const std::string &path, std::uint64_t limit, ListFile *file, std::string *error);

// Keeps the bytes of the file at path as path.bak.N, N one more than the
// highest such name in the directory, unless a backup of that name already
// holds the same bytes. *name is the backup that holds them and *made tells
// whether it is new. A new backup is a hard link where possible, else a copy;
// neither replaces an existing name nor follows a link planted there.
bool keepBackup(const std::string &path, std::string *name, bool *made, std::string *error);

// Replaces the file at path by one holding bytes: they are written to a
// temporary file beside it whose name no other game uses, flushed to disk,
// and renamed over path, which keeps its permissions. On failure the old file
// is unchanged and the temporary file is removed again; no other file is
// ever removed.
bool replaceFile(const std::string &path, const std::string &bytes, std::string *error);

} // namespace highscore

#endif
