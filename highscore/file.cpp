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
#include <filesystem>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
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

std::string temporaryName(const std::string &path)
{
    return path + ".tmp." + std::to_string(thisPlayer());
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

// flushDirectoryOf() for path, with file one on its file system or -1.
bool flushed(const std::string &path, int file, std::string *error)
{
    Failure why = flushDirectoryOf(directoryOf(path), path, file);
    return !why || fail(error, path + " is written, but it could not be flushed to disk", why);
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

// The target of the link at name, whose status is st.
bool linkTarget(const std::string &name, const struct stat &st, std::string *target,
                std::string *error)
{
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t size = ::readlink(name.c_str(), text.data(), text.size());
    if (Failure why = failure(size))
        return fail(error, "cannot follow " + name, why);
    if (size == 0 || static_cast<std::size_t>(size) >= text.size())
        return fail(error, "cannot follow " + name, Failure::because(size == 0 ? ENOENT : ELOOP));
    target->assign(text.data(), static_cast<std::size_t>(size));
    return true;
}

// Frees temp, the player's temporary file's name beside path, of what a
// killed save left: why not, when it cannot be removed. *another: another
// user's file holds the name, and is left alone.
Failure clearName(const std::string &path, const std::string &temp, bool *another)
{
    struct stat st {};
    *another = false;
    if (::lstat(temp.c_str(), &st) != 0)
        return Failure(); // free, or the file's creation says why not
    *another = !ownTemporary(st, path);
    Failure why = *another ? Failure() : failure(::unlink(temp.c_str()));
    return why.code() == ENOENT ? Failure() : why;
}

// A number for a name that nobody can know beforehand: from the system's
// random source, or, should it fail, from the clock and the game.
unsigned long long unguessable()
{
    unsigned long long n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n))
        return n;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<unsigned long long>(ticks) ^ static_cast<unsigned long long>(::getpid());
}

// Makes the player's temporary file beside path at *name by make(name),
// which replaces nothing (EEXIST): at temporaryName(), freed of what a
// killed save left there, so that such debris is found by its name alone;
// while another user's file holds that name, at a fresh random one instead,
// so that no file anyone can put there stops a save. On failure *what says
// what could not be done.
template <typename Make>
Failure temporaryAt(const std::string &path, Make make, std::string *name, std::string *what)
{
    *name = temporaryName(path);
    *what = "cannot create " + *name;
    Failure why = make(*name);
    bool another = false;
    if (why.code() == EEXIST) {
        if (Failure stays = clearName(path, *name, &another)) {
            *what = "cannot remove " + *name + ", which an earlier save left";
            return stays;
        }
        if (!another)
            why = make(*name);
    }
    for (std::size_t tries = 0; another && why.code() == EEXIST && tries < placingTries; ++tries) {
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", unguessable());
        *name = temporaryName(path) + "." + random;
        *what = "cannot create " + *name;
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

// Has the system look up the name path afresh, after a call on the file
// opened at it found a stale handle. A share's client may keep the name for
// a list that another client has replaced since: with GlusterFS's
// open-behind the open still succeeds, the read fails, and every open of
// the name finds the same file again until the client looks at the
// folder. The name's status asked of
// the server fails the same way, and the kernel then looks the name up
// again in its folder, so that the next open finds the list now there: one
// call, however many names the folder holds. Best effort: the next try
// says what still fails.
void lookUpAgain(const std::string &path)
{
#ifdef AT_STATX_FORCE_SYNC
    struct statx x {};
    ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS,
            &x);
#else
    struct stat st {};
    ::lstat(path.c_str(), &st);
#endif
}

// One try of readList(), up to limit bytes; a missing file is no failure.
Failure readOnce(const std::string &path, std::uint64_t limit, ListFile *file)
{
    *file = ListFile{};
    Fd fd = openForReading(path);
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
Failure readAfresh(const std::string &path, std::uint64_t limit, Deadline deadline, ListFile *file)
{
    Retries retries(deadline);
    Retries staleRetries(deadline, staleRetryGap);
    Failure why = readOnce(path, limit, file);
    while (why) {
        const bool stale = why.code() == ESTALE;
        if (stale)
            lookUpAgain(path);
        if (!(stale ? staleRetries : retries).again(why.code()))
            break;
        why = readOnce(path, limit, file);
    }
    return why;
}

// Whether the regular file at path, not a link, holds exactly bytes; the
// byte more that it reads finds a longer file.
bool holdsBytes(const std::string &path, const std::string &bytes)
{
    ListFile file;
    return !readOnce(path, bytes.size() + 1, &file) && S_ISREG(file.status.st_mode) &&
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
    std::string name;    // temporaryAt()'s; none while the file has none
    Fd fd;               // open on it, for its status and for flushing its folder
    std::string warning; // why it could not be given the list's permissions
};

// Removes temp, if it has a name; *error (unless null) says so if it cannot.
void discard(const Temporary &temp, std::string *error)
{
    if (temp.name.empty())
        return; // a file without a name goes with its descriptor
    Failure why = failure(::unlink(temp.name.c_str()));
    if (why && why.code() != ENOENT && error)
        *error += "; " + temp.name + " is left behind, as it cannot be removed (" +
                  std::strerror(why.code()) + ")";
}

// A new file without a name in the folder dir, open for writing, with mode
// whatever the umask (a default ACL of the folder still applies); none where
// the file system cannot make one.
Fd createNameless(const std::string &dir, mode_t mode)
{
    const mode_t mask = ::umask(0);
    Fd fd(::open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC | O_NOCTTY, mode));
    ::umask(mask);
    return fd;
}

// Links the file without a name fd at name, replacing nothing (EEXIST).
Failure linkNameless(int fd, const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return failure(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW));
}

