// Who may read, write and own the list and the files beside it, through the
// POSIX calls that tell and set owners, groups and permissions.

#include "highscore/access.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

namespace {

// The access ACL of a file and the default ACL of a folder, as the kernel
// keeps them: a version word, then entries of a tag, permissions and an id.
constexpr const char *accessAcl = "system.posix_acl_access";
constexpr const char *defaultAcl = "system.posix_acl_default";
constexpr std::uint32_t aclVersion = 2;
enum AclTag : std::uint16_t {
    ownerEntry = 0x01,
    userEntry = 0x02,
    groupOwnerEntry = 0x04,
    groupEntry = 0x08,
    maskEntry = 0x10,
    otherEntry = 0x20,
};
constexpr std::uint16_t readBit = 4, writeBit = 2;

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};

// The entries of an ACL as the kernel keeps it; none when it is empty or
// not of a form this code knows.
std::vector<AclEntry> entriesOf(const std::string &acl)
{
    std::vector<AclEntry> entries;
    std::uint32_t version = 0;
    if (acl.size() < sizeof version || (acl.size() - sizeof version) % sizeof(AclEntry) != 0)
        return entries;
    std::memcpy(&version, acl.data(), sizeof version);
    entries.resize((acl.size() - sizeof version) / sizeof(AclEntry));
    std::memcpy(entries.data(), acl.data() + sizeof version, acl.size() - sizeof version);
    return version == aclVersion ? entries : std::vector<AclEntry>();
}

std::string aclOf(const std::vector<AclEntry> &entries)
{
    std::string acl(reinterpret_cast<const char *>(&aclVersion), sizeof aclVersion);
    acl.append(reinterpret_cast<const char *>(entries.data()), entries.size() * sizeof(AclEntry));
    return acl;
}

// The value of the extended attribute name of fd (or, with fd -1, of the
// file at path, a link not followed) into *value: empty where there is
// none, or where the file system keeps no such attributes.
Failure attribute(int fd, const std::string &path, const char *name, std::string *value)
{
    value->clear();
    for (;;) {
        long size = fd >= 0 ? ::fgetxattr(fd, name, nullptr, 0)
                            : ::lgetxattr(path.c_str(), name, nullptr, 0);
        Failure why = failure(size);
        if (why.code() == ENODATA || why.code() == ENOTSUP || size == 0)
            return Failure();
        if (why)
            return why;
        value->resize(static_cast<std::size_t>(size));
        size = fd >= 0 ? ::fgetxattr(fd, name, value->data(), value->size())
                       : ::lgetxattr(path.c_str(), name, value->data(), value->size());
        why = failure(size);
        if (why.code() == ERANGE)
            continue; // grown since it was measured
        if (why)
            return why;
        value->resize(static_cast<std::size_t>(size));
        return Failure();
    }
}

// What a file beside the list gets: its permission bits and its access
// ACL as the kernel keeps it, empty for none.
struct Permissions {
    mode_t mode = 0;
    std::string acl;
};

// The permissions of the list at path, whose status is list: its mode bits
// and its ACL. Fails when the ACL cannot be read, or when path is no longer
// the file of that status.
Failure permissionsOf(const std::string &path, const struct stat &list, Permissions *out)
{
    out->mode = list.st_mode & 0777;
    struct stat now {};
    if (Failure why = attribute(-1, path, accessAcl, &out->acl))
        return why;
    if (Failure why = failure(::lstat(path.c_str(), &now)))
        return why;
    bool same = now.st_dev == list.st_dev && now.st_ino == list.st_ino;
    return same ? Failure() : Failure::because(ESTALE);
}

// Whether the folder dir belongs to a team: it hands its group to new files
// and lets that group write.
bool teamFolder(const struct stat &dir)
{
    return (dir.st_mode & S_ISGID) != 0 && (dir.st_mode & S_IWGRP) != 0;
}

