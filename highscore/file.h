#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: locked, read with bounds, replaced atomically
// and kept in a backup before anything of it could be lost.
//
// Calling sequence, for whoever changes the file:
//   1. openStandardStreams(), once before the first file is opened;
//   2. DirectoryLock::lock() on the file's path, with the game's deadline;
//   3. readList(); before anything is written, mayReplace() on what it read;
//      if what it read cannot be written back whole (the caller parses it
//      and decides), keepBackup() before writing;
//   4. replaceFile() with the new bytes (flushDirectory() alone when the
//      file already holds them but an earlier flush failed);
//   5. DirectoryLock::unlock(), or let the lock go out of scope.
// The lock is held from 2 to 5 and nowhere else; nothing between them
// writes to standard output or standard error, so a stalled terminal never
// holds up another game.
//
// Every new file (a temporary file, a backup) is made private (0600) and only
// then given the owner where allowed, the group and the permissions of the
// list as it was read, so that no file is ever more open than the list.
// Nothing here lists the directory: a directory that the player may write
// but not read works as any other.
//
// Every function that can fail returns false and puts a short English reason
// into *error ("cannot create highscores.txt.tmp.123.4: No space left on
// device"); the caller decides what to tell the player. errno is not part of
// the result.

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/stat.h>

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
    std::string bytes;     // the file's first bytes, at most one more than the limit
    struct stat status {}; // of the file that was read, when it exists
};

// Reads the file at path, up to limit + 1 bytes, so that the caller can tell
// a file that has more than limit bytes. A missing file has no bytes and
// does not exist. Returns false with *error when the file exists but cannot
// be read: not a regular file (a FIFO is never waited for), no permission,
// or a read error.
bool readList(const std::string &path, std::uint64_t limit, ListFile *file, std::string *error);

// Whether the status now is of the same file as before, not changed since:
// the same device and inode, size, and times of the last change.
bool unchanged(const struct stat &before, const struct stat &now);

// Whether the file at path is still the one whose status was before, not
// changed since. False when path holds no file now.
bool unchangedSince(const std::string &path, const struct stat &before);

// Whether this player may replace the list read as file (nothing to check
// when it does not exist): the player may write it, and can give a new file
// its group wherever the group has other permissions than everyone else.
// Otherwise a new file would take the list away from those it was shared
// with. Returns false with *error saying why not.
bool mayReplace(const std::string &path, const ListFile &file, std::string *error);

// The most backups of one list that one player keeps.
constexpr unsigned keptBackups = 10;

// Keeps the bytes that were read as file (never the file's bytes read again)
// as path.bak.N, unless the newest backup already holds them. N is the first
// of the names path.bak.1, path.bak.2, ... that is free, among the first
// keptBackups names that are free or a backup of this player (a regular file
// that this player owns); when none of those is free, the oldest of those
// backups is replaced. Names held by anything else (a link, another player's
// file) are passed over and never replaced, so a name is found whatever
// names exist. *name is the backup that holds the bytes and *made tells
// whether it is new; it is complete on disk before this returns.
bool keepBackup(const std::string &path, const ListFile &file, std::string *name, bool *made,
                std::string *error);

// What replaceFile() did.
struct Replaced {
    bool renamed = false;  // path holds the new bytes now
    struct stat status {}; // of the new file, once renamed
    std::string warning;   // the permissions of the list could not be given
};

// Replaces the list read as old by one holding bytes: they are written to a
// private temporary file beside path whose name no other game uses, given
// the list's owner where allowed, group and permissions (those of a new file
// when there was no list), flushed to disk, and renamed over path; then the
// directory is flushed, so that the rename survives a crash. If the
// permissions cannot be given, the new file stays private and
// done->warning says so. On failure before the rename the old file is
// unchanged and the temporary file is removed again; no other file is ever
// removed. A failure of the last flush leaves done->renamed set.
bool replaceFile(const std::string &path, const std::string &bytes, const ListFile &old,
                 Replaced *done, std::string *error);

// Flushes the directory of path to disk, so that a rename in it survives a
// crash; a file system that cannot flush a directory is not a failure.
bool flushDirectory(const std::string &path, std::string *error);

} // namespace highscore

#endif
