// access.h's rule, through the calls that tell and set owners and modes.

#include "highscore/access.h"

#include "highscore/status.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

namespace {

// The one test of a file of owner's beside a list of listOwner's (access.h).
bool madeByThisPlayersGames(uid_t owner, uid_t listOwner)
{
    const uid_t me = thisPlayer();
    return owner == me || (me == 0 && owner == listOwner);
}

// The access ACL of a file and the default ACL of a folder, as the kernel
// keeps them: a version word, then entries of a tag, permissions and an id.
constexpr const char *accessAcl = "system.posix_acl_access";
constexpr const char *defaultAcl = "system.posix_acl_default";
constexpr std::uint32_t aclVersion = 2;
constexpr std::uint16_t ownerEntry = 0x01, userEntry = 0x02, groupOwnerEntry = 0x04,
                        groupEntry = 0x08, maskEntry = 0x10, otherEntry = 0x20;
constexpr std::uint16_t readBit = 4, writeBit = 2;

struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
};
using Acl = std::vector<AclEntry>;

// The entries of an ACL as the kernel keeps it; none if empty or unknown.
Acl entriesOf(const std::string &acl)
{
    const std::size_t head = sizeof aclVersion;
    std::uint32_t version = 0;
    if (acl.size() < head || (acl.size() - head) % sizeof(AclEntry) != 0)
        return {};
    std::memcpy(&version, acl.data(), head);
    Acl entries((acl.size() - head) / sizeof(AclEntry));
    std::memcpy(entries.data(), acl.data() + head, acl.size() - head);
    return version == aclVersion ? entries : Acl();
}

std::string aclOf(const Acl &entries)
{
    if (entries.empty())
        return "";
    std::string acl(reinterpret_cast<const char *>(&aclVersion), sizeof aclVersion);
    return acl.append(reinterpret_cast<const char *>(entries.data()),
                      entries.size() * sizeof(AclEntry));
}

// A file's mode bits and access ACL as the kernel keeps it (empty: none).
struct Permissions {
    mode_t mode = 0;
    std::string acl;
};

// The permissions of the list at place (status list); fails when its ACL
// cannot be read or its name no longer holds that file.
Failure permissionsOf(const Place &place, const struct stat &list, Permissions *out)
{
    out->mode = list.st_mode & 0777;
    struct stat now {};
    Fd fd = openedAsPath(place.dir.get(), place.name, &now);
    if (!fd)
        return fd.why();
    if (Failure why = attribute(fd.get(), true, accessAcl, &out->acl))
        return why;
    return sameFile(now, list) ? Failure() : Failure::because(ESTALE);
}

