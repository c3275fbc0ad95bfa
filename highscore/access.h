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
// for root, when the list's owner does (madeByThisPlayersGames()).

#include "highscore/io.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace highscore {

// The name of the group, or its number when it has none.
std::string groupName(gid_t gid);

// The name of the user, or "uid N" when it has none.
std::string userName(uid_t uid);

// Where a message names a user or a group, it holds a mark with the number
// instead, and the name is looked up only by withNames(), once the lock is
// released: the user database may be a server away, and no game waits for
// it. userMark(uid) stands for userName(uid), groupMark(gid) for
// groupName(gid); a mark holds NUL bytes, which no path can.
std::string userMark(uid_t uid);
std::string groupMark(gid_t gid);

// text with every mark in it replaced by the name it stands for.
std::string withNames(const std::string &text);

// The permission bits of mode as four octal digits, "0640".
std::string octalMode(mode_t mode);

// What the player can do about a file of owner's that stands where the list
// or its lock file belongs and keeps games from using it: "it belongs to
// bert: ask bert or the folder's owner to remove it", or, for the player's
// own file, "it is this player's own: remove it". The name is a mark, as in
// the two below.
std::string removalAdvice(uid_t owner);

// For a list of owner's that games of this player cannot use: empty when it
// is the player's own, otherwise "; " and whose it is and whom to ask to
// remove it.
std::string whoseFile(uid_t owner);

// For a list of owner's that this player may not use as what says ("write",
// "read and write"): empty when it is the player's own, otherwise "; " and
// whose it is and whom to ask: "; it belongs to bert: ask bert to let this
// player write it, or to remove it".
std::string shareAdvice(uid_t owner, const std::string &what);

// Who owns the file whose status is st, and its mode: "belongs to bert and
// has mode 0664".
std::string ownerAndMode(const struct stat &st);

// Whether a file of owner's beside a list of listOwner's can be one that
// this player's games made: the player's own, and for root also the list
// owner's, as root's games hand their files to the list's owner. The one
// test of what is the player's own, for backups, temporary files, the lock
// file and links.
bool madeByThisPlayersGames(uid_t owner, uid_t listOwner);

// Whether a symbolic link whose status is link is followed on the way to the
// list: only one that this player or root owns. A link of anyone else's may
// lead the player's writes anywhere. (A link is the player's own, not a
// game's, so root follows only its own.)
bool mayFollow(const struct stat &link);

// Whether the group of a file with this mode may do other things than
// everyone else: only then does it matter which group the file has.
bool groupMatters(mode_t mode);

// Whether a file this player creates in the directory dir has the group
// gid, or can be given it: root, a member of the group, or a directory that
// hands its group to new files.
bool canGiveGroup(gid_t gid, const std::string &dir);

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

// Gives the new, private file fd beside the list at path what the list,
// whose status is *list, has (see the rule above): its owner where the
// player may (root), its group, its ACL or none, and then its permissions
// (a change of owner or group would clear a set-ID bit given earlier). With
// no list (null), what a new list in that folder gets. A group that cannot
// be given is a failure where the group has other permissions than everyone
// else; permissions or an ACL that cannot be given leave the file private,
// said in *warning.
bool giveAccess(int fd, const std::string &path, const struct stat *list, std::string *warning,
                std::string *error);

// Whether the file whose status is st (a link not followed) can only be a
// backup made by this player's games, beside a list of listOwner's: a
// regular file with no other name (madeByThisPlayersGames()). Any other file
// at a backup's name is never replaced.
bool ownBackup(const struct stat &st, uid_t listOwner);

// Which files a game of this player may have made as temporary files beside
// the list at path: regular files made by this player's games.
class OwnTemporaries {
  public:
    explicit OwnTemporaries(const std::string &path);

    // Whether the file whose status is st (a link not followed) may be one.
    bool couldHaveMade(const struct stat &st) const;

  private:
    uid_t listOwner_; // this player, while there is no list
};

// Makes the lock file at name, with flags (O_CREAT | O_EXCL are added), for
// the list at path. Only a player who may write the list makes it, while
// there is a list: one made by a player who may only read the list would be
// that player's, and lock out the list's owner. It is found at its name
// only with all the access it gets (the rule above, from the list, or
// while there is no list, from what a new list would get). No descriptor
// on failure, and why: EEXIST when another game made it at the same moment.
Fd makeLockFile(const std::string &name, const std::string &path, int flags);

// Whether the lock file whose status is lockFile lets in more players than
// the list at path gives write to: then someone who may not write the list
// may hold it, and no game of the list's players made it so.
bool moreOpenThanList(const struct stat &lockFile, const std::string &path);

// Gives the lock file at fd the owner, group and permissions the list at
// path calls for, should the list have been given to other players since
// the lock file was made, provided the lock file can only be one that a
// game of this player made: a regular file made by this player's games
// with no data and no other name. Anything else at the lock file's name
// may be another file that someone linked there, and is never given
// another mode or group. Best effort.
void matchList(int fd, const std::string &path);

// Whether the lock file whose status is lock may be used for the list at
// path: only one that nobody who may not write the list controls (see the
// rule above). False with *error saying why, whose it is and what to do.
bool lockFileUsable(const struct stat &lock, const std::string &path, std::string *error);

// For a lock file at name of the list at path that this player could not
// open: "; " and what the player can do, or empty where this player may not
// write the list anyway. A lock file that writers' games may hold is never
// to be removed: the advice is then the command that gives it the access
// the list calls for, and who may run it; anything else that stands there
// is to be removed by its owner.
std::string lockFileAdvice(const std::string &name, const std::string &path);

// For the lock file at name of the list at path, whose status is there:
// "ask bert to run: chmod 0660 highscores.txt.lck" and the rest of the
// command that gives it exactly the access the list calls for, with whoever
// may run it; empty when that access cannot be told.
std::string lockFileRemedy(const std::string &name, const std::string &path,
                           const struct stat &there);

// Why this player may not write the list at path, naming the list or,
// where it is the folder that may not be written, the folder; empty when
// neither is the reason.
std::string whyReadOnly(const std::string &path);

} // namespace highscore

#endif
