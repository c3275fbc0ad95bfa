#ifndef HIGHSCORE_FILE_H
#define HIGHSCORE_FILE_H

// The highscore file on disk: found where it really lives, read with
// bounds, replaced atomically and kept in a backup before anything of it
// could be lost. The lock between games is in lock.h.
//
// Calling sequence, for whoever changes the file, once the descriptors 0, 1
// and 2 are open (so that no file opened here can become one of them):
//   1. resolveList() on the path the game names, once: every later step
//      gets the path where the list really lives, which is never a link;
//   2. ListLock::lock() (lock.h) on that path, with the game's deadline; if
//      it fails only because this player may not write there (readOnly()),
//      the list may still be read, but not written;
//   3. removeTemporaries(), while the lock is held;
//   4. readList(); before anything is written, mayReplace() (access.h) on
//      what it read; if what it read cannot be written back whole (the
//      caller parses it and decides), keepBackup() before writing;
//   5. replaceFile() with the new bytes (flushDirectory() alone when the
//      file already holds them but an earlier flush failed);
//   6. ListLock::unlock(), or let the lock go out of scope.
// The lock is held from 2 to 6 and nowhere else; nothing between them
// writes to standard output or standard error, so a stalled terminal never
// holds up another game.
//
// Every new file (a temporary file, a backup) is made private (0600) and only
// then given the owner where allowed, the group and the permissions of the
// list as it was read, so that no file is ever more open than the list.
// Only removeTemporaries() lists the directory, and it leaves one that may
// not be read as it is: a directory that the player may write but not read
// works as any other.
//
// Every function that can fail returns false and puts a short English reason
// into *error ("cannot create highscores.txt.tmp.123.4: No space left on
// device"); the caller decides what to tell the player. errno is not part of
// the result.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace highscore {

// Finds where the list at path really lives: path itself, or, when path is
// a symbolic link that this player or root owns, the file that it (and any
// further links of theirs) leads to, so that a list shared through a link
// stays shared. Every component of the way is held to that rule, of path
// and of each link's target alike, so *real holds no link. A link that
// belongs to anyone else, anywhere on the way, or one that leads to something other than a regular file (a device,
// a directory, a FIFO), is not followed: false with *error, and nothing may
// be stored or made beside it.
bool resolveList(const std::string &path, std::string *real, std::string *error);

// The most entries of the list's folder that one call of removeTemporaries()
// reads, and the most of them named like temporary files that it looks at,
// so that the work done under the lock stays the same however many files
// others put there. A killed save leaves one temporary file.
constexpr std::size_t sweptEntries = 1024;
constexpr std::size_t sweptTemporaries = 32;

// Removes what saves of the list at path left behind when they were killed
// while writing: every regular file whose name is one that replaceFile()
// gives its temporary files and that a game of this player could have made
// (the player's own, or for root also one of the list's owner, which root's
// games give their files), among the first sweptEntries entries of the
// folder and the first sweptTemporaries such names. Files of that name of
// anyone else are left alone, and so is what lies beyond those: in a folder
// that full, killed saves' files may stay until it empties. Call it only with the lock held:
// temporary files are only made under the lock, so no running game can still own one. Best effort;
// a directory that may not be read is left as it is.
void removeTemporaries(const std::string &path);

// What readList() found.
struct ListFile {
    bool exists = false;
    std::string bytes;     // the file's first bytes, at most one more than the limit
    struct stat status {}; // of the file that was read, when it exists
};

// Reads the file at path, from an open made now (so that a share shows what
// the last client wrote), up to limit + 1 bytes, so that the caller can tell
// a file that has more than limit bytes. A missing file has no bytes and
// does not exist. A read that fails with an error that may pass (mayPass()
// in io.h) is made again from a new open, a few times in well under a
// second and never past deadline (the game's, see lock.h). Returns false with *error when the file
// exists but cannot be read: a link (path is one that resolveList() gave),
// not a regular file (a FIFO is never waited for), no permission, or a read
// error that did not pass.
bool readList(const std::string &path, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error);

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
