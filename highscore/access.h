#ifndef HIGHSCORE_ACCESS_H
#define HIGHSCORE_ACCESS_H

// Who may read, write and own the list and the files beside it: which links
// are followed, who may replace the list, what owner, group and permissions
// a new file beside it gets, which files a game may take for its own
// (backups, temporary files, the lock file), and how the owner of a file in
// the way is named to the player. The rest of the component asks here and
// decides nothing of it itself. Failures are reported as io.h says.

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

// Whether a symbolic link whose status is link is followed on the way to the
// list: only one that this player or root owns. A link of anyone else's may
// lead the player's writes anywhere.
bool mayFollow(const struct stat &link);

// Whether the group of a file with this mode may do other things than
// everyone else: only then does it matter which group the file has.
bool groupMatters(mode_t mode);

// Whether a file this player creates in the directory dir has the group
// gid, or can be given it: root, a member of the group, or a directory that
// hands its group to new files.
bool canGiveGroup(gid_t gid, const std::string &dir);

// The permissions that a new file of this player gets: 0666 less the umask.
mode_t newFileMode();

// Whether this player may write the file at path; why not, when not.
Failure writeAccess(const std::string &path);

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

// Gives the new, private file fd what the list whose status is *list has:
// its owner where the player may (root), its group, and then its
// permissions (a change of owner or group would clear a set-ID bit given
// earlier). With no list (null), the permissions of a new file. A group that
// cannot be given is a failure where the group has other permissions than
// everyone else; permissions that cannot be given leave the file private,
// said in *warning.
bool giveAccess(int fd, const struct stat *list, std::string *warning, std::string *error);

// Whether the file whose status is st (a link not followed) can only be a
// backup of this player's: a regular file that this player owns, with no
// other name. Any other file at a backup's name is never replaced.
bool ownBackup(const struct stat &st);

// Which files a game of this player may have made as temporary files beside
// the list at path: regular files of this player's, and for root also those
// of the list's owner, which root's games give their files.
class OwnTemporaries {
  public:
    explicit OwnTemporaries(const std::string &path);

    // Whether the file whose status is st (a link not followed) may be one.
    bool couldHaveMade(const struct stat &st) const;

  private:
    uid_t me_;
    bool listOwned_ = false; // root plays, and the list's owner is known
    uid_t listOwner_ = 0;
};

// Makes the lock file at name, with flags (O_CREAT | O_EXCL are added), for
// the list at path. Only a player who may write the list makes it, while
// there is a list: one made by a player who may only read the list would be
// that player's, and lock out the list's owner. It gets read and write for
// exactly the classes (owner, group, others) that may write the list (while
// there is no list, those the umask would give write to) and, where the
// player can give it, the list's group. No descriptor on failure, and why:
// EEXIST when another game made it at the same moment.
Fd makeLockFile(const std::string &name, const std::string &path, int flags);

// Whether the lock file whose status is lockFile lets in more players than
// the list at path gives write to: then someone who may not write the list
// may hold it, and no game of the list's players made it so.
bool moreOpenThanList(const struct stat &lockFile, const std::string &path);

// Gives the lock file at fd the permissions the list at path calls for,
// should the list have been given to other players since the lock file was
// made, provided the lock file can only be one that a game of this player
// made: a regular file of this player's with no data and no other name.
// Anything else at the lock file's name may be another file that someone
// linked there, and is never given another mode or group. Best effort.
void matchList(int fd, const std::string &path);

} // namespace highscore

#endif
