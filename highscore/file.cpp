// O_EXCL | O_NOFOLLOW, so that nothing planted beside the list is followed
// or replaced; fsync and rename or link, so that the file is never torn.

#include "highscore/file.h"

#include "highscore/access.h"
#include "highscore/io.h"
#include "highscore/status.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

namespace {

// The most links that resolveList() follows in a row, as Linux does in a
// path: a chain the system would open is followed, and a loop ends.
constexpr int maxLinks = 40;

// The most entries of the list's folder that refreshFolder() reads.
constexpr std::size_t refreshedEntries = 1024;

// keepBackup() looks at path.bak.1 to .<linearSlots>, then at doubling
// numbers, probedSlots names in all, so that others' names cannot make the
// work grow; it tries placingTries of the free ones for its backup, and a
// temporary file as many random names.
constexpr unsigned linearSlots = 32;
constexpr unsigned probedSlots = 64;
constexpr std::size_t placingTries = 16;

// The player's temporary file's name beside the list.
std::string temporaryName(const Place &place)
{
    return place.name + ".tmp." + std::to_string(thisPlayer());
}

// Reads fd into the empty *bytes, up to its end or limit bytes. The first
// read asks for one byte more than size, the file's size by its status, so
// that the buffer is no larger than the file and a file grown since is seen:
// while a read fills the buffer, the rest is read in doubling steps.
Failure readUpTo(int fd, std::uint64_t size, std::uint64_t limit, std::string *bytes)
{
    std::uint64_t wanted = std::min(size, limit) + 1;
    while (bytes->size() < limit) {
        const std::size_t at = bytes->size();
        const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, limit - at));
        bytes->resize(at + asked);
        std::size_t got = 0;
        Failure why = readFull(fd, &(*bytes)[at], asked, &got);
        bytes->resize(at + got);
        if (why || got < asked) // readFull() stops short only at the end of the file
            return why;
        wanted = bytes->size();
    }
    return Failure();
}

// flushDirectoryOf() for the folder of place, where shown was written, with
// file one on its file system or -1.
bool flushed(const Place &place, const std::string &shown, int file, std::string *error)
{
    Failure why = flushDirectoryOf(place, file);
    return !why || fail(error, shown + " is written, but it could not be flushed to disk", why);
}

// Puts the components of path onto *todo, the first one last (taken next).
void pushComponents(const std::string &path, std::vector<std::string> *todo)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    todo->insert(todo->end(), parts.rbegin(), parts.rend());
}

// The path of component part in the folder done ("" for the current folder,
// "/" for the root), which holds no link, so ".." goes up by name.
std::string joined(const std::string &done, const std::string &part)
{
    std::size_t slash = done.rfind('/');
    std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
    if (part != ".." || done.empty() || last == "..")
        return done.empty() ? part : done == "/" ? "/" + part : done + "/" + part;
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : done.substr(0, slash);
}

