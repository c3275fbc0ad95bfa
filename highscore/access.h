#ifndef HIGHSCORE_ACCESS_H
#define HIGHSCORE_ACCESS_H

// Who may read, write and own the list and the files beside it: which links
// are followed, who may replace the list, what owner, group and permissions
// a new file beside it gets, which files a game may take for its own
// (backups, temporary files, the lock file), and how the owner of a file in
// the way is named to the player. The rest of the component asks here and
// decides nothing of it itself. Failures are reported as io.h says.
//
// The rule: every file a game makes beside the list (its temporary files,
// so the list that replaces it, its backups and its lock file) gets exactly
// the list's access: the list's owner (only root can give it; root's files
// are all handed to the list's owner), its group, its mode bits and its
// POSIX access ACL, or no ACL where the list has none, whatever default ACL
// the folder has, so that a mask is never wider than the list's. The lock
// file gets the same less every permission of those who may read but not
// write the list, since whoever can open it can hold it. Where there is no
// list yet, a new list gets what any new file of the player's gets there:
// the folder's default ACL, or else 0666 less the umask, and in a team
// folder (set-group-ID, group write) read and write for the group whatever
// the umask, never write for everyone else. Only a lock file whose owner
// may write the list (or is root, the list's owner or the folder's owner,
// who may replace the list anyway) is used: whoever owns it can open it to
// others or, in a folder with the sticky bit, put another file in its place.
// A file counts as made by this player's games when the player owns it, or,
// for root, when the list's owner does: root's games hand their files on.
//
// Messages name users and groups by marks that withNames() turns into names
// once the lock is released: the user database may be a server away, and no
// game waits for it.

#include "highscore/io.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace highscore {

// The player's effective user id, asked of the system once: a game does not
// change who it is. A forked child asks again, as it may become another user
// before it plays, as tools and tests that start games as others do.
uid_t thisPlayer();

// text with every user or group mark in it replaced by the name (or, where
// there is none, the number) it stands for.
std::string withNames(const std::string &text);

// What the player can do about a file of owner's that stands where the list
// or its lock file belongs and keeps games from using it: "it belongs to
// bert: ask bert or the folder's owner to remove it", or, for the player's
// own file, "it is this player's own: remove it".
std::string removalAdvice(uid_t owner);

// For a list of owner's that games of this player cannot use: empty when it
// is the player's own, otherwise "; " and removalAdvice().
std::string whoseFile(uid_t owner);

// For a list of owner's that this player may not use as what says ("write",
// "read and write"): empty when it is the player's own, otherwise "; it
// belongs to bert: ask bert to let this player write it, or to remove it".
std::string shareAdvice(uid_t owner, const std::string &what);

// Whether a symbolic link whose status is link is followed on the way to the
// list: only one that this player or root owns. A link of anyone else's may
// lead the player's writes anywhere. (A link is the player's own, not a
// game's, so root follows only its own.)
bool mayFollow(const struct stat &link);

// Why this player may not write the file at path: no failure when the
// player may.
Failure whyNoWrite(const std::string &path);

// Whether this player may replace the list at path, whose status is list:
// the player may write it, may rename a file over it (in a folder with the
// sticky bit, only its owner, the folder's owner and root may), and can give
// a new file its group wherever the group has other permissions than
// everyone else. Otherwise a new file would take the list away from those
// it was shared with. Returns false with *error saying why not, and, where
// another player's list stands in the way, whose it is. A check of the
// permission that fails with an error that may pass is made again until
// deadline (withRetries()).
bool mayReplace(const std::string &path, const struct stat &list, Deadline deadline,
                std::string *error);

// Gives the new, private file fd beside the list at path the access that
// the rule above gives it from the list whose status is *list (null: none
// yet), its permissions last, as a change of owner or group would clear a
// set-ID bit given earlier. A group that cannot be given is a failure where
// the group has other permissions than everyone else; permissions or an ACL
// that cannot be given leave the file private, said in *warning.
bool giveAccess(int fd, const std::string &path, const struct stat *list, std::string *warning,
                std::string *error);

// Whether a file that this player creates beside the list at path, whose
// status is *list (null: none yet), with *mode (the umask set aside) has all
// that giveAccess() would give it as it is made, so that it need not be
// called: the list is the player's own, a new file there gets the list's
// group, and neither the list nor the folder has an ACL; with no list, the
// folder has no default ACL. False where giveAccess() is still needed.
bool accessAtCreation(const std::string &path, const struct stat *list, mode_t *mode);

// Whether the file whose status is st (a link not followed) can only be a
// backup made by this player's games, beside a list of listOwner's: a
// regular file of theirs with no other name. Any other file at a backup's
// name is never replaced.
bool ownBackup(const struct stat &st, uid_t listOwner);

// Whether the file whose status is st (a link not followed) may be a
// temporary file that a game of this player made beside the list at path:
// a regular file made by this player's games (while there is no list, the
// player's own).
bool ownTemporary(const struct stat &st, const std::string &path);

// Makes the lock file at name, with flags (O_CREAT | O_EXCL are added), for
// the list at path. Only a player who may write the list makes it, while
// there is a list: one made by a player who may only read the list would be
// that player's, and lock out the list's owner. It is found at its name
// only with all the access the rule above gives it. No descriptor on
// failure, and why: EEXIST when another game made it at the same moment.
Fd makeLockFile(const std::string &name, const std::string &path, int flags);

// Whether the lock file fd, whose status is lock, may be used for the list
// at path: only one that nobody who may not write the list controls (see
// the rule above). False with *error saying why, whose it is and what to
// do. *unmatched says whether it lacks the access the list calls for and
// can only be one that this player's games made (a regular file of theirs
// with no data and no other name), so that matchList() is to give it.
bool lockFileUsable(int fd, const struct stat &lock, const std::string &path, bool *unmatched,
                    std::string *error);

// Gives the lock file at fd the owner, group and permissions the list at
// path calls for, should the list have been given to other players since
// the lock file was made, provided it can still only be one that a game of
// this player made (see lockFileUsable()). Anything else at the lock file's
// name may be another file that someone linked there, and is never given
// another mode or group. Best effort.
void matchList(int fd, const std::string &path);

// For a lock file at name of the list at path that this player could not
// open or may not use: "; " and what the player can do. A lock file that
// writers' games may hold is never to be removed: the advice is then the
// command that gives it the access the list calls for, and who may run it;
// anything else that stands there is to be removed by its owner.
std::string lockFileAdvice(const std::string &name, const std::string &path);

// The owner and mode of the lock file at name of the list at path, whose
// status is lock, for a wait that ended at its deadline: "belongs to bert
// and has mode 0666", and where it lets in more players than the list gives
// write to, one of whom may hold it, the command that closes it to them.
std::string lockFileState(const std::string &name, const std::string &path,
                          const struct stat &lock);

// Why this player may not write the list at path, naming the list or,
// where it is the folder that may not be written, the folder; empty when
// neither is the reason.
std::string whyReadOnly(const std::string &path);

} // namespace highscore

#endif