// The permissions a new list in the folder dir gets where there is none
// yet. Where the folder has a default ACL, what the kernel gives any new
// file made there for reading and writing: that ACL, the umask not applied.
// Otherwise 0666 less the umask; in a team folder also read and write for
// the group, whatever the umask, and never write for everyone else.
Permissions newListPermissions(const std::string &dir)
{
    Permissions made;
    mode_t mask = ::umask(0);
    ::umask(mask);
    made.mode = 0666 & ~mask;
    std::string inherited;
    if (!attribute(-1, dir, defaultAcl, &inherited) && !entriesOf(inherited).empty()) {
        std::vector<AclEntry> entries = entriesOf(inherited);
        bool masked = std::any_of(entries.begin(), entries.end(),
                                  [](const AclEntry &e) { return e.tag == maskEntry; });
        made.mode = 0;
        for (AclEntry &e : entries) {
            e.perm &= readBit | writeBit;
            if (e.tag == ownerEntry)
                made.mode |= static_cast<mode_t>(e.perm) << 6;
            if (e.tag == maskEntry || (e.tag == groupOwnerEntry && !masked))
                made.mode |= static_cast<mode_t>(e.perm) << 3;
            if (e.tag == otherEntry)
                made.mode |= e.perm;
        }
        made.acl = aclOf(entries);
        return made;
    }
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && teamFolder(folder))
        made.mode = (made.mode | 0060) & ~mode_t{0002};
    return made;
}

// The permissions of the lock file of a list with permissions list: the
// same, less every permission of those who may read but not write the list,
// and read and write for those who may write it (both are needed to take
// the lock on a share).
Permissions lockPermissions(const Permissions &list)
{
    Permissions lock;
    mode_t writers = list.mode & 0222;
    lock.mode = writers | (writers << 1);
    std::vector<AclEntry> entries = entriesOf(list.acl);
    for (AclEntry &e : entries)
        e.perm = (e.perm & writeBit) != 0 ? readBit | writeBit : 0;
    lock.acl = entries.empty() ? "" : aclOf(entries);
    return lock;
}

// Gives the file fd exactly permissions: its ACL, or none where there is
// none (a folder's default ACL may have given it one), then its mode bits.
// Where the ACL cannot be given, the mode bits are not either: the file
// stays as private as it was made, and the failure is returned.
Failure givePermissions(int fd, const Permissions &permissions)
{
    Failure why = permissions.acl.empty()
                      ? failure(::fremovexattr(fd, accessAcl))
                      : failure(::fsetxattr(fd, accessAcl, permissions.acl.data(),
                                            permissions.acl.size(), 0));
    if (why && !(permissions.acl.empty() && (why.code() == ENODATA || why.code() == ENOTSUP)))
        return why;
    return failure(::fchmod(fd, permissions.mode));
}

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

// The permissions the lock file of the list at path calls for, from the
// list whose status is *list, or from the folder while there is no list.
Failure lockPermissionsFor(const std::string &path, const struct stat *list, Permissions *out)
{
    Permissions listed;
    Failure why = list ? permissionsOf(path, *list, &listed) : Failure();
    if (!list)
        listed = newListPermissions(directoryOf(path));
    *out = lockPermissions(listed);
    return why;
}

// Gives the lock file at fd the owner (where the player may: root hands it
// to the list's owner) and group of the list whose status is list, and the
// lock permissions of the list. Best effort: a player outside the list's
// group keeps the lock file in the player's own group, which still lets in
// every game that may open it; a lock file whose permissions cannot be
// worked out stays private.
void giveListsAccess(int fd, const std::string &path, const struct stat &list)
{
    if (::fchown(fd, ::geteuid() == 0 ? list.st_uid : static_cast<uid_t>(-1), list.st_gid) != 0) {
        // not in that group: the player's group stays
    }
    Permissions lock;
    if (!lockPermissionsFor(path, &list, &lock))
        givePermissions(fd, lock);
}