// Opens the folder name in dir for the walk: as a path only, so that a
// folder the player may pass but not read is reached, and never a link.
Fd openFolder(int dir, const char *name)
{
    return Fd(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The target of the link link (a descriptor of the link itself), whose
// status is st; name is its path, for messages.
bool linkTarget(int link, const std::string &name, const struct stat &st, std::string *target,
                std::string *error)
{
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t size = ::readlinkat(link, "", text.data(), text.size());
    if (Failure why = failure(size))
        return fail(error, "cannot follow " + name, why);
    if (size == 0 || static_cast<std::size_t>(size) >= text.size())
        return fail(error, "cannot follow " + name, Failure::because(size == 0 ? ENOENT : ELOOP));
    target->assign(text.data(), static_cast<std::size_t>(size));
    return true;
}

// Frees temp, the player's temporary file's name beside the list, of what a
// killed save left: why not, when it cannot be removed. *another: another
// user's file holds the name, and is left alone.
Failure clearName(const Place &place, const std::string &temp, bool *another)
{
    struct stat st {};
    *another = false;
    if (::fstatat(place.dir.get(), temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(); // free, or the file's creation says why not
    *another = !ownTemporary(st, place);
    Failure why = *another ? Failure() : failure(::unlinkat(place.dir.get(), temp.c_str(), 0));
    return why.code() == ENOENT ? Failure() : why;
}

// Makes the player's temporary file beside the list at *name by make(name),
// which replaces nothing (EEXIST): at temporaryName(), freed of what a
// killed save left there, so that such debris is found by its name alone;
// while another user's file holds that name, at a fresh random one instead,
// so that no file anyone can put there stops a save. On failure *what says
// what could not be done.
template <typename Make>
Failure temporaryAt(const Place &place, Make make, std::string *name, std::string *what)
{
    *name = temporaryName(place);
    *what = "cannot create " + place.shown(*name);
    Failure why = make(*name);
    bool another = false;
    if (why.code() == EEXIST) {
        if (Failure stays = clearName(place, *name, &another)) {
            *what = "cannot remove " + place.shown(*name) + ", which an earlier save left";
            return stays;
        }
        if (!another)
            why = make(*name);
    }
    for (std::size_t tries = 0; another && why.code() == EEXIST && tries < placingTries; ++tries) {
        *name = temporaryName(place) + "." + unguessableDigits();
        *what = "cannot create " + place.shown(*name);
        why = make(*name);
    }
    return why;
}

// The status of fd asked afresh of the file system: a share may hold the
// size of the file that had the name before another client replaced it, and
// a read stops there. Where statx() fails (an old kernel, a filter that
// refuses it), fstat() gives what the system holds.
Failure freshStatus(int fd, struct stat *st)
{
#ifdef AT_STATX_FORCE_SYNC
    struct statx x {};
    const int flags = AT_EMPTY_PATH | AT_STATX_FORCE_SYNC;
    if (!failure(::statx(fd, "", flags, STATX_BASIC_STATS, &x)) &&
        (x.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS) {
        auto time = [](const statx_timestamp &t) {
            return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
        };
        *st = {};
        st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        st->st_ino = x.stx_ino;
        st->st_mode = x.stx_mode;
        st->st_nlink = x.stx_nlink;
        st->st_uid = x.stx_uid;
        st->st_gid = x.stx_gid;
        st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
        st->st_size = static_cast<off_t>(x.stx_size);
        st->st_blksize = x.stx_blksize;
        st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
        st->st_atim = time(x.stx_atime);
        st->st_mtim = time(x.stx_mtime);
        st->st_ctim = time(x.stx_ctime);
        return Failure();
    }
#endif
    return failure(::fstat(fd, st));
}

// The longest pause after a stale handle. Where the look-up of the name
// (lookUpAgain()) does not mend it, the client keeps the name until its
// cache of names times out (a second by default on GlusterFS's FUSE client
// without open-behind): eight pauses of 1.3 to 2.6 s in all outlast that.
constexpr std::chrono::milliseconds staleRetryGap(1280);

// Has the system look up the list's name at place afresh, after a call on
// the file opened at it found a stale handle. A share's client may keep the
// name for a list that another client has replaced since: with GlusterFS's
// open-behind the open still succeeds, the read fails, and every open of the
// name finds the same file again until the client looks at the folder. The
// name's status asked of the server fails the same way, and the kernel then
// looks the name up again in its folder, so that the next open finds the
// list now there: one call, however many names the folder holds. Best
// effort: the next try says what still fails.
void lookUpAgain(const Place &place)
{
#ifdef AT_STATX_FORCE_SYNC
    struct statx x {};
    ::statx(place.dir.get(), place.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
            STATX_BASIC_STATS, &x);
#else
    struct stat st {};
    ::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
#endif
}

// Whether a replicated share says that its copies of the list at place
// differ, so that it answers a read with an I/O error until they are healed:
// GlusterFS's client tells it through a virtual attribute ("...
// data-split-brain:yes ...", else "The file is not under ... split-brain").
//
// It is asked from the folder's descriptor and by the list's whole path,
// which the client resolves afresh from its root, and asked again a few
// times 20 ms apart: in crowds over a volume restarted under them, games
// called lists plain I/O errors that the share, asked a moment before or
// after, said were in split-brain. The answer only words a message, so a
// folder swapped on the way can change no more than that.
bool inSplitBrain(const Place &place)
{
    const char *name = "replica.split-brain-status";
    const auto says = [](const std::string &status) {
        return status.find("split-brain:yes") != std::string::npos;
    };
    for (int tries = 0; tries < 5; ++tries) {
        if (tries > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string status;
        if (!attributeAt(place.dir.get(), place.name, name, &status) && says(status))
            return true;
        char value[512];
        const ssize_t size = ::getxattr(place.path.c_str(), name, value, sizeof value - 1);
        if (size > 0 && says(std::string(value, static_cast<std::size_t>(size))))
            return true;
    }
    return false;
}

// One try of readList() of the file name beside the list, up to limit
// bytes; a missing file is no failure.
Failure readOnce(const Place &place, const std::string &name, std::uint64_t limit, ListFile *file)
{
    *file = ListFile{};
    Fd fd = openForReading(place.dir.get(), name);
    if (!fd)
        return fd.why().code() == ENOENT ? Failure() : fd.why();
    file->exists = true;
    if (Failure why = freshStatus(fd.get(), &file->status))
        return why;
    if (!S_ISREG(file->status.st_mode))
        return Failure(); // readList() refuses it, unread
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(file->status.st_size, 0));
    return readUpTo(fd.get(), size, limit, &file->bytes);
}

// readOnce() until it succeeds or its failure is not tried again: a stale
// handle after lookUpAgain() and the pauses of staleRetryGap, any other
// failure after those of Retries.
Failure readAfresh(const Place &place, std::uint64_t limit, Deadline deadline, ListFile *file)
{
    Retries retries(deadline);
    Retries staleRetries(deadline, staleRetryGap);
    Failure why = readOnce(place, place.name, limit, file);
    while (why) {
        const bool stale = why.code() == ESTALE;
        if (stale)
            lookUpAgain(place);
        if (!(stale ? staleRetries : retries).again(why.code()))
            break;
        why = readOnce(place, place.name, limit, file);
    }
    return why;
}

// Whether the regular file name beside the list, not a link, holds exactly
// bytes; the byte more that it reads finds a longer file.
bool holdsBytes(const Place &place, const std::string &name, const std::string &bytes)
{
    ListFile file;
    return !readOnce(place, name, bytes.size() + 1, &file) && S_ISREG(file.status.st_mode) &&
           file.bytes == bytes;
}

// writeAll() of bytes with SIGXFSZ ignored and unblocked (a blocked one
// would wait, and end the game later), so that a write past the file size
// limit fails with EFBIG instead of ending the game. Best effort. The
// disposition is the process's: the component is used by one thread.
Failure writeWithoutSizeSignal(int fd, const std::string &bytes)
{
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction old {};
    const bool restore = ::sigaction(SIGXFSZ, &ignored, &old) == 0;
    sigset_t size;
    sigemptyset(&size);
    sigaddset(&size, SIGXFSZ);
    sigset_t mask{};
    const bool unmasked = ::sigprocmask(SIG_UNBLOCK, &size, &mask) == 0;
    Failure why = writeAll(fd, bytes.data(), bytes.size());
    // These calls cannot fail with what the calls above gave.
    if (unmasked)
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (restore)
        ::sigaction(SIGXFSZ, &old, nullptr);
    return why;
}

// What writeTemporary() writes.
struct NewFile {
    const std::string &bytes;
    const struct stat *like;  // the list whose access it gets (giveAccess()); null: none yet
    const timespec *written;  // the two futimens() times; null: when written
    const std::string *shown; // the name a failed write is told by; null: the temporary file's
};

// The temporary file that writeTemporary() made.
struct Temporary {
    std::string name;    // temporaryAt()'s, in the list's folder; none while the file has none
    Fd fd;               // open on it, for its status and for flushing its folder
    std::string warning; // why it could not be given the list's permissions
};

// Removes temp, if it has a name; *error (unless null) says so if it cannot.
void discard(const Place &place, const Temporary &temp, std::string *error)
{
    if (temp.name.empty())
        return; // a file without a name goes with its descriptor
    Failure why = failure(::unlinkat(place.dir.get(), temp.name.c_str(), 0));
    if (why && why.code() != ENOENT && error)
        *error += "; " + place.shown(temp.name) + " is left behind, as it cannot be removed (" +
                  std::strerror(why.code()) + ")";
}

// A new file without a name in the folder dir (a descriptor), open for
// writing, with mode whatever the umask (a default ACL of the folder still
// applies); none where the file system cannot make one.
Fd createNameless(int dir, mode_t mode)
{
    const mode_t mask = ::umask(0);
    Fd fd(::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC | O_NOCTTY, mode));
    ::umask(mask);
    return fd;
}

// Links the file without a name fd at name in the folder dir, replacing
// nothing (EEXIST). By its /proc name, as anyone may link that; a link by
// the descriptor itself (AT_EMPTY_PATH) needs a privilege.
Failure linkNameless(int fd, int dir, const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return failure(::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW));
}

// Writes file into temp->fd, dated and flushed, given its access unless it
// had it at its creation; false with *error, shown naming the file.
bool fill(const Place &place, const NewFile &file, bool given, const std::string &shown,
          Temporary *temp, std::string *error)
{
    const int fd = temp->fd.get();
    Failure why;
    bool ok = given || giveAccess(fd, place, file.like, &temp->warning, error);
    if (ok && (why = writeWithoutSizeSignal(fd, file.bytes)))
        ok = fail(error, "cannot write " + shown, why);
    if (ok && file.written && (why = failure(::futimens(fd, file.written))))
        ok = fail(error, "cannot date " + shown, why);
    if (ok && (why = failure(::fsync(fd))))
        ok = fail(error, "cannot write " + shown, why);
    return ok;
}

// Writes file as the player's temporary file beside the list (see file.h),
// dated and flushed; the caller renames or links it, and discard()s it
// unless renamed. On failure it is removed again, no other file.
//
// Where the file system can, it is made without a name, and linked at its
// name only once it is whole, just before it is put in place: a killed save
// leaves a name only between that link and the rename.
bool writeTemporary(const Place &place, const NewFile &file, Temporary *temp, std::string *error)
{
    mode_t mode = 0600;
    const bool given = accessAtCreation(place, file.like, &mode);
    const std::string shown = file.shown ? *file.shown : place.shown(temporaryName(place));
    const int dir = place.dir.get();
    std::string what;
    temp->name.clear();
    temp->fd = createNameless(dir, given ? mode : 0600);
    if (temp->fd) {
        if (!fill(place, file, given, shown, temp, error))
            return false;
        Failure why = temporaryAt(
            place, [&](const std::string &name) { return linkNameless(temp->fd.get(), dir, name); },
            &temp->name, &what);
        if (!why)
            return true;
        temp->name.clear();
        // Without /proc, or where such a file cannot be linked, it is made
        // at its name as below.
        if (why.code() != ENOENT && why.code() != EXDEV && why.code() != EPERM)
            return fail(error, what, why);
        temp->warning.clear();
    }
    Failure why = temporaryAt(
        place,
        [&](const std::string &name) {
            temp->fd = createNew(dir, name, given ? mode : 0600);
            return temp->fd.why();
        },
        &temp->name, &what);
    if (why) {
        temp->name.clear();
        return fail(error, what, why);
    }
    if (fill(place, file, given, shown, temp, error))
        return true;
    discard(place, *temp, error);
    return false;
}

// A backup's name in the list's folder, when the backup there was written,
// and which file it is.
struct Backup {
    std::string name;
    timespec written{};
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// Of keepBackup()'s names (file.h), in the list's folder: the free ones in order, the newest and
// oldest backup, how many backups there are, and the owners of the other
// files at those names, each once.
struct Slots {
    std::vector<std::string> free;
    std::optional<Backup> newest;
    std::optional<Backup> oldest;
    unsigned backups = 0;
    std::vector<uid_t> inTheWay;
};

// Looks at every one of keepBackup()'s names, so that the player's backups
// are counted wherever they are among them.
bool findSlots(const Place &place, uid_t listOwner, Slots *slots, std::string *error)
{
    unsigned long long n = 1;
    for (unsigned probed = 0; probed < probedSlots; ++probed, n = n < linearSlots ? n + 1 : n * 2) {
        const std::string name = place.name + ".bak." + std::to_string(n);
        struct stat st {};
        if (Failure why =
                failure(::fstatat(place.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW))) {
            if (why.code() != ENOENT)
                return fail(error, "cannot keep a backup of " + place.path, why);
            slots->free.push_back(name);
        } else if (ownBackup(st, listOwner)) {
            ++slots->backups;
            const Backup own{name, st.st_mtim, st.st_dev, st.st_ino, st.st_uid};
            if (!slots->newest || !earlier(own.written, slots->newest->written))
                slots->newest = own;
            if (!slots->oldest || earlier(own.written, slots->oldest->written))
                slots->oldest = own;
        } else if (std::find(slots->inTheWay.begin(), slots->inTheWay.end(), st.st_uid) ==
                   slots->inTheWay.end()) {
            slots->inTheWay.push_back(st.st_uid);
        }
    }
    return true;
}

// Why no backup of path can be kept among the names findSlots() looked at:
// each holds a file that is none of this player's backups, of these owners.
std::string noSlotLeft(const std::string &path, const Slots &slots)
{
    std::vector<std::string> owners;
    for (std::size_t i = 0; i < slots.inTheWay.size() && i < 3; ++i)
        owners.push_back(ownerName(slots.inTheWay[i]));
    if (slots.inTheWay.size() > owners.size())
        owners.push_back(std::to_string(slots.inTheWay.size() - owners.size()) + " more");
    std::string named;
    for (std::size_t i = 0; i < owners.size(); ++i)
        named += (i == 0 ? "" : i + 1 == owners.size() ? " and " : ", ") + owners[i];
    return "every name looked at for a backup, " + path + ".bak.1 and " +
           std::to_string(probedSlots - 1) + " more, holds another file, of " + named;
}

// When a new backup is dated: now, or, should the file system's clock be too
// coarse for that, a nanosecond after the newest backup, so that it is last.
timespec backupTime(const std::optional<Backup> &newest)
{
    timespec now{}; // best effort: this clock cannot fail, and 0 would still date it last
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (!newest || earlier(newest->written, now))
        return now;
    constexpr long second = 1000 * 1000 * 1000L;
    const long nanoseconds = newest->written.tv_nsec + 1;
    return timespec{newest->written.tv_sec + nanoseconds / second, nanoseconds % second};
}

// Renames the backup temp over old, a backup of this player's as findSlots()
// saw it, unless another file has been put at its name since: the two are
// swapped, and what comes back is removed only if it is old, else swapped
// back. Where the file system cannot swap, old is looked at just before.
Failure replaceBackup(int dir, const Temporary &temp, const Backup &old)
{
    // An inode number freed by a removal may be given to the next file made.
    auto isOld = [dir, &old](const std::string &name) {
        struct stat st {};
        return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == old.device && st.st_ino == old.inode && st.st_uid == old.owner &&
               !earlier(st.st_mtim, old.written) && !earlier(old.written, st.st_mtim);
    };
    const char *from = temp.name.c_str(), *to = old.name.c_str();
    Failure why = failure(::renameat2(dir, from, dir, to, RENAME_EXCHANGE));
    if (!why) {
        if (isOld(temp.name)) {
            // Best effort: what stays at the temporary's name is the next save's to remove.
            ::unlinkat(dir, from, 0);
            return Failure();
        }
        // Cannot fail: both names are there, as the swap left them.
        ::renameat2(dir, from, dir, to, RENAME_EXCHANGE);
        return Failure::because(EEXIST);
    }
    if (why.code() != EINVAL && why.code() != ENOSYS && why.code() != EOPNOTSUPP)
        return why;
    return isOld(old.name) ? failure(::renameat(dir, from, dir, to)) : Failure::because(EEXIST);
}

// Puts temp at the free name, which may have been taken since findSlots()
// looked: by a link, or where links cannot be made, by a rename that
// replaces nothing (where even that cannot be told, a look just before).
// *moved tells whether temp was renamed.
Failure linkBackup(int dir, const Temporary &temp, const std::string &name, bool *moved)
{
    const char *from = temp.name.c_str(), *to = name.c_str();
    Failure why = failure(::linkat(dir, from, dir, to, 0));
    if (!why || why.code() == EEXIST)
        return why;
    why = failure(::renameat2(dir, from, dir, to, RENAME_NOREPLACE));
    struct stat st {};
    if (why.code() == EINVAL || why.code() == ENOSYS || why.code() == EOPNOTSUPP)
        why = ::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0
                  ? Failure::because(EEXIST)
                  : failure(::renameat(dir, from, dir, to));
    *moved = !why;
    return why;
}

// Where placeBackup() put the backup: its name in the list's folder, and
// whether the temporary file was renamed to it.
struct Placed {
    std::string name;
    bool moved = false;
};

// Puts temp at a backup's name, placed->name in the list's folder, as
// keepBackup() says; over the oldest in one step, so that it is never lost
// before its successor is whole.
bool placeBackup(const Place &place, const Temporary &temp, const Slots &slots, Placed *placed,
                 std::string *error)
{
    const int dir = place.dir.get();
    if (slots.backups < keptBackups) {
        for (std::size_t tries = 0; tries < std::min(slots.free.size(), placingTries); ++tries) {
            placed->name = slots.free[tries];
            Failure why = linkBackup(dir, temp, placed->name, &placed->moved);
            if (why.code() != EEXIST)
                return !why || fail(error, "cannot create " + place.shown(placed->name), why);
        }
    }
    if (!slots.oldest)
        return fail(error, "cannot keep a backup of " + place.path + ", every name tried is taken",
                    Failure::because(EEXIST));
    placed->name = slots.oldest->name;
    Failure why = replaceBackup(dir, temp, *slots.oldest);
    placed->moved = !why;
    return !why || fail(error, "cannot replace " + place.shown(placed->name), why);
}

} // namespace

bool resolveList(const std::string &path, Place *place, std::string *error)
{
    std::vector<std::string> todo;
    pushComponents(path, &todo);
    std::string done = !path.empty() && path.front() == '/' ? "/" : "";
    // The folders of done, the innermost last: ".." goes back to the one
    // the walk came from, as done holds no link.
    std::vector<Fd> folders;
    folders.push_back(openFolder(AT_FDCWD, done.empty() ? "." : "/"));
    std::string name; // the list's name in the innermost folder; "": done is a folder
    struct stat st {};
    bool found = false; // whether st is of the list at name
    int links = 0;
    bool nameLinked = false; // whether a link was followed at the list's name
    while (!todo.empty() && folders.back()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        const int dir = folders.back().get();
        name.clear();
        found = false;
        if (part == ".")
            continue;
        const std::string next = joined(done, part);
        if (part == ".." && next.size() < done.size()) { // back to the folder before
            if (folders.size() > 1)
                folders.pop_back();
            done = next;
            continue;
        }
        const bool last = todo.empty() && part != "..";
        if (last) {
            // Whatever cannot be looked at is read by readList(), which says why.
            found = !failure(::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW));
            if (!found || !S_ISLNK(st.st_mode)) {
                name = part;
                done = next;
                continue;
            }
        } else {
            Fd folder = openFolder(dir, part.c_str());
            if (folder || folder.why().code() != ENOTDIR) {
                folders.push_back(std::move(folder));
                done = next;
                continue;
            }
        }
        // A link, or what is no folder on the way: looked at and read from a
        // descriptor of its own, so that what is checked is what is followed.
        Fd link(::openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        Failure why = link ? failure(::fstat(link.get(), &st)) : link.why();
        if (last && (why || !S_ISLNK(st.st_mode))) { // no longer the link it was a moment ago
            name = part;
            found = !why;
            done = next;
            continue;
        }
        if (why || !S_ISLNK(st.st_mode)) {
            folders.push_back(Fd(why ? why : Failure::because(ENOTDIR)));
            done = next;
            break;
        }
        if (!mayFollow(st)) {
            *error = next + " is a symbolic link that is not followed; " + linkAdvice(st.st_uid);
            return false;
        }
        std::string target;
        if (!linkTarget(link.get(), next, st, &target, error))
            return false;
        if (++links > maxLinks)
            return fail(error, "cannot follow " + next, Failure::because(ELOOP));
        nameLinked = nameLinked || last;
        if (target.front() == '/') {
            done = "/";
            folders.resize(1);
            folders.back() = openFolder(AT_FDCWD, "/");
        }
        pushComponents(target, &todo);
    }
    place->dir = std::move(folders.back());
    place->name = name;
    if (!place->dir) {
        // A folder on the way that cannot be opened: said as the lock file's
        // open, or the list's read where the player may not pass, says it.
        for (; !todo.empty(); todo.pop_back())
            done = todo.back() == "." ? done : joined(done, todo.back());
        place->path = done.empty() ? "." : done;
        const Failure why = place->dir.why();
        if (why.code() == EACCES)
            return fail(error, "cannot read " + place->path, why);
        return fail(error, "cannot open the lock file " + place->path + ".lck", why);
    }
    place->path = done.empty() ? "." : done;
    // Nothing is made beside what is no list: a link to /dev/null would have
    // its lock file made in /dev.
    if (name.empty() && failure(::fstat(place->dir.get(), &st)))
        st = {};
    if (name.empty() || (found && !S_ISREG(st.st_mode))) {
        if (nameLinked)
            *error = path + " is a symbolic link to " + place->path +
                     ", which is not a regular file; it is not followed";
        else
            *error = "cannot read " + (path.empty() ? "." : path) + ": not a regular file; " +
                     inListsPlace(st.st_uid);
        return false;
    }
    return true;
}

void removeLeftover(const Place &place)
{
    bool another = false; // then a write takes another name
    clearName(place, temporaryName(place), &another);
}

void lookAgain(const Place &place)
{
    refreshFolder(place);
    // Any attribute name that no cache keeps does: the answer is not used.
    std::string value;
    attributeAt(place.dir.get(), place.name, "user.doppelzahl.list", &value);
}

bool servedHereOnly(const Place &place)
{
    struct statfs fs {};
    if (failure(::fstatfs(place.dir.get(), &fs)))
        return false; // then the folder read says nothing either
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC ||
           type == TMPFS_MAGIC;
}

void refreshFolder(const Place &place)
{
    const int fd = ::openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (listing == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    for (std::size_t seen = 0; seen < refreshedEntries; ++seen) {
        const dirent *item = ::readdir(listing);
        if (item == nullptr || place.name == item->d_name)
            break;
    }
    ::closedir(listing);
}

bool readList(const Place &place, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error)
{
    const std::string &path = place.path;
    Failure why = readAfresh(place, limit + 1, deadline, file);
    struct stat st {};
    const bool opened = file->exists;
    if (!opened && why.code() == ELOOP) {
        *error = "cannot read " + path + ": it became a symbolic link";
    } else if (!opened && why.code() == EACCES &&
               ::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        fail(error, "cannot read " + path, why);
        *error += shareAdvice(st.st_uid, "read and write");
    } else if (why.code() == EIO && inSplitBrain(place)) {
        *error = "cannot read " + path +
                 ": the copies that the share's servers keep of it "
                 "differ (split-brain), which the share's administrator has to heal";
    } else if (why) {
        fail(error, "cannot read " + path, why);
    } else if (opened && !S_ISREG(file->status.st_mode)) {
        *error =
            "cannot read " + path + ": not a regular file; " + inListsPlace(file->status.st_uid);
    } else {
        return true;
    }
    return false;
}

bool keepBackup(const Place &place, const ListFile &file, KeptBackup *kept, std::string *error)
{
    kept->made = false;
    Slots slots;
    if (!findSlots(place, file.status.st_uid, &slots, error))
        return false;
    if (slots.newest && holdsBytes(place, slots.newest->name, file.bytes)) {
        kept->name = place.shown(slots.newest->name);
        return flushed(place, kept->name, -1, error); // it may be one whose flush failed
    }
    if (slots.free.empty() && !slots.oldest) {
        *error = noSlotLeft(place.path, slots);
        return false;
    }
    // Backups are told apart by the time they were written.
    const timespec time = backupTime(slots.newest);
    const timespec written[2]{time, time};
    Temporary temp; // a backup that stays private is no harm: its warning goes
    if (!writeTemporary(place, NewFile{file.bytes, &file.status, written, nullptr}, &temp, error))
        return false;
    Placed placed;
    bool ok = placeBackup(place, temp, slots, &placed, error);
    kept->name = place.shown(placed.name);
    if (!placed.moved)
        discard(place, temp, nullptr); // best effort: what stays is the next save's to remove
    kept->made = ok && flushed(place, kept->name, temp.fd.get(), error);
    return kept->made;
}

bool replaceFile(const Place &place, const std::string &bytes, const ListFile &old, Replaced *done,
                 std::string *error)
{
    *done = Replaced{};
    Temporary temp;
    bool ok = writeTemporary(
        place, NewFile{bytes, old.exists ? &old.status : nullptr, nullptr, &place.path}, &temp,
        error);
    done->warning = temp.warning;
    if (!ok)
        return false;
    const int dir = place.dir.get();
    if (Failure why = failure(::renameat(dir, temp.name.c_str(), dir, place.name.c_str()))) {
        fail(error, "cannot write " + place.path, why);
        discard(place, temp, error);
        return false;
    }
    done->renamed = true;
    // Best effort: without it the next sync takes the file for another one,
    // and adds this game's entries again, which loses nothing.
    ::fstat(temp.fd.get(), &done->status);
    return flushed(place, place.path, temp.fd.get(), error);
}

bool flushDirectory(const Place &place, std::string *error)
{
    return flushed(place, place.path, -1, error);
}

} // namespace highscore
