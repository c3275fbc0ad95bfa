// Who may read, write and own the list and the files beside it, through the
// POSIX calls that tell and set owners, groups and permissions.

#include "highscore/access.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace highscore {

namespace {

// Gives the file fd the owner (where the player may: root) and the group of
// the file whose status is old. Fails only when the group could not be given
// and matters (see groupMatters()): then why.
Failure takeOwnerAndGroup(int fd, const struct stat &old)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid))
        return Failure();
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 || mine.st_gid == old.st_gid)
        return Failure();
    Failure why = failure(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    return groupMatters(old.st_mode) ? why : Failure();
}

// The mode of the lock file of a list of mode list: read and write for
// exactly the classes (owner, group, others) that may write the list.
mode_t lockModeFor(mode_t list)
{
    mode_t writers = list & 0222;
    return writers | (writers << 1);
}

// Gives the lock file at fd the group of the list whose status is list, and
// read and write for those who may write it. Best effort: a player outside
// the list's group keeps the lock file in the player's own group, which
// still lets in every game that may open it.
void giveListsAccess(int fd, const struct stat &list)
{
    if (::fchown(fd, static_cast<uid_t>(-1), list.st_gid) != 0) {
        // not in that group: the player's group stays
    }
    ::fchmod(fd, lockModeFor(list.st_mode));
}

// Whether the file whose status is st can only be a lock file that a game of
// this player made (see matchList()).
bool provablyOwnLockFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && st.st_size == 0;
}

} // namespace

std::string groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

namespace {

// What opens and closes a mark: a NUL byte, then 'u' or 'g'.
constexpr char markEdge = '\0';

} // namespace

std::string userMark(uid_t uid)
{
    return std::string(1, markEdge) + "u" + std::to_string(uid) + markEdge;
}

std::string groupMark(gid_t gid)
{
    return std::string(1, markEdge) + "g" + std::to_string(gid) + markEdge;
}

std::string withNames(const std::string &text)
{
    std::string named;
    std::size_t at = 0;
    for (std::size_t start; (start = text.find(markEdge, at)) != std::string::npos;) {
        std::size_t end = text.find(markEdge, start + 1);
        if (end == std::string::npos || end < start + 3)
            break;
        unsigned long id = std::strtoul(text.c_str() + start + 2, nullptr, 10);
        named += text.substr(at, start - at);
        named += text[start + 1] == 'g' ? groupName(static_cast<gid_t>(id))
                                        : userName(static_cast<uid_t>(id));
        at = end + 1;
    }
    return named + text.substr(at);
}

std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string removalAdvice(uid_t owner)
{
    if (owner == ::geteuid())
        return "it is this player's own: remove it";
    std::string user = userMark(owner);
    return "it belongs to " + user + ": ask " + user + " or the folder's owner to remove it";
}

std::string whoseFile(uid_t owner)
{
    return owner == ::geteuid() ? "" : "; " + removalAdvice(owner);
}

std::string shareAdvice(uid_t owner, const std::string &what)
{
    if (owner == ::geteuid())
        return "";
    std::string user = userMark(owner);
    return "; it belongs to " + user + ": ask " + user + " to let this player " + what +
           " it, or to remove it";
}

std::string ownerAndMode(const struct stat &st)
{
    return "belongs to " + userMark(st.st_uid) + " and has mode " + octalMode(st.st_mode);
}

bool mayFollow(const struct stat &link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

bool groupMatters(mode_t mode)
{
    return ((mode >> 3) & 07) != (mode & 07);
}

bool canGiveGroup(gid_t gid, const std::string &dir)
{
    if (::geteuid() == 0 || ::getegid() == gid)
        return true;
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && st.st_gid == gid;
}

mode_t newFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

Failure writeAccess(const std::string &path)
{
    return failure(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
}

bool mayReplace(const std::string &path, const struct stat &list, Deadline deadline,
                std::string *error)
{
    int code = withRetries(deadline, [&] { return writeAccess(path).code(); });
    if (code != 0) {
        fail(error, "not replacing " + path + ", this player may not write it",
             Failure::because(code));
        *error += shareAdvice(list.st_uid, "write");
        return false;
    }
    // In a folder with the sticky bit only the list's owner, the folder's
    // owner and root may rename another file over it.
    const uid_t me = ::geteuid();
    struct stat dir {};
    if (list.st_uid != me && me != 0 && ::stat(directoryOf(path).c_str(), &dir) == 0 &&
        (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me) {
        *error = "not replacing " + path + ", in its folder only its owner may replace it; " +
                 removalAdvice(list.st_uid);
        return false;
    }
    gid_t group = list.st_gid;
    if (!groupMatters(list.st_mode) || canGiveGroup(group, directoryOf(path)))
        return true;
    *error = "not replacing " + path + ", this player cannot give a new file its group " +
             groupMark(group);
    return false;
}

bool giveAccess(int fd, const struct stat *list, std::string *warning, std::string *error)
{
    mode_t mode = list ? list->st_mode & 0777 : newFileMode();
    if (Failure why = list ? takeOwnerAndGroup(fd, *list) : Failure())
        return fail(error,
                    "cannot give a new file the group " + groupMark(list->st_gid) + " of the list",
                    why);
    if (Failure why = failure(::fchmod(fd, mode)))
        *warning = "cannot give the new file the permissions " + octalMode(mode) + " (" +
                   std::strerror(why.code()) + "); it stays private (0600)";
    return true;
}

bool ownBackup(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

OwnTemporaries::OwnTemporaries(const std::string &path) : me_(::geteuid())
{
    struct stat list {};
    listOwned_ = me_ == 0 && ::stat(path.c_str(), &list) == 0;
    listOwner_ = list.st_uid;
}

bool OwnTemporaries::couldHaveMade(const struct stat &st) const
{
    return S_ISREG(st.st_mode) &&
           (st.st_uid == me_ || (me_ == 0 && listOwned_ && st.st_uid == listOwner_));
}

Fd makeLockFile(const std::string &name, const std::string &path, int flags)
{
    // The mode the list has, or, while it does not exist, the one the umask
    // will give it. open() narrows the mode by the umask, which may take a
    // read permission that the lock file needs; fchmod() gives it back.
    struct stat list {};
    bool listExists = ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode);
    if (Failure why = listExists ? writeAccess(path) : Failure())
        return Fd(why);
    mode_t mode = lockModeFor(listExists ? list.st_mode : newFileMode());
    Fd fd(::open(name.c_str(), flags | O_CREAT | O_EXCL, mode));
    if (fd && listExists)
        giveListsAccess(fd.get(), list);
    else if (fd)
        ::fchmod(fd.get(), mode);
    return fd;
}

bool moreOpenThanList(const struct stat &lockFile, const std::string &path)
{
    struct stat list {};
    return ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode) &&
           (lockFile.st_mode & 0666 & ~lockModeFor(list.st_mode)) != 0;
}

void matchList(int fd, const std::string &path)
{
    struct stat held {};
    struct stat list {};
    if (::fstat(fd, &held) != 0 || !provablyOwnLockFile(held) || ::stat(path.c_str(), &list) != 0 ||
        !S_ISREG(list.st_mode))
        return;
    if ((held.st_mode & 07777) != lockModeFor(list.st_mode) || held.st_gid != list.st_gid)
        giveListsAccess(fd, list);
}

} // namespace highscore