// Whether the file whose status is st can only be a lock file that a game of
// this player made (see matchList()).
bool provablyOwnLockFile(const struct stat &st, uid_t listOwner)
{
    return S_ISREG(st.st_mode) && madeByThisPlayersGames(st.st_uid, listOwner) &&
           st.st_nlink == 1 && st.st_size == 0;
}

// The groups of the user uid, the owner of a file whose group is
// fileGroup: those the user database gives, and fileGroup, which the user
// was a member of or was given by a folder that hands its group on (the
// only way a user unknown to the database shows a group).
std::vector<gid_t> groupsOf(uid_t uid, gid_t fileGroup)
{
    std::vector<gid_t> groups{fileGroup};
    const passwd *entry = ::getpwuid(uid);
    if (entry == nullptr)
        return groups;
    const std::string name = entry->pw_name;
    const gid_t primary = entry->pw_gid;
    int count = 0;
    ::getgrouplist(name.c_str(), primary, nullptr, &count);
    groups.resize(1 + static_cast<std::size_t>(std::max(count, 0)));
    if (::getgrouplist(name.c_str(), primary, groups.data() + 1, &count) < 0)
        count = 0;
    groups.resize(1 + static_cast<std::size_t>(std::max(count, 0)));
    return groups;
}

// Whether the user uid, whose groups are groups, may write a file whose
// status is st and whose ACL is acl, by the rules the kernel checks.
bool userMayWrite(uid_t uid, const std::vector<gid_t> &groups, const struct stat &st,
                  const std::string &acl)
{
    if (uid == 0 || uid == st.st_uid)
        return uid == 0 || (st.st_mode & S_IWUSR) != 0;
    auto member = [&](gid_t g) {
        return std::find(groups.begin(), groups.end(), g) != groups.end();
    };
    std::vector<AclEntry> entries = entriesOf(acl);
    std::uint16_t mask = readBit | writeBit;
    for (const AclEntry &e : entries)
        if (e.tag == maskEntry)
            mask = e.perm;
    for (const AclEntry &e : entries)
        if (e.tag == userEntry && e.id == uid)
            return (e.perm & mask & writeBit) != 0;
    bool inGroup = entries.empty() && member(st.st_gid);
    bool groupWrites = inGroup && (st.st_mode & S_IWGRP) != 0;
    for (const AclEntry &e : entries) {
        if ((e.tag == groupOwnerEntry && member(st.st_gid)) ||
            (e.tag == groupEntry && member(e.id))) {
            inGroup = true;
            groupWrites = groupWrites || (e.perm & mask & writeBit) != 0;
        }
    }
    if (inGroup)
        return groupWrites;
    return (st.st_mode & S_IWOTH) != 0;
}

// The name of the user (tag userEntry) or group (groupEntry) id as a
// command takes it: its name, or its number where it has none.
std::string commandName(std::uint16_t tag, std::uint32_t id)
{
    if (tag == userEntry) {
        const passwd *user = ::getpwuid(id);
        return user ? user->pw_name : std::to_string(id);
    }
    const group *named = ::getgrgid(id);
    return named ? named->gr_name : std::to_string(id);
}

