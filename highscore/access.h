#ifndef HIGHSCORE_ACCESS_H
#define HIGHSCORE_ACCESS_H

// Who may read, write and own the list and the files beside it, as one rule
// that the rest of the component asks here about and decides none of.
//
// Every file a game makes beside the list (temporary files, so the list that
// replaces it, backups, the lock file) gets exactly the list's access: its
// owner (only root can give it, and hands all its files to the list's
// owner), group, mode bits and POSIX access ACL, or no ACL where the list
// has none whatever the folder's default ACL, so that no mask is wider than
// the list's. A co-writer's file (neither root's nor the list owner's) stays
// the co-writer's, so it gets the ACL entries by which everyone may do with
// it just what the list lets them: the list's owner what its owner bits
// give, by a named entry, the list's group by one where the co-writer
// cannot give it, and every named entry of the list's. Where the file
// system keeps no ACL and the mode bits alone would shut someone out, no
// such file is made or kept, and the list is not replaced. The lock file loses every permission of
// those who may read but not write the list, since whoever can open it can hold it. With no list, a
// new list gets what any new file of the player's gets there: the folder's default ACL, else 0666
// less the umask, and in a team folder (set-group-ID, group write) read and write for the group
// whatever the umask, never write for others. A lock file is used only if its owner may write the
// list (in the groups the user database gives the owner, never the file's own, which a set-group-ID
// folder hands to anyone's file) or is root, the list's owner or the folder's owner: its owner can
// open it to others or, in a sticky folder, put another file in its place. A file is made by this
// player's games when the player owns it or, for root, when the list's owner does.
//
// Messages name users and groups by marks that withNames() names once the
// lock is released: the user database may be a server away.

#include "highscore/io.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace highscore {

// The player's effective user id, asked once: a game does not change who it
// is. A forked child asks again, as tools and tests make it another user.
uid_t thisPlayer();

// text with each user or group mark replaced by its name, else its number.
std::string withNames(const std::string &text);

// What to do about a file of owner's at a name that only games use (the
// lock file's, the player's temporary file's) and that no game can use:
// "it belongs to bert, and no game needs it: ask bert or the folder's
// owner to remove it", or "it is your own, and no game needs it: remove it".
std::string removalAdvice(uid_t owner);

// What to do about a file of owner's at the list's name that is no list:
// never its removal, as others may use it. "it belongs to bert: ask bert to
// move it away, or play in another folder", or "it is your own: move it
// away, or play in another folder".
std::string inListsPlace(uid_t owner);

// What to do about a symbolic link of owner's on the way to the list that
// is not followed (mayFollow()): "it belongs to bert, and only your own
// links and root's are followed: play in the folder it leads to".
std::string linkAdvice(uid_t owner);

// "" for a list of another version of the player's own, else "; it belongs
// to bert: play that version here, or this one in another folder".
std::string whoseFile(uid_t owner);

// Who owner is in a message: "bert", or "you" for the player.
std::string ownerName(uid_t owner);

// "" for a list of the player's own, else "; it belongs to bert: ask bert
// to let you <what> it, by its group or an ACL" (what: "write", ...).
std::string shareAdvice(uid_t owner, const std::string &what);

// Whether a symbolic link of status link is followed on the way to the
// list: only the player's or root's (a link is a player's, not a game's, so
// root follows only its own), as another's may lead writes anywhere.
bool mayFollow(const struct stat &link);

// Every call below that takes a Place (io.h) looks at the list and its
// folder from the folder's descriptor, never by a path; the path names them
// in messages.

// Why this player may not write the list at place; no failure if it may.
Failure whyNoWrite(const Place &place);

// Whether this player may replace the list at place (status list): write it,
// rename over it (a sticky folder lets only its owner, the folder's owner
// and root) and give a new file its group where that matters, lest the list
// be taken from those it was shared with. Else false, *error saying why and
// whose it is. Checks that may pass retry until deadline.
bool mayReplace(const Place &place, const struct stat &list, Deadline deadline, std::string *error);

// Gives the new, private file fd beside the list at place the access of the
// list of status *list (null: none yet), permissions last, as an owner or
// group change clears set-ID bits: where the file cannot be the list's
// owner's, the ACL entries that let everyone do with it just what the list
// lets them (the list's owner by a named entry). Fails if a group that
// matters cannot be given, or if the file, not the owner's, cannot be given
// that access (a file system without ACLs, where the mode bits alone would
// shut someone out). Otherwise permissions or an ACL not given leave it
// private, in *warning.
bool giveAccess(int fd, const Place &place, const struct stat *list, std::string *warning,
                std::string *error);

// Whether a file created beside the list at place (status *list, null: none
// yet) with *mode, the umask set aside, has at once all that giveAccess()
// would give it, so that it need not be called.
bool accessAtCreation(const Place &place, const struct stat *list, mode_t *mode);

// Whether st (a link not followed) can only be a backup of this player's
// games beside a list of listOwner's: a regular file of theirs, no other name.
bool ownBackup(const struct stat &st, uid_t listOwner);

// Whether st (a link not followed) may be a temporary file of this player's
// games beside the list at place: a regular file they made.
bool ownTemporary(const struct stat &st, const Place &place);

// Why this player may not make the lock file of the list at place: only one
// who may write the list may, as a reader's would lock out its owner. No
// failure when it may, or when there is no list yet.
Failure whyNoLockFile(const Place &place);

// Gives fd, a new lock file that only this player can open yet, the access
// the list at place calls for (a new list's where there is none), as
// giveAccess() does, less every permission of those who may only read the
// list. Best effort where the list is this player's: where its access
// cannot be read or given, it stays private. Else false, *error saying why
// and what to do, where it would shut out those the list lets in.
bool giveLockFileAccess(int fd, const Place &place, std::string *error);

// What lockFileUsable() saw of the list and the lock file beside it.
struct LockFileFit {
    struct stat list {};    // the list's status, all zero if there is none
    bool unmatched = false; // whether matchList() is to give the lock file the list's access
};

// Whether the lock file fd (status lock) may be used for the list at place,
// whose status goes to fit->list; else false, *error saying why, whose it is
// and what to do. fit->unmatched: the lock file lacks the list's access and
// can only be this player's games' (no data, no other name), so that
// matchList() is to give it.
bool lockFileUsable(int fd, const struct stat &lock, const Place &place, LockFileFit *fit,
                    std::string *error);

// Whether the lock file fd lacks the access the list at place calls for now,
// as the list may have been shared or closed since, and can only be this
// player's games' (anything else may be linked there by someone): then the
// holder of its lock puts a fresh one in its place (lock.h).
bool lockFileUnmatched(int fd, const Place &place);

// Gives the lock file fd the access the list at place calls for now, where
// lockFileUnmatched(); for a lock file that cannot be put in its place.
// Best effort.
void matchList(int fd, const Place &place);

// "; " and what to do about the lock file leaf (its name in the folder) of
// the list at place that this player could not open or may not use. One
// that writers' games may hold is never to be removed: the advice is the command that gives it the
// list's access, and who may run it; anything else is its owner's to remove.
std::string lockFileAdvice(const Place &place, const std::string &leaf);

// For a wait that ended at its deadline, of the lock file leaf beside the
// list at place (status lock): "belongs to bert and has mode 0666", and
// where it lets in more than may write the list, one of whom may hold it,
// the command that closes it.
std::string lockFileState(const Place &place, const std::string &leaf, const struct stat &lock);

// Why this player may not write the list at place or its folder; else "".
std::string whyReadOnly(const Place &place);

} // namespace highscore

#endif