// What a new read-write file gets from a folder's default ACL entries: that
// ACL, the umask not applied, and the mode bits it implies.
Permissions inheritedPermissions(Acl entries)
{
    bool masked = std::any_of(entries.begin(), entries.end(),
                              [](const AclEntry &e) { return e.tag == maskEntry; });
    Permissions made;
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

// The permissions a new list in the list's folder (place) gets (access.h).
Permissions newListPermissions(const Place &place)
{
    std::string inherited; // one that cannot be read counts as none, as where there are no ACLs
    if (!attribute(place.dir.get(), true, defaultAcl, &inherited) && !entriesOf(inherited).empty())
        return inheritedPermissions(entriesOf(inherited));
    mode_t mask = ::umask(0);
    ::umask(mask);
    Permissions made{0666 & ~mask, ""};
    struct stat folder {}; // a folder that cannot be looked at is no team's
    bool team = ::fstat(place.dir.get(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0 &&
                (folder.st_mode & S_IWGRP) != 0;
    if (team)
        made.mode = (made.mode | 0060) & ~mode_t{0002};
    return made;
}

// The lock file's permissions for a list's: only the list's writers get
// any, and read and write both, as a share needs both to take the lock.
Permissions lockPermissions(const Permissions &list)
{
    mode_t writers = list.mode & 0222;
    Acl entries = entriesOf(list.acl);
    for (AclEntry &e : entries)
        e.perm = (e.perm & writeBit) != 0 ? readBit | writeBit : 0;
    return {writers | (writers << 1), aclOf(entries)};
}

// lockPermissions() of the list at place (status *list), or of a new list's.
Failure lockPermissionsFor(const Place &place, const struct stat *list, Permissions *out)
{
    Permissions listed = list ? Permissions() : newListPermissions(place);
    Failure why = list ? permissionsOf(place, *list, &listed) : Failure();
    *out = lockPermissions(listed);
    return why;
}

// Gives fd exactly permissions: the ACL (or none, undoing a default ACL's),
// then the mode bits, unless the ACL failed: it then stays private; why.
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

// Whether the group of a file of this mode may do other than everyone else.
bool groupMatters(mode_t mode)
{
    return ((mode >> 3) & 07) != (mode & 07);
}

// Gives fd the owner (where the player may: root) and the group of the file
// of status old; why only where the group mattered and was not given to a
// file that is not a co-writer's.
Failure takeOwnerAndGroup(int fd, const struct stat &old)
{
    // Best effort: a new file whose status cannot be read is left as it is
    // made, and giving it its permissions next says what fails.
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid))
        return Failure();
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 || mine.st_gid == old.st_gid)
        return Failure();
    // A co-writer's file keeps the group's access by an ACL entry instead;
    // root's are to be the owner's.
    Failure why = failure(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    const bool coWriters = mine.st_uid != old.st_uid && thisPlayer() != 0;
    return groupMatters(old.st_mode) && !coWriters ? why : Failure();
}

// The groups of uid by the user database alone (none for a user it does
// not know): a file's own group says nothing of its owner, as a
// set-group-ID folder hands its group to whatever anyone makes in it.
std::vector<gid_t> groupsOf(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    if (entry == nullptr)
        return {};
    const std::string name = entry->pw_name;
    const gid_t primary = entry->pw_gid;
    int count = 0;
    ::getgrouplist(name.c_str(), primary, nullptr, &count); // fails, telling the count
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (groups.empty() || ::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
        return {primary};
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return groups;
}

// What the user uid, whose groups are groups, may do with a file of status
// st and ACL entries (none: its mode bits alone), by the rules the kernel
// checks: read, write and execute bits. root may read and write.
std::uint16_t grantedTo(uid_t uid, const std::vector<gid_t> &groups, const struct stat &st,
                        const Acl &entries)
{
    if (uid == 0)
        return readBit | writeBit;
    if (uid == st.st_uid)
        return (st.st_mode >> 6) & 07;
    auto member = [&](gid_t g) {
        return std::find(groups.begin(), groups.end(), g) != groups.end();
    };
    if (entries.empty())
        return member(st.st_gid) ? (st.st_mode >> 3) & 07 : st.st_mode & 07;
    std::uint16_t mask = 07;
    for (const AclEntry &e : entries)
        if (e.tag == maskEntry)
            mask = e.perm;
    for (const AclEntry &e : entries)
        if (e.tag == userEntry && e.id == uid)
            return e.perm & mask;
    bool inGroup = false;
    std::uint16_t granted = 0;
    for (const AclEntry &e : entries) {
        if ((e.tag == groupOwnerEntry && member(st.st_gid)) ||
            (e.tag == groupEntry && member(e.id))) {
            inGroup = true;
            granted |= e.perm & mask;
        }
    }
    return inGroup ? granted : st.st_mode & 07;
}

// Whether the user uid, whose groups are groups, may write a file whose
// status is st and whose ACL is acl, by the rules the kernel checks.
bool userMayWrite(uid_t uid, const std::vector<gid_t> &groups, const struct stat &st,
                  const std::string &acl)
{
    return (grantedTo(uid, groups, st, entriesOf(acl)) & writeBit) != 0;
}

// The groups this game is in, as the kernel counts them.
std::vector<gid_t> ownGroups()
{
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    count = groups.empty() ? 0 : ::getgroups(count, groups.data());
    groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    groups.push_back(::getegid());
    return groups;
}

constexpr std::uint32_t noId = static_cast<std::uint32_t>(-1); // of an entry that names nobody

// The ACL entries that say what the file of status st, permissions
// permissions, grants: its ACL's, or those its mode bits imply.
Acl grantsOf(const struct stat &st, const Permissions &permissions)
{
    Acl entries = entriesOf(permissions.acl);
    if (!entries.empty())
        return entries;
    const auto bits = [&](int shift) {
        return static_cast<std::uint16_t>((st.st_mode >> shift) & 07);
    };
    return {
        {ownerEntry, bits(6), noId}, {groupOwnerEntry, bits(3), noId}, {otherEntry, bits(0), noId}};
}

// The permissions of a new file of owner and group beside the list of
// status list and permissions listed, by which everyone may do with it just
// what they may do with the list: the file's owner what the list let it do
// (owners), the list's owner what its owner bits let it, by a named entry,
// as only root can hand the file to it; every other named user and group
// what the list let them; the list's group, where the file cannot have it,
// by a named entry; the file's own group then what everyone else may do.
// Where no entry names anyone, the mode bits alone (no ACL). *plain (unless
// null): the mode bits of the file with those entries alone that name no one.
Permissions keptFor(const struct stat &list, const Permissions &listed, uid_t owner, gid_t group,
                    std::uint16_t owners, mode_t *plain = nullptr)
{
    if (plain)
        *plain = listed.mode;
    if (owner == list.st_uid && group == list.st_gid)
        return listed;
    const Acl from = grantsOf(list, listed);
    std::uint16_t mask = 07, listOwner = 0, listGroup = 0, other = 0;
    for (const AclEntry &e : from) {
        mask = e.tag == maskEntry ? e.perm : mask;
        listOwner = e.tag == ownerEntry ? e.perm : listOwner;
        other = e.tag == otherEntry ? e.perm : other;
    }
    for (const AclEntry &e : from)
        listGroup = e.tag == groupOwnerEntry ? e.perm & mask : listGroup;
    Acl kept{{ownerEntry, owner == list.st_uid ? listOwner : owners, noId},
             {groupOwnerEntry, group == list.st_gid ? listGroup : other, noId}};
    if (owner != list.st_uid)
        kept.push_back({userEntry, listOwner, list.st_uid});
    bool listGroupNamed = group == list.st_gid || listGroup == other;
    for (const AclEntry &e : from) {
        const bool named = e.tag == userEntry || e.tag == groupEntry;
        if (!named || (e.tag == userEntry && (e.id == owner || e.id == list.st_uid)))
            continue;
        const bool ofListGroup = e.tag == groupEntry && e.id == list.st_gid && !listGroupNamed;
        kept.push_back({e.tag,
                        static_cast<std::uint16_t>((e.perm & mask) | (ofListGroup ? listGroup : 0)),
                        e.id});
        listGroupNamed = listGroupNamed || ofListGroup;
    }
    if (!listGroupNamed)
        kept.push_back({groupEntry, listGroup, list.st_gid});
    std::uint16_t groupClass = 0;
    for (const AclEntry &e : kept)
        groupClass |= e.tag == ownerEntry ? 0 : e.perm;
    const auto modeOf = [&](std::uint16_t group) {
        return static_cast<mode_t>(kept[0].perm << 6 | group << 3 | other);
    };
    if (plain)
        *plain = modeOf(kept[1].perm);
    Permissions made{modeOf(kept.size() == 2 ? kept[1].perm : groupClass), ""};
    if (kept.size() == 2)
        return made;
    kept.push_back({maskEntry, groupClass, noId});
    kept.push_back({otherEntry, other, noId});
    std::sort(kept.begin(), kept.end(), [](const AclEntry &a, const AclEntry &b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    made.acl = aclOf(kept);
    return made;
}

// Whether a file of owner and group with the mode bits alone (no ACL) would
// let someone do less than the list of status list, permissions listed, let
// them: a user it names, its owner (with the groups the user database gives
// them), or a group it names, or its own group where the file has another,
// for more than everyone else may do.
bool plainLoses(const struct stat &list, const Permissions &listed, uid_t owner, gid_t group,
                mode_t mode)
{
    struct stat plain = list;
    plain.st_uid = owner;
    plain.st_gid = group;
    plain.st_mode = (list.st_mode & ~mode_t{0777}) | (mode & 0777);
    const Acl from = grantsOf(list, listed);
    std::uint16_t mask = 07;
    for (const AclEntry &e : from)
        mask = e.tag == maskEntry ? e.perm : mask;
    std::vector<uid_t> users{list.st_uid};
    for (const AclEntry &e : from) {
        if (e.tag == userEntry)
            users.push_back(e.id);
        const bool ownGroup = e.tag == groupOwnerEntry && group != list.st_gid;
        if ((e.tag == groupEntry || ownGroup) && (e.perm & mask & ~mode & 07) != 0)
            return true;
    }
    for (uid_t user : users) {
        const std::vector<gid_t> groups = groupsOf(user);
        const std::uint16_t had = grantedTo(user, groups, list, from) & (readBit | writeBit);
        if ((had & ~grantedTo(user, groups, plain, {})) != 0)
            return true;
    }
    return false;
}

// Whether why says that the file system keeps no ACL.
bool noAcls(Failure why)
{
    return why.code() == ENOTSUP || why.code() == EOPNOTSUPP;
}

// Gives fd, a new file beside the list of status list, permissions listed,
// what keptFor() says for its owner and group, or lockPermissions() of that
// for a lock file. Where the file system keeps no ACL, the mode bits alone
// do unless someone would lose by them. Why not, as givePermissions() says;
// *shutsOut: the file is not the list's owner's, so that, left private, it
// would shut out those the list lets in.
Failure giveKept(int fd, const struct stat &list, const Permissions &listed, bool lock,
                 bool *shutsOut)
{
    struct stat mine {};
    Failure why = failure(::fstat(fd, &mine));
    *shutsOut = !why && mine.st_uid != list.st_uid;
    if (why)
        return why;
    const uid_t me = mine.st_uid;
    const std::uint16_t owners = grantedTo(me, ownGroups(), list, grantsOf(list, listed));
    Permissions plain;
    const Permissions kept = keptFor(list, listed, me, mine.st_gid, owners, &plain.mode);
    why = givePermissions(fd, lock ? lockPermissions(kept) : kept);
    if (!noAcls(why) || !*shutsOut)
        return why;
    if (plainLoses(list, listed, me, mine.st_gid, plain.mode))
        return why;
    return givePermissions(fd, lock ? lockPermissions(plain) : plain);
}

// Gives the lock file fd the owner (root hands it on) and group of the list
// of status *list (null: none yet), and the permissions giveKept() says for
// the list's permissions *listed (a new list's where there is none; null:
// they cannot be read, and it stays private). Best effort: outside the
// list's group the player's stays; permissions not given leave it private.
// Why only where that shuts out those the list lets in.
Failure giveListsAccess(int fd, const struct stat *list, const Permissions *listed)
{
    uid_t owner = thisPlayer() == 0 && list ? list->st_uid : static_cast<uid_t>(-1);
    if (list && ::fchown(fd, owner, list->st_gid) != 0) {
        // not in that group: the player's group stays
    }
    if (!listed)
        return Failure();
    if (!list) {
        givePermissions(fd, lockPermissions(*listed));
        return Failure();
    }
    bool shutsOut = false;
    Failure why = giveKept(fd, *list, *listed, true, &shutsOut);
    return shutsOut ? why : Failure();
}

// The name of the user (kind 'u') or group ('g') id, else unnamed and id.
std::string nameOf(char kind, unsigned long id, const char *unnamed)
{
    const passwd *user = kind == 'u' ? ::getpwuid(static_cast<uid_t>(id)) : nullptr;
    const group *named = kind == 'g' ? ::getgrgid(static_cast<gid_t>(id)) : nullptr;
    return user ? user->pw_name : named ? named->gr_name : unnamed + std::to_string(id);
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
        bool named = e.tag == userEntry || e.tag == groupEntry;
        std::string who = named ? nameOf(e.tag == userEntry ? 'u' : 'g', e.id, "") : "";
        text += std::string(text.empty() ? "" : ",") + tag + who + ":" +
                ((e.perm & readBit) ? "r" : "-") + ((e.perm & writeBit) ? "w" : "-") + "-";
    }
    return text;
}

// What opens and closes a mark: a NUL byte, which no path can hold.
constexpr char markEdge = '\0';

// The mark that withNames() names of the user (kind 'u') or group ('g') id.
std::string mark(char kind, unsigned long id)
{
    return std::string(1, markEdge) + kind + std::to_string(id) + markEdge;
}

std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The remedy for a file at a name that only games use, which none can use.
std::string askToRemove(uid_t owner)
{
    return "no game needs it: ask " + mark('u', owner) + " or the folder's owner to remove it";
}

std::string ownerAndMode(const struct stat &st)
{
    return "belongs to " + mark('u', st.st_uid) + " and has mode " + octalMode(st.st_mode);
}

// Why a new file of this player's beside the list at path (status list)
// would shut its owner out, why being why it cannot be given the access
// that lets them in, and what to do.
std::string shutOut(const std::string &path, const struct stat &list, Failure why)
{
    const std::string owner = mark('u', list.st_uid);
    std::string text =
        "a new file of yours beside " + path + " would shut " + owner + " out of it, ";
    text += noAcls(why)
                ? std::string("as this file system keeps no ACL")
                : std::string("as it cannot be given an ACL (") + std::strerror(why.code()) + ")";
    return text + "; ask " + owner + " to give the list a group that both may write (chgrp " +
           "GROUP " + path + " && chmod g+rw " + path + "), or to keep it in a team folder " +
           "(chgrp GROUP " + directoryOf(path) + " && chmod 2775 " + directoryOf(path) + ")";
}

// Whether the list's name at place holds a regular file, of status *list.
bool listAt(const Place &place, struct stat *list)
{
    return ::fstatat(place.dir.get(), place.name.c_str(), list, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(list->st_mode);
}

// Whether a file the player creates in the list's folder (place) has or can
// be given the group gid: for root, a member, or in a folder that hands gid
// to new files.
bool canGiveGroup(gid_t gid, const Place &place)
{
    if (thisPlayer() == 0 || ::getegid() == gid)
        return true;
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    count = groups.empty() ? 0 : ::getgroups(count, groups.data());
    groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (std::find(groups.begin(), groups.end(), gid) != groups.end())
        return true;
    struct stat st {};
    return ::fstat(place.dir.get(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && st.st_gid == gid;
}

// lockFileUsable()'s *unmatched (access.h) of the lock file fd (status
// lock) beside the list at place of status list, permissions listed.
bool ownButUnmatched(int fd, const struct stat &lock, const Place &place, const struct stat &list,
                     const Permissions &listed)
{
    if (!ownBackup(lock, list.st_uid) || lock.st_size != 0)
        return false;
    std::string acl;
    if (attribute(fd, false, accessAcl, &acl))
        return false; // what it has cannot be told: it is left as it is
    // root hands it to the list's owner; a group the player cannot give
    // stays the player's.
    const uid_t owner = thisPlayer() == 0 ? list.st_uid : lock.st_uid;
    const bool groupStays = lock.st_gid == list.st_gid || !canGiveGroup(list.st_gid, place);
    const gid_t group = groupStays ? lock.st_gid : list.st_gid;
    const std::uint16_t owners = grantedTo(owner, ownGroups(), list, grantsOf(list, listed));
    const Permissions wanted = lockPermissions(keptFor(list, listed, owner, group, owners));
    return (lock.st_mode & 07777) != wanted.mode || !groupStays || lock.st_uid != owner ||
           acl != wanted.acl;
}

// Whether the lock file of status lock may be used for the list at place
// (status list, ACL acl): its owner may replace the list anyway or write it.
bool ownerMayWrite(const struct stat &lock, const Place &place, const struct stat &list,
                   const std::string &acl)
{
    if (lock.st_uid == list.st_uid || lock.st_uid == thisPlayer())
        return true;
    struct stat dir {};
    if (::fstat(place.dir.get(), &dir) == 0 && dir.st_uid == lock.st_uid)
        return true;
    return userMayWrite(lock.st_uid, groupsOf(lock.st_uid), list, acl);
}

// "ask bert to run: chmod 0660 x.lck": the command that gives the lock file
// leaf beside the list at place (status lock) the list's access, and who
// may run it; "" if that is unknown or it has it. *moreOpen: whether it lets in more than the
// list's writers. It holds only the steps that change something, so that
// it names what stands in the way: an owner that only root can change, say.
std::string lockFileRemedy(const Place &place, const std::string &leaf, const struct stat &lock,
                           bool *moreOpen = nullptr)
{
    const std::string name = place.shown(leaf);
    struct stat list {};
    bool listExists = listAt(place, &list);
    Permissions wanted;
    if (lockPermissionsFor(place, listExists ? &list : nullptr, &wanted))
        return "";
    if (moreOpen)
        *moreOpen = listExists && (lock.st_mode & 0666 & ~wanted.mode) != 0;
    std::string acl;
    const bool aclDiffers = attributeAt(place.dir.get(), leaf, accessAcl, &acl)
                                ? !wanted.acl.empty()
                                : acl != wanted.acl;
    std::string command;
    auto then = [&command](const std::string &step) {
        command += (command.empty() ? "" : " && ") + step;
    };
    if (listExists && (lock.st_uid != list.st_uid || lock.st_gid != list.st_gid))
        then("chown " + nameOf('u', list.st_uid, "") + ":" + nameOf('g', list.st_gid, "") + " " +
             name);
    // An ACL set whole sets the mode bits too; one removed leaves the group
    // bits of its group entry, so chmod comes after.
    if (aclDiffers && !wanted.acl.empty())
        then("setfacl --set " + aclText(wanted.acl) + " " + name);
    else if (aclDiffers || (lock.st_mode & 07777) != wanted.mode)
        then((aclDiffers ? "setfacl -b " + name + " && " : "") + "chmod " + octalMode(wanted.mode) +
             " " + name);
    if (command.empty())
        return "";
    const bool byRoot = listExists && lock.st_uid != list.st_uid;
    return "ask " + (byRoot ? "root" : mark('u', lock.st_uid)) + " to run: " + command;
}

} // namespace

uid_t thisPlayer()
{
    // -1 is no user's id: not asked yet, or asked before a fork.
    static uid_t asked = static_cast<uid_t>(-1);
    static const bool forgotInChild =
        ::pthread_atfork(nullptr, nullptr, [] { asked = static_cast<uid_t>(-1); }) == 0;
    if (asked == static_cast<uid_t>(-1) || !forgotInChild)
        asked = ::geteuid();
    return asked;
}

std::string withNames(const std::string &text)
{
    std::string named;
    std::size_t at = 0;
    for (std::size_t start; (start = text.find(markEdge, at)) != std::string::npos;) {
        std::size_t end = text.find(markEdge, start + 1);
        if (end == std::string::npos || end < start + 3)
            break;
        const char kind = text[start + 1];
        unsigned long id = std::strtoul(text.c_str() + start + 2, nullptr, 10);
        named += text.substr(at, start - at) + nameOf(kind, id, kind == 'u' ? "uid " : "");
        at = end + 1;
    }
    return named + text.substr(at);
}

std::string removalAdvice(uid_t owner)
{
    if (owner == thisPlayer())
        return "it is your own, and no game needs it: remove it";
    return "it belongs to " + mark('u', owner) + ", and " + askToRemove(owner);
}

std::string inListsPlace(uid_t owner)
{
    if (owner == thisPlayer())
        return "it is your own: move it away, or play in another folder";
    const std::string user = mark('u', owner);
    return "it belongs to " + user + ": ask " + user +
           " to move it away, or play in another folder";
}

std::string linkAdvice(uid_t owner)
{
    return "it belongs to " + mark('u', owner) +
           ", and only your own links and root's are followed: play in the folder it leads to";
}

std::string whoseFile(uid_t owner)
{
    return owner == thisPlayer() ? ""
                                 : "; it belongs to " + mark('u', owner) +
                                       ": play that version here, or this one in another folder";
}

std::string ownerName(uid_t owner)
{
    return owner == thisPlayer() ? "you" : mark('u', owner);
}

std::string shareAdvice(uid_t owner, const std::string &what)
{
    if (owner == thisPlayer())
        return "";
    std::string user = mark('u', owner);
    // Never its removal: others may share the list.
    return "; it belongs to " + user + ": ask " + user + " to let you " + what +
           " it, by its group or an ACL";
}

bool mayFollow(const struct stat &link)
{
    return madeByThisPlayersGames(link.st_uid, thisPlayer()) || link.st_uid == 0;
}

Failure whyNoWrite(const Place &place)
{
    return failure(::faccessat(place.dir.get(), place.name.c_str(), W_OK, AT_EACCESS));
}

bool mayReplace(const Place &place, const struct stat &list, Deadline deadline, std::string *error)
{
    const std::string &path = place.path;
    if (Failure why = withRetries(deadline, [&] { return whyNoWrite(place); })) {
        fail(error, "not replacing " + path + ", you may not write it", why);
        *error += shareAdvice(list.st_uid, "write");
        return false;
    }
    // Of a sticky folder that cannot be looked at, the rename tells.
    const uid_t me = thisPlayer();
    struct stat dir {};
    if (list.st_uid != me && me != 0 && ::fstat(place.dir.get(), &dir) == 0 &&
        (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me) {
        const std::string user = mark('u', list.st_uid);
        *error = "not replacing " + path + ", in its folder only its owner may replace it; " +
                 "it belongs to " + user + ": ask " + user +
                 " to move it to a team folder, or play in another folder";
        return false;
    }
    // A co-writer's new file keeps the group's access by an ACL entry
    // instead (giveAccess()).
    if (!groupMatters(list.st_mode) || canGiveGroup(list.st_gid, place) || list.st_uid != me)
        return true;
    *error = "not replacing " + path + ", you cannot give a new file its group " +
             mark('g', list.st_gid);
    return false;
}

bool giveAccess(int fd, const Place &place, const struct stat *list, std::string *warning,
                std::string *error)
{
    Permissions permissions;
    Failure why;
    bool shutsOut = false;
    if (!list) {
        permissions = newListPermissions(place);
        why = givePermissions(fd, permissions);
    } else if (Failure group = takeOwnerAndGroup(fd, *list)) {
        const std::string what = "cannot give a new file the group " + mark('g', list->st_gid);
        return fail(error, what + " of the list", group);
    } else if (!(why = permissionsOf(place, *list, &permissions))) {
        why = giveKept(fd, *list, permissions, false, &shutsOut);
    }
    if (why && shutsOut) {
        *error = shutOut(place.path, *list, why);
        return false;
    }
    if (why)
        *warning = "cannot give the new file the permissions " + octalMode(permissions.mode) +
                   (permissions.acl.empty() ? "" : " and the ACL") + " of the list (" +
                   std::strerror(why.code()) + "); it stays private (0600)";
    return true;
}

bool accessAtCreation(const Place &place, const struct stat *list, mode_t *mode)
{
    const int dir = place.dir.get();
    std::string acl;
    if (!list) {
        Permissions made = newListPermissions(place);
        *mode = made.mode;
        return made.acl.empty();
    }
    struct stat folder {};
    if (list->st_uid != thisPlayer() || ::fstat(dir, &folder) != 0)
        return false;
    const gid_t group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
    if (list->st_gid != group || attributeAt(dir, place.name, accessAcl, &acl) || !acl.empty() ||
        attribute(dir, true, defaultAcl, &acl) || !acl.empty())
        return false;
    *mode = list->st_mode & 0777;
    return true;
}

bool ownBackup(const struct stat &st, uid_t listOwner)
{
    return S_ISREG(st.st_mode) && madeByThisPlayersGames(st.st_uid, listOwner) && st.st_nlink == 1;
}

bool ownTemporary(const struct stat &st, const Place &place)
{
    struct stat list {};
    uid_t listOwner =
        ::fstatat(place.dir.get(), place.name.c_str(), &list, AT_SYMLINK_NOFOLLOW) == 0
            ? list.st_uid
            : thisPlayer();
    return S_ISREG(st.st_mode) && madeByThisPlayersGames(st.st_uid, listOwner);
}

Failure whyNoLockFile(const Place &place)
{
    struct stat list {};
    return listAt(place, &list) ? whyNoWrite(place) : Failure();
}

bool giveLockFileAccess(int fd, const Place &place, std::string *error)
{
    struct stat status {};
    const struct stat *list = listAt(place, &status) ? &status : nullptr;
    Permissions listed = list ? Permissions() : newListPermissions(place);
    // An ACL that cannot be read leaves it private, for the list's owner.
    const bool known = !list || !permissionsOf(place, *list, &listed);
    Failure why = giveListsAccess(fd, list, known ? &listed : nullptr);
    if (why)
        *error = shutOut(place.path, *list, why);
    return !why;
}

bool lockFileUsable(int fd, const struct stat &lock, const Place &place, LockFileFit *fit,
                    std::string *error)
{
    *fit = LockFileFit{};
    if (!listAt(place, &fit->list))
        return true; // whoever could make it may make the list
    Permissions listed;
    const bool known = !permissionsOf(place, fit->list, &listed);
    if (!known)
        listed.acl.clear(); // its owner is judged by the mode bits alone
    if (!ownerMayWrite(lock, place, fit->list, listed.acl)) {
        *error = mark('u', lock.st_uid) + ", who may not write " + place.path +
                 ", could hold it or put another file in its place; the lock file " +
                 ownerAndMode(lock) + ", and " + askToRemove(lock.st_uid);
        return false;
    }
    fit->unmatched = known && ownButUnmatched(fd, lock, place, fit->list, listed);
    return true;
}

bool lockFileUnmatched(int fd, const Place &place)
{
    struct stat held {};
    struct stat list {};
    Permissions listed;
    return ::fstat(fd, &held) == 0 && listAt(place, &list) &&
           !permissionsOf(place, list, &listed) && ownButUnmatched(fd, held, place, list, listed);
}

void matchList(int fd, const Place &place)
{
    struct stat list {};
    Permissions listed;
    if (lockFileUnmatched(fd, place) && listAt(place, &list) &&
        !permissionsOf(place, list, &listed))
        giveListsAccess(fd, &list, &listed);
}

std::string lockFileAdvice(const Place &place, const std::string &leaf)
{
    struct stat there {};
    struct stat list {};
    Fd lock = openedAsPath(place.dir.get(), leaf, &there);
    if (!lock)
        return "";
    std::string acl;
    const bool listExists = listAt(place, &list);
    if (listExists && attributeAt(place.dir.get(), place.name, accessAcl, &acl))
        acl.clear(); // its owner is judged by the mode bits alone
    if (!S_ISREG(there.st_mode) || (listExists && !ownerMayWrite(there, place, list, acl)))
        return "; " + removalAdvice(there.st_uid);
    // A writer's (with no list, whoever may make one is): games may hold it.
    std::string remedy = lockFileRemedy(place, leaf, there);
    return "; it " + ownerAndMode(there) +
           (remedy.empty() ? ""
                           : ", which lets in fewer players than may write " + place.path + ": ") +
           remedy;
}

std::string lockFileState(const Place &place, const std::string &leaf, const struct stat &lock)
{
    // Games may hold it, so the remedy is never its removal.
    bool moreOpen = false;
    std::string remedy = lockFileRemedy(place, leaf, lock, &moreOpen);
    return ownerAndMode(lock) + (moreOpen ? ", more open than the list: " + remedy : "");
}

std::string whyReadOnly(const Place &place)
{
    struct stat list {};
    if (::fstatat(place.dir.get(), place.name.c_str(), &list, AT_SYMLINK_NOFOLLOW) == 0 &&
        whyNoWrite(place))
        return "you may not write " + place.path;
    // "." is looked up in the folder itself, which asks to search it too.
    if (failure(::faccessat(place.dir.get(), ".", W_OK | X_OK, AT_EACCESS)))
        return "you may not write the folder " + directoryOf(place.path);
    return "";
}

} // namespace highscore