// The ACL entries as setfacl takes them: "u::rw-,u:bert:rw-,g::---,m::rw-,o::---".
std::string aclText(const std::string &acl)
{
    std::string text;
    for (const AclEntry &e : entriesOf(acl)) {
        const char *tag = e.tag == ownerEntry || e.tag == userEntry ? "u:"
                          : e.tag == maskEntry                      ? "m:"
                          : e.tag == otherEntry                     ? "o:"
                                                                    : "g:";
        std::string who = e.tag == userEntry || e.tag == groupEntry ? commandName(e.tag, e.id) : "";
        text += std::string(text.empty() ? "" : ",") + tag + who + ":" +
                ((e.perm & readBit) ? "r" : "-") + ((e.perm & writeBit) ? "w" : "-") + "-";
    }
    return text;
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

bool madeByThisPlayersGames(uid_t owner, uid_t listOwner)
{
    const uid_t me = ::geteuid();
    return owner == me || (me == 0 && owner == listOwner);
}

bool mayFollow(const struct stat &link)
{
    return madeByThisPlayersGames(link.st_uid, ::geteuid()) || link.st_uid == 0;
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

Failure whyNoWrite(const std::string &path)
{
    return failure(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
}

bool mayReplace(const std::string &path, const struct stat &list, Deadline deadline,
                std::string *error)
{
    if (Failure why = withRetries(deadline, [&] { return whyNoWrite(path); })) {
        fail(error, "not replacing " + path + ", this player may not write it", why);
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

bool giveAccess(int fd, const std::string &path, const struct stat *list, std::string *warning,
                std::string *error)
{
    Permissions permissions;
    Failure why;
    if (list) {
        if (Failure group = takeOwnerAndGroup(fd, *list))
            return fail(error,
                        "cannot give a new file the group " + groupMark(list->st_gid) +
                            " of the list",
                        group);
        why = permissionsOf(path, *list, &permissions);
    } else {
        permissions = newListPermissions(directoryOf(path));
    }
    if (!why)
        why = givePermissions(fd, permissions);
    if (why)
        *warning = "cannot give the new file the permissions " + octalMode(permissions.mode) +
                   (permissions.acl.empty() ? "" : " and the ACL") + " of the list (" +
                   std::strerror(why.code()) + "); it stays private (0600)";
    return true;
}

bool ownBackup(const struct stat &st, uid_t listOwner)
{
    return S_ISREG(st.st_mode) && madeByThisPlayersGames(st.st_uid, listOwner) && st.st_nlink == 1;
}

OwnTemporaries::OwnTemporaries(const std::string &path)
{
    struct stat list {};
    listOwner_ = ::stat(path.c_str(), &list) == 0 ? list.st_uid : ::geteuid();
}

bool OwnTemporaries::couldHaveMade(const struct stat &st) const
{
    return S_ISREG(st.st_mode) && madeByThisPlayersGames(st.st_uid, listOwner_);
}

namespace {

// Makes the lock file at name with flags already given all it gets: as a
// nameless file in its folder that is linked at its name once it is whole,
// so that no game ever finds it there with less access than it is to have.
// Where the file system makes no nameless files, it is made at its name
// with its final mode (the umask set aside for the call), and given its
// owner, group and ACL afterwards.
Fd createLockFile(const std::string &name, const std::string &path, const struct stat *list,
                  int flags)
{
    Permissions lock;
    if (lockPermissionsFor(path, list, &lock))
        lock = Permissions{0600, ""}; // its ACL cannot be read: private, for the list's owner
    auto give = [&](int fd) {
        if (list)
            giveListsAccess(fd, path, *list);
        else
            givePermissions(fd, lock);
    };
#ifdef O_TMPFILE
    const int unnamed = (flags & ~(O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) | O_TMPFILE;
    Fd fd(::open(directoryOf(path).c_str(), unnamed, 0600));
    if (fd) {
        give(fd.get());
        std::string self = "/proc/self/fd/" + std::to_string(fd.get());
        Failure why =
            failure(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW));
        if (!why)
            return fd;
        if (why.code() != ENOENT && why.code() != EXDEV && why.code() != EPERM)
            return Fd(why);
    }
#endif
    mode_t mask = ::umask(0);
    Fd made(::open(name.c_str(), flags | O_CREAT | O_EXCL, lock.mode));
    ::umask(mask);
    if (made)
        give(made.get());
    return made;
}

} // namespace

Fd makeLockFile(const std::string &name, const std::string &path, int flags)
{
    struct stat list {};
    bool listExists = ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode);
    if (Failure why = listExists ? whyNoWrite(path) : Failure())
        return Fd(why);
    return createLockFile(name, path, listExists ? &list : nullptr, flags);
}

bool moreOpenThanList(const struct stat &lockFile, const std::string &path)
{
    struct stat list {};
    Permissions wanted;
    return ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode) &&
           !lockPermissionsFor(path, &list, &wanted) &&
           (lockFile.st_mode & 0666 & ~wanted.mode) != 0;
}

void matchList(int fd, const std::string &path)
{
    struct stat held {};
    struct stat list {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &list) != 0 || !S_ISREG(list.st_mode) ||
        !provablyOwnLockFile(held, list.st_uid))
        return;
    Permissions wanted;
    std::string acl;
    if (lockPermissionsFor(path, &list, &wanted) || attribute(fd, "", accessAcl, &acl))
        return;
    bool owner = ::geteuid() != 0 || held.st_uid == list.st_uid;
    if ((held.st_mode & 07777) != wanted.mode || held.st_gid != list.st_gid || !owner ||
        acl != wanted.acl)
        giveListsAccess(fd, path, list);
}

bool lockFileUsable(const struct stat &lock, const std::string &path, std::string *error)
{
    struct stat list {};
    if (::stat(path.c_str(), &list) != 0 || !S_ISREG(list.st_mode))
        return true; // whoever could make it may make the list
    struct stat dir {};
    bool folderOwner = ::stat(directoryOf(path).c_str(), &dir) == 0 && dir.st_uid == lock.st_uid;
    std::string acl;
    attribute(-1, path, accessAcl, &acl);
    if (folderOwner || lock.st_uid == list.st_uid || lock.st_uid == ::geteuid() ||
        userMayWrite(lock.st_uid, groupsOf(lock.st_uid, lock.st_gid), list, acl))
        return true;
    const std::string owner = userMark(lock.st_uid);
    *error = owner + ", who may not write " + path +
             ", could hold it or put another file in its place; the lock file " +
             ownerAndMode(lock) + ": ask " + owner + " or the folder's owner to remove it";
    return false;
}

std::string lockFileAdvice(const std::string &name, const std::string &path)
{
    struct stat there {};
    struct stat list {};
    if (::lstat(name.c_str(), &there) != 0)
        return "";
    bool listExists = ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode);
    if (S_ISREG(there.st_mode) && listExists && whyNoWrite(path))
        return ""; // rightly closed to this player
    std::string unused;
    if (!S_ISREG(there.st_mode) || (listExists && !lockFileUsable(there, path, &unused)))
        return "; " + removalAdvice(there.st_uid);
    // A writer's lock file (while there is no list, whoever may make one is
    // a writer) that lets in fewer than may write the list now: games may
    // hold it, so it is to be given the access it lacks, never removed.
    std::string remedy = lockFileRemedy(name, path, there);
    if (remedy.empty())
        return "; it " + ownerAndMode(there);
    return "; it " + ownerAndMode(there) + ", which lets in fewer players than may write " + path +
           ": " + remedy;
}

std::string lockFileRemedy(const std::string &name, const std::string &path,
                           const struct stat &there)
{
    struct stat list {};
    bool listExists = ::stat(path.c_str(), &list) == 0 && S_ISREG(list.st_mode);
    Permissions wanted;
    if (lockPermissionsFor(path, listExists ? &list : nullptr, &wanted))
        return "";
    std::string command;
    bool chown = listExists && (there.st_uid != list.st_uid || there.st_gid != list.st_gid);
    if (chown)
        command = "chown " + commandName(userEntry, list.st_uid) + ":" +
                  commandName(groupEntry, list.st_gid) + " " + name + " && ";
    command += "chmod " + octalMode(wanted.mode) + " " + name;
    if (!wanted.acl.empty())
        command += " && setfacl --set " + aclText(wanted.acl) + " " + name;
    const bool byRoot = listExists && there.st_uid != list.st_uid;
    return "ask " + (byRoot ? "root" : userMark(there.st_uid)) + " to run: " + command;
}

std::string whyReadOnly(const std::string &path)
{
    struct stat list {};
    if (::stat(path.c_str(), &list) == 0 && whyNoWrite(path))
        return "this player may not write " + path;
    const std::string dir = directoryOf(path);
    if (failure(::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS)))
        return "this player may not write the folder " + dir;
    return "";
}

} // namespace highscore
