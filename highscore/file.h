#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: found where it really lives, read with
// bounds, replaced atomically and kept in a backup before anything of it
// could be lost.
//
// Calling sequence, once the descriptors 0, 1 and 2 are open:
//   1. resolveList() on the game's path, once (every later step gets its
//      result, never a link), and servedHereOnly() of it;
//   2. ListLock::lock() (lock.h) with the game's deadline; if only
//      readOnly() stands in the way, the list may be read but not written;
//   3. refreshFolder() where 1 said it is needed;
//   4. readList(), on a share until it shows the list that ListLock's mark
//      names (lookAgain() between the tries); removeLeftover() when nothing
//      is to be written, else
//      mayReplace() (access.h) on what it read, and keepBackup() first if
//      the caller's parse finds that it cannot be written back whole;
//   5. replaceFile() (flushDirectory() alone when the file already holds the
//      bytes but an earlier flush failed), then ListLock::mark();
//   6. ListLock::unlock(), or let the lock go out of scope.
// The lock is held from 2 to 6 and nowhere else.
//
// Every new file is first the player's one temporary file (path + ".tmp."
// and the user ID), made with the list's access where it can have it all at
// once (accessAtCreation() in access.h), else private and given it then, so
// that no file is more open than the list; then renamed or linked, so that
// a killed save leaves only that name. Made only under the lock, so one
// game of a player at a time uses the name.

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace highscore {

// Finds where the list at path really lives (*real, no link), following the
// links on the way that mayFollow() (access.h) allows, so that a list shared
// through a link stays shared. False with *error, and nothing is to be made
// beside it, for another link or what is no regular file.
bool resolveList(const std::string &path, std::string *real, std::string *error);

// Removes what a killed save of this player left at its temporary file's
// name (madeByThisPlayersGames() in access.h), nothing else. Best effort: a
// write that needs the name says why not.
void removeLeftover(const std::string &path);

// Reads the folder of the list at path, up to the list's name and a bounded
// number of entries. On a share this makes the client look again at what
// the folder holds: else it may keep opening a list that another client has
// replaced, and fail with a stale handle however often it tries (seen on
// GlusterFS, where a read after that failure does not mend it). Best effort.
void refreshFolder(const std::string &path);

// Makes the client of a share look the list at path up again, past what
// its caches hold: it asks the server for an attribute of the file that no
// cache keeps, so that a client still holding the name for a file
// another client replaced hears from the server that it is gone, and looks
// the name up afresh. Best effort.
void lookAgain(const std::string &path);

// Whether only this machine's kernel serves the folder of path (ext2 to 4,
// XFS, Btrfs, tmpfs): all opens share one cache, so no refreshFolder() is
// needed. Ask before the lock: on a share this asks the server, and the
// answer does not change while a game runs.
bool servedHereOnly(const std::string &path);

// What readList() found.
struct ListFile {
    bool exists = false;
    std::string bytes;     // the file's first bytes, at most one more than the limit
    struct stat status {}; // of the file that was read, when it exists
};

// Reads up to limit + 1 bytes of the file at path (one of resolveList()'s),
// from an open made now so that a share shows what the last client wrote;
// a missing file does not exist. A read whose failure may pass is made again
// until deadline (withRetries() in io.h). False with *error for a link, a
// file that is not regular (never waited for), no permission (said with
// whose the file is), or a read that failed.
bool readList(const std::string &path, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error);

// The most backups of one list that one player keeps.
constexpr unsigned keptBackups = 10;

// Keeps file's bytes, as read, as a backup beside path unless this player's
// newest backup holds them: at the first free one of the first keptBackups
// names path.bak.N that are free or this player's (ownBackup() in access.h),
// else over the oldest of those, never over another file; when a bounded
// number of names holds none, at a random name. *name holds the bytes, *made
// says whether it is new; it is on disk before this returns.
bool keepBackup(const std::string &path, const ListFile &file, std::string *name, bool *made,
                std::string *error);

// What replaceFile() did.
struct Replaced {
    bool renamed = false;  // path holds the new bytes now
    struct stat status {}; // of the new file, once renamed
    std::string warning;   // the permissions of the list could not be given
};

// Replaces old, the list as read, by bytes: the temporary file is flushed
// and renamed over path, then the directory is flushed. A failure before the
// rename (a write past the file size limit is one, not the end of the game)
// leaves the list as it was and removes the temporary file, no other; a
// failed last flush leaves done->renamed set.
bool replaceFile(const std::string &path, const std::string &bytes, const ListFile &old,
                 Replaced *done, std::string *error);

// flushDirectoryOf() (io.h) for the folder of path.
bool flushDirectory(const std::string &path, std::string *error);

} // namespace highscore

#endif