// Writes file into temp->fd, dated and flushed, given its access unless it
// had it at its creation; false with *error, shown naming the file.
bool fill(const std::string &path, const NewFile &file, bool given, const std::string &shown,
          Temporary *temp, std::string *error)
{
    const int fd = temp->fd.get();
    Failure why;
    bool ok = given || giveAccess(fd, path, file.like, &temp->warning, error);
    if (ok && (why = writeWithoutSizeSignal(fd, file.bytes)))
        ok = fail(error, "cannot write " + shown, why);
    if (ok && file.written && (why = failure(::futimens(fd, file.written))))
        ok = fail(error, "cannot date " + shown, why);
    if (ok && (why = failure(::fsync(fd))))
        ok = fail(error, "cannot write " + shown, why);
    return ok;
}

// Writes file as the player's temporary file beside path (see file.h),
// dated and flushed; the caller renames or links it, and discard()s it
// unless renamed. On failure it is removed again, no other file.
//
// Where the file system can, it is made without a name, and linked at its
// name only once it is whole, just before it is put in place: a killed save
// leaves a name only between that link and the rename.
bool writeTemporary(const std::string &path, const NewFile &file, Temporary *temp,
                    std::string *error)
{
    mode_t mode = 0600;
    const bool given = accessAtCreation(path, file.like, &mode);
    const std::string shown = file.shown ? *file.shown : temporaryName(path);
    std::string what;
    temp->name.clear();
    temp->fd = createNameless(directoryOf(path), given ? mode : 0600);
    if (temp->fd) {
        if (!fill(path, file, given, shown, temp, error))
            return false;
        Failure why = temporaryAt(
            path, [&](const std::string &name) { return linkNameless(temp->fd.get(), name); },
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
        path,
        [&](const std::string &name) {
            temp->fd = createNew(name, given ? mode : 0600);
            return temp->fd.why();
        },
        &temp->name, &what);
    if (why) {
        temp->name.clear();
        return fail(error, what, why);
    }
    if (fill(path, file, given, shown, temp, error))
        return true;
    discard(*temp, error);
    return false;
}

// A backup's name, when the backup there was written, and which file it is.
struct Backup {
    std::string name;
    timespec written{};
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// Of keepBackup()'s names (file.h): the free ones in order, the newest and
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
bool findSlots(const std::string &path, uid_t listOwner, Slots *slots, std::string *error)
{
    unsigned long long n = 1;
    for (unsigned probed = 0; probed < probedSlots; ++probed, n = n < linearSlots ? n + 1 : n * 2) {
        const std::string name = path + ".bak." + std::to_string(n);
        struct stat st {};
        if (Failure why = failure(::lstat(name.c_str(), &st))) {
            if (why.code() != ENOENT)
                return fail(error, "cannot keep a backup of " + path, why);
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
Failure replaceBackup(const Temporary &temp, const Backup &old)
{
    // An inode number freed by a removal may be given to the next file made.
    auto isOld = [&old](const std::string &name) {
        struct stat st {};
        return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == old.device &&
               st.st_ino == old.inode && st.st_uid == old.owner &&
               !earlier(st.st_mtim, old.written) && !earlier(old.written, st.st_mtim);
    };
    Failure why = failure(
        ::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, old.name.c_str(), RENAME_EXCHANGE));
    if (!why) {
        if (isOld(temp.name)) {
            // Best effort: what stays at the temporary's name is the next save's to remove.
            ::unlink(temp.name.c_str());
            return Failure();
        }
        // Cannot fail: both names are there, as the swap left them.
        ::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, old.name.c_str(), RENAME_EXCHANGE);
        return Failure::because(EEXIST);
    }
    if (why.code() != EINVAL && why.code() != ENOSYS && why.code() != EOPNOTSUPP)
        return why;
    return isOld(old.name) ? failure(::rename(temp.name.c_str(), old.name.c_str()))
                           : Failure::because(EEXIST);
}

// Puts temp at the free name, which may have been taken since findSlots()
// looked: by a link, or where links cannot be made, by a rename that
// replaces nothing (where even that cannot be told, a look just before).
// *moved tells whether temp was renamed.
Failure linkBackup(const Temporary &temp, const std::string &name, bool *moved)
{
    Failure why = failure(::link(temp.name.c_str(), name.c_str()));
    if (!why || why.code() == EEXIST)
        return why;
    why =
        failure(::renameat2(AT_FDCWD, temp.name.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE));
    struct stat st {};
    if (why.code() == EINVAL || why.code() == ENOSYS || why.code() == EOPNOTSUPP)
        why = ::lstat(name.c_str(), &st) == 0 ? Failure::because(EEXIST)
                                              : failure(::rename(temp.name.c_str(), name.c_str()));
    *moved = !why;
    return why;
}

// Puts temp at a backup's name, *name, as keepBackup() says; over the oldest
// in one step, so that it is never lost before its successor is whole.
// *moved tells whether temp was renamed.
bool placeBackup(const std::string &path, const Temporary &temp, const Slots &slots,
                 std::string *name, bool *moved, std::string *error)
{
    if (slots.backups < keptBackups) {
        for (std::size_t tries = 0; tries < std::min(slots.free.size(), placingTries); ++tries) {
            *name = slots.free[tries];
            Failure why = linkBackup(temp, *name, moved);
            if (why.code() != EEXIST)
                return !why || fail(error, "cannot create " + *name, why);
        }
    }
    if (!slots.oldest)
        return fail(error, "cannot keep a backup of " + path + ", every name tried is taken",
                    Failure::because(EEXIST));
    *name = slots.oldest->name;
    Failure why = replaceBackup(temp, *slots.oldest);
    *moved = !why;
    return !why || fail(error, "cannot replace " + *name, why);
}

} // namespace

bool resolveList(const std::string &path, std::string *real, std::string *error)
{
    std::vector<std::string> todo;
    pushComponents(path, &todo);
    std::string done = !path.empty() && path.front() == '/' ? "/" : "";
    struct stat st {};
    // Whether st is of done, the path so far, which "/" already is.
    bool found = todo.empty() && ::lstat(done.c_str(), &st) == 0;
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        std::string next = part == "." ? done : joined(done, part);
        // Whatever cannot be looked at is read by readList(), which says why.
        found = !next.empty() && ::lstat(next.c_str(), &st) == 0;
        if (!found || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (!mayFollow(st)) {
            *error = next + " is a symbolic link that is not followed; " + linkAdvice(st.st_uid);
            return false;
        }
        std::string target;
        if (!linkTarget(next, st, &target, error))
            return false;
        if (++links > maxLinks)
            return fail(error, "cannot follow " + next, Failure::because(ELOOP));
        if (target.front() == '/')
            done = "/";
        pushComponents(target, &todo);
    }
    // Nothing is made beside what is no list: a link to /dev/null would have
    // its lock file made in /dev.
    if (found && !S_ISREG(st.st_mode)) {
        if (links > 0)
            *error = path + " is a symbolic link to " + done +
                     ", which is not a regular file; it is not followed";
        else
            *error = "cannot read " + path + ": not a regular file; " + inListsPlace(st.st_uid);
        return false;
    }
    *real = done.empty() ? "." : done;
    return true;
}

void removeLeftover(const std::string &path)
{
    bool another = false; // then a write takes another name
    clearName(path, temporaryName(path), &another);
}

bool servedHereOnly(const std::string &path)
{
    struct statfs fs {};
    if (failure(::statfs(directoryOf(path).c_str(), &fs)))
        return false; // then the folder read says nothing either
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC ||
           type == TMPFS_MAGIC;
}

void refreshFolder(const std::string &path)
{
    DIR *listing = ::opendir(directoryOf(path).c_str());
    if (listing == nullptr)
        return;
    const std::string name = std::filesystem::path(path).filename().string();
    for (std::size_t seen = 0; seen < refreshedEntries; ++seen) {
        const dirent *item = ::readdir(listing);
        if (item == nullptr || name == item->d_name)
            break;
    }
    ::closedir(listing);
}

bool readList(const std::string &path, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error)
{
    Failure why = readAfresh(path, limit + 1, deadline, file);
    struct stat st {};
    const bool opened = file->exists;
    if (!opened && why.code() == ELOOP) {
        *error = "cannot read " + path + ": it became a symbolic link";
    } else if (!opened && why.code() == EACCES && ::lstat(path.c_str(), &st) == 0) {
        fail(error, "cannot read " + path, why);
        *error += shareAdvice(st.st_uid, "read and write");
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

bool keepBackup(const std::string &path, const ListFile &file, std::string *name, bool *made,
                std::string *error)
{
    *made = false;
    Slots slots;
    if (!findSlots(path, file.status.st_uid, &slots, error))
        return false;
    if (slots.newest && holdsBytes(slots.newest->name, file.bytes)) {
        *name = slots.newest->name;
        return flushed(*name, -1, error); // it may be one whose flush failed
    }
    if (slots.free.empty() && !slots.oldest) {
        *error = noSlotLeft(path, slots);
        return false;
    }
    // Backups are told apart by the time they were written.
    const timespec time = backupTime(slots.newest);
    const timespec written[2]{time, time};
    Temporary temp; // a backup that stays private is no harm: its warning goes
    if (!writeTemporary(path, NewFile{file.bytes, &file.status, written, nullptr}, &temp, error))
        return false;
    bool moved = false;
    bool ok = placeBackup(path, temp, slots, name, &moved, error);
    if (!moved)
        discard(temp, nullptr); // best effort: what stays is the next save's to remove
    *made = ok && flushed(*name, temp.fd.get(), error);
    return *made;
}

bool replaceFile(const std::string &path, const std::string &bytes, const ListFile &old,
                 Replaced *done, std::string *error)
{
    *done = Replaced{};
    Temporary temp;
    bool ok = writeTemporary(
        path, NewFile{bytes, old.exists ? &old.status : nullptr, nullptr, &path}, &temp, error);
    done->warning = temp.warning;
    if (!ok)
        return false;
    if (Failure why = failure(::rename(temp.name.c_str(), path.c_str()))) {
        fail(error, "cannot write " + path, why);
        discard(temp, error);
        return false;
    }
    done->renamed = true;
    // Best effort: without it the next sync takes the file for another one,
    // and adds this game's entries again, which loses nothing.
    ::fstat(temp.fd.get(), &done->status);
    return flushed(path, temp.fd.get(), error);
}

bool flushDirectory(const std::string &path, std::string *error)
{
    return flushed(path, -1, error);
}

} // namespace highscore
