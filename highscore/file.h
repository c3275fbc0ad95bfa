#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: found where it really lives, read with
// bounds, replaced atomically and kept in a backup before anything of it
// could be lost.
//
// What each call is for (highscore.cpp:syncList makes them, in its order,
// once the descriptors 0, 1 and 2 are open). resolveList() walks the game's
// path once and opens the list's folder, which every later call gets in
// place of a path. servedHereOnly() tells whether reads there need
// refreshFolder() first. readList() reads the list (on a share again, with
// lookAgain() before each try, until it is the list that the lock's mark
// names), and keepBackup() keeps its bytes where they could not be written
// back whole. replaceFile() puts
// new bytes in the list's place, and flushDirectory() makes an earlier
// rename survive a crash where its flush failed. removeLeftover() clears
// what a killed save left. Every call after servedHereOnly() is made under
// the lock (ListLock in lock.h). The one exception is readList() for a
// player who may only read the list (ListLock::readOnly()), who writes
// nothing.
//
// Every new file is first the player's temporary file, made with the list's
// access where it can have it all at once (accessAtCreation() in access.h),
// else private and given it then, so that no file is more open than the
// list; then renamed or linked into place. Where the file system can, it is
// made without a name and linked at one only once it is whole, just before
// that. Its name is the list's + ".tmp." and the user ID, so that what a killed
// save leaves is found by that name alone, and removed by the next save;
// while another user's file holds that name, a fresh random name instead,
// so that no file a co-player puts there stops a save. Made only under the
// lock, so one game of a player at a time uses the name.

#include "highscore/io.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace highscore {

// Finds where the list at path really lives, walking it a component at a
// time from the folder before (openat(), never following a link there) and
// following the links on the way that mayFollow() (access.h) allows, so that
// a list shared through a link stays shared: *place gets the list's folder,
// open, and the list's name there. False with *error, and nothing is to be
// made beside it, for another link or what is no regular file; also for a
// folder on the way that cannot be opened, with place->dir holding why() and
// *error what opening the lock file, or for EACCES reading the list, says.
bool resolveList(const std::string &path, Place *place, std::string *error);

// Removes what a killed save of this player left at its temporary file's
// name (madeByThisPlayersGames() in access.h), nothing else. Best effort: a
// write that needs the name says why not, or takes another.
void removeLeftover(const Place &place);

// Reads the folder of the list, up to the list's name and a bounded
// number of entries. On a share this makes the client look again at what
// the folder holds: else it may keep opening a list that another client has
// replaced, and fail with a stale handle however often it tries (seen on
// GlusterFS, where a read of the folder after that failure does not mend
// it). Where other names put the list's past the bound, readList() mends
// the stale handle by the list's name alone. Best effort.
void refreshFolder(const Place &place);

// Makes the client of a share look the list at place up again, past what
// its caches hold: it asks the server for an attribute of the file that no
// cache keeps, so that a client still holding the name for a file
// another client replaced hears from the server that it is gone, and looks
// the name up afresh. Best effort.
void lookAgain(const Place &place);

// Whether only this machine's kernel serves the list's folder (ext2 to 4,
// XFS, Btrfs, tmpfs): all opens share one cache, so no refreshFolder() is
// needed. Ask before the lock: on a share this asks the server, and the
// answer does not change while a game runs.
bool servedHereOnly(const Place &place);

// What readList() found.
struct ListFile {
    bool exists = false;
    std::string bytes;     // the file's first bytes, at most one more than the limit
    struct stat status {}; // of the file that was read, when it exists
};

// Reads up to limit + 1 bytes of the list at place (resolveList()'s),
// from an open made now so that a share shows what the last client wrote;
// a missing file does not exist. A read whose failure may pass is made again
// until deadline (Retries in io.h); after a stale handle, the name is looked
// up afresh first, and the tries last as long as a share's client may keep
// a stale name (file.cpp:readAfresh). False with *error for a link, a
// file that is not regular (never waited for), no permission (said with
// whose the file is), or a read that failed.
bool readList(const Place &place, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error);

// The most backups of one list that one player keeps.
constexpr unsigned keptBackups = 10;

// What keepBackup() kept.
struct KeptBackup {
    std::string name;  // the backup's path
    bool made = false; // whether it is new, not one that held the bytes already
};

// Keeps file's bytes, as read, as a backup beside the list unless this player's
// newest backup holds them. Of a bounded number of names (the list's + ".bak.N"), all
// looked at, those that hold this player's backups (ownBackup() in access.h)
// are counted: below keptBackups, the backup goes at the first free one,
// else over the oldest of them, never over another file. Where no name is
// free and none holds such a backup, no backup is made: false, *error naming
// the owners of the files there, so that the list is not written. The
// backup in *kept holds the bytes, and it is on disk before this returns.
bool keepBackup(const Place &place, const ListFile &file, KeptBackup *kept, std::string *error);

// What replaceFile() did.
struct Replaced {
    bool renamed = false;  // the list holds the new bytes now
    struct stat status {}; // of the new file, once renamed
    std::string warning;   // the permissions of the list could not be given
};

// Replaces old, the list as read, by bytes: the temporary file is flushed
// and renamed over the list, then the directory is flushed. A failure before the
// rename (a write past the file size limit is one, not the end of the game)
// leaves the list as it was and removes the temporary file, no other; a
// failed last flush leaves done->renamed set.
bool replaceFile(const Place &place, const std::string &bytes, const ListFile &old, Replaced *done,
                 std::string *error);

// flushDirectoryOf() (io.h) for the list's folder.
bool flushDirectory(const Place &place, std::string *error);

} // namespace highscore

#endif
