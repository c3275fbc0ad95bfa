#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: found where it really lives, read with
// bounds, replaced atomically and kept in a backup before anything of it
// could be lost.
//
// Calling sequence, for whoever changes the file, once the descriptors 0, 1
// and 2 are open (so that no file opened here can become one of them):
//   1. resolveList() on the path the game names, once: every later step
//      gets the path where the list really lives, which is never a link;
//      and servedHereOnly() of it;
//   2. ListLock::lock() (lock.h) on that path, with the game's deadline; if
//      it fails only because this player may not write there (readOnly()),
//      the list may still be read, but not written;
//   3. removeLeftover(), and refreshFolder() where 1 said it is needed,
//      while the lock is held;
//   4. readList(); before anything is written, mayReplace() (access.h) on
//      what it read; if what it read cannot be written back whole (the
//      caller parses it and decides), keepBackup() before writing;
//   5. replaceFile() with the new bytes (flushDirectory() alone when the
//      file already holds them but an earlier flush failed);
//   6. ListLock::unlock(), or let the lock go out of scope.
// The lock is held from 2 to 6 and nowhere else.
//
// Every new file (a temporary file, a backup) is first written as the
// player's one temporary file (path + ".tmp." and the player's user ID),
// made with the list's access where it can get it all as it is made
// (accessAtCreation() in access.h), else private (0600) and only then given
// it (giveAccess()), so that no file is ever more open than the list; it
// is then renamed or linked to its name, so the temporary file's name is
// the only one a killed save can leave. Temporary files are made only while the lock
// is held, so one game of a player at a time uses the name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace highscore {

// Finds where the list at path really lives: path itself, or, when path is
// a symbolic link that may be followed (mayFollow() in access.h), the file
// that it and any further such links lead to, so that a list shared
// through a link stays shared. Every component of the way, of path and of
// each link's target alike, is held to that rule, so *real holds no link.
// False with *error, and nothing may be stored or made beside it, for a
// link not to be followed anywhere on the way, and for a path that is or
// leads to something other than a regular file (a device, a directory, a
// FIFO, a socket).
bool resolveList(const std::string &path, std::string *real, std::string *error);

// Removes this player's temporary file beside the list at path, which a
// save that was killed left, if it is a regular file made by this player's
// games (madeByThisPlayersGames() in access.h); anything else at the name
// is left alone. Best effort: a write that needs the name says why it stays
// taken.
void removeLeftover(const std::string &path);

// Reads the folder of the list at path, up to the list's own name and at
// most a bounded number of entries, so that however many files others put
// there the work stays the same. On a share this is what makes the client
// look again at what the folder holds: without it, a client may keep
// opening the list that another client has replaced since, and fail with a
// stale handle, however often it tries again (seen on GlusterFS, where a
// read of the folder after such a failure does not mend it either). Needed
// only where servedHereOnly() is false. Best effort; a folder that may not
// be read is left as it is.
void refreshFolder(const std::string &path);

// Whether the folder of the list at path is on a file system that only this
// machine's kernel serves (ext2 to ext4, XFS, Btrfs, tmpfs): there every
// open sees the name as the last rename left it, as all games share one
// cache, and no refreshFolder() is needed. Shares and FUSE keep caches of
// their own. Ask it before the lock: on a share the question is a request
// to the server, and its answer does not change while a game runs.
bool servedHereOnly(const std::string &path);

// What readList() found.
struct ListFile {
    bool exists = false;
    std::string bytes;     // the file's first bytes, at most one more than the limit
    struct stat status {}; // of the file that was read, when it exists
};

// Reads the file at path, from an open made now (so that a share shows what
// the last client wrote), up to limit + 1 bytes, so that the caller can tell
// a file that has more than limit bytes. A missing file has no bytes and
// does not exist. A read that fails with an error that may pass is made
// again from a new open, until deadline (withRetries() in io.h). False with
// *error when the file exists but cannot be read: a link (path is one that
// resolveList() gave), not a regular file (a FIFO is never waited for), no
// permission (said with whose the file is), or a read error that did not
// pass.
bool readList(const std::string &path, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error);

// The most backups of one list that one player keeps.
constexpr unsigned keptBackups = 10;

// Keeps file's bytes, those that were read (never the file's bytes read
// again), as a backup beside path, unless the newest backup of this player already
// holds them. The backup is linked to the first free name among path.bak.1,
// path.bak.2, ... that is free or a backup of this player (ownBackup() in
// access.h), among the first keptBackups such names; when none of those is
// free, the oldest of those backups is replaced. Names held by anything
// else are passed over and never replaced, and so is a name that another
// file takes while the backup is written. A bounded number of names is
// looked at, and where all of them are taken, a name with a random number
// is tried, so that a name is found whatever names exist or appear. *name
// is the backup that holds the bytes and *made tells whether it is new; it
// is complete on disk before this returns.
bool keepBackup(const std::string &path, const ListFile &file, std::string *name, bool *made,
                std::string *error);

// What replaceFile() did.
struct Replaced {
    bool renamed = false;  // path holds the new bytes now
    struct stat status {}; // of the new file, once renamed
    std::string warning;   // the permissions of the list could not be given
};

// Replaces old, the list as it was read, by one holding bytes, written as the
// player's temporary file with the list's access (or, with no list, a new
// list's), flushed to disk, and renamed over path; then the directory is
// flushed, so that the rename survives a crash. If the permissions cannot be
// given, the new file stays private and done->warning says so. On failure
// before the rename the old file is unchanged and the temporary file is
// removed again; no other file is ever removed. A write past the player's
// file size limit is such a failure (EFBIG), not the end of the game. A
// failure of the last flush leaves done->renamed set.
bool replaceFile(const std::string &path, const std::string &bytes, const ListFile &old,
                 Replaced *done, std::string *error);

// Flushes the directory of path to disk, so that a rename in it survives a
// crash; a file system that cannot flush a directory is not a failure.
bool flushDirectory(const std::string &path, std::string *error);

} // namespace highscore

#endif
