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
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

namespace {

// How much one read asks for: few calls even for the largest list, and at
// most this much room beyond the bytes read.
constexpr std::size_t readChunk = 64 * 1024;

// The most links that resolveList() follows in a row, as Linux does in a
// path: a chain the system would open is followed, and a loop ends.
constexpr int maxLinks = 40;

// The most entries of the list's folder that refreshFolder() reads.
constexpr std::size_t refreshedEntries = 1024;

// keepBackup() looks at path.bak.1 to .<linearSlots>, then at doubling
// numbers, probedSlots names in all, so that others' names cannot make the
// work grow; it tries placingTries names for its backup.
constexpr unsigned linearSlots = 32;
constexpr unsigned probedSlots = 64;
constexpr unsigned placingTries = 16;

std::string temporaryName(const std::string &path)
{
    return path + ".tmp." + std::to_string(thisPlayer());
}

// Reads fd into the empty *bytes, up to its end or limit bytes.
Failure readUpTo(int fd, std::uint64_t limit, std::string *bytes)
{
    while (bytes->size() < limit) {
        const std::size_t at = bytes->size();
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(readChunk, limit - at));
        bytes->resize(at + wanted);
        std::size_t got = 0;
        Failure why = readFull(fd, &(*bytes)[at], wanted, &got);
        bytes->resize(at + got);
        if (why || got < wanted) // readFull() stops short only at the end of the file
            return why;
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
// killed save left; false with *error when another file holds it or it stays.
bool clearName(const std::string &path, const std::string &temp, std::string *error)
{
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0)
        return true; // free, or the file's creation says why not
    if (!ownTemporary(st, path)) {
        *error =
            "cannot create " + temp + ": another file has its name; " + removalAdvice(st.st_uid);
        return false;
    }
    Failure why = failure(::unlink(temp.c_str()));
    return !why || why.code() == ENOENT ||
           fail(error, "cannot remove " + temp + ", which an earlier save left", why);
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

// Whether a replicated share says that its copies of the file at path
// differ, so that it answers a read with an I/O error until they are healed:
// GlusterFS's client tells it through a virtual attribute ("...
// data-split-brain:yes ...", else "The file is not under ... split-brain").
bool inSplitBrain(const std::string &path)
{
    char status[512];
    const ssize_t size =
        ::getxattr(path.c_str(), "replica.split-brain-status", status, sizeof status - 1);
    if (size <= 0)
        return false;
    return std::string(status, static_cast<std::size_t>(size)).find("split-brain:yes") !=
           std::string::npos;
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
    return readUpTo(fd.get(), limit, &file->bytes);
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
    std::string name;    // temporaryName()
    Fd fd;               // open on it, for its status and for flushing its folder
    std::string warning; // why it could not be given the list's permissions
};

// Removes temp, still at its name; *error (unless null) says so if it cannot.
void discard(const Temporary &temp, std::string *error)
{
    Failure why = failure(::unlink(temp.name.c_str()));
    if (why && why.code() != ENOENT && error)
        *error += "; " + temp.name + " is left behind, as it cannot be removed (" +
                  std::strerror(why.code()) + ")";
}

// Writes file as the player's temporary file beside path (see file.h),
// dated and flushed; the caller renames or links it, and discard()s it
// unless renamed. On failure it is removed again, no other file.
bool writeTemporary(const std::string &path, const NewFile &file, Temporary *temp,
                    std::string *error)
{
    temp->name = temporaryName(path);
    mode_t mode = 0600;
    const bool given = accessAtCreation(path, file.like, &mode);
    // The name is free unless a killed save left it or someone else took
    // it: only then is it looked at.
    temp->fd = createNew(temp->name, given ? mode : 0600);
    if (!temp->fd && temp->fd.why().code() == EEXIST) {
        if (!clearName(path, temp->name, error))
            return false;
        temp->fd = createNew(temp->name, given ? mode : 0600);
    }
    if (!temp->fd)
        return fail(error, "cannot create " + temp->name, temp->fd.why());
    const std::string &shown = file.shown ? *file.shown : temp->name;
    const int fd = temp->fd.get();
    Failure why;
    bool ok = given || giveAccess(fd, path, file.like, &temp->warning, error);
    if (ok && (why = writeWithoutSizeSignal(fd, file.bytes)))
        ok = fail(error, "cannot write " + shown, why);
    if (ok && file.written && (why = failure(::futimens(fd, file.written))))
        ok = fail(error, "cannot date " + shown, why);
    if (ok && (why = failure(::fsync(fd))))
        ok = fail(error, "cannot write " + shown, why);
    if (!ok)
        discard(*temp, error);
    return ok;
}

// A backup's name and when the backup there was written.
struct Backup {
    std::string name;
    timespec written{};
};

// Of keepBackup()'s names (file.h): the free ones in order, the newest and oldest backup.
struct Slots {
    std::vector<std::string> free;
    std::optional<Backup> newest;
    std::optional<Backup> oldest;
};

bool findSlots(const std::string &path, uid_t listOwner, Slots *slots, std::string *error)
{
    unsigned long long n = 1;
    for (unsigned probed = 0, found = 0; probed < probedSlots && found < keptBackups;
         ++probed, n = n < linearSlots ? n + 1 : n * 2) {
        const Backup here{path + ".bak." + std::to_string(n)};
        struct stat st {};
        if (Failure why = failure(::lstat(here.name.c_str(), &st))) {
            if (why.code() != ENOENT)
                return fail(error, "cannot keep a backup of " + path, why);
            slots->free.push_back(here.name);
            ++found;
        } else if (ownBackup(st, listOwner)) {
            ++found;
            const Backup own{here.name, st.st_mtim};
            if (!slots->newest || !earlier(own.written, slots->newest->written))
                slots->newest = own;
            if (!slots->oldest || earlier(own.written, slots->oldest->written))
                slots->oldest = own;
        }
    }
    return true;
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

// A number for a backup's name that nobody can know beforehand: from the
// system's random source, or, should it fail, from the clock and the game.
unsigned long long unguessable()
{
    unsigned long long n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n))
        return n;
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<unsigned long long>(ticks) ^ static_cast<unsigned long long>(::getpid());
}

// Puts temp at a backup's name, *name, as keepBackup() says; over the oldest
// in one step, so that it is never lost before its successor is whole.
// *moved tells whether temp was renamed.
bool placeBackup(const std::string &path, const Temporary &temp, const Slots &slots,
                 std::string *name, bool *moved, std::string *error)
{
    Failure why = Failure::because(EEXIST);
    if (slots.free.empty() && slots.oldest) {
        *name = slots.oldest->name;
        why = failure(::rename(temp.name.c_str(), name->c_str()));
        *moved = !why;
        return !why || fail(error, "cannot replace " + *name, why);
    }
    for (std::size_t tries = 0; tries < placingTries; ++tries) {
        *name = tries < slots.free.size() ? slots.free[tries]
                                          : path + ".bak." + std::to_string(unguessable());
        why = failure(::link(temp.name.c_str(), name->c_str()));
        // Where links cannot be made, a rename does, as the name was free.
        if (why && why.code() != EEXIST) {
            why = failure(::rename(temp.name.c_str(), name->c_str()));
            *moved = !why;
        }
        if (why.code() != EEXIST)
            return !why || fail(error, "cannot create " + *name, why);
    }
    return fail(error, "cannot keep a backup of " + path + ", every name tried is taken", why);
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
            *error = next + " is a symbolic link that is not followed; " + removalAdvice(st.st_uid);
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
            *error = "cannot read " + path + ": not a regular file; " + removalAdvice(st.st_uid);
        return false;
    }
    *real = done.empty() ? "." : done;
    return true;
}

void removeLeftover(const std::string &path)
{
    std::string ignored; // writeTemporary() says it, should the file be needed
    clearName(path, temporaryName(path), &ignored);
}

void lookAgain(const std::string &path)
{
    refreshFolder(path);
    // Any attribute name that no cache keeps does: the answer is not used.
    char value[64];
    ::getxattr(path.c_str(), "user.doppelzahl.list", value, sizeof value);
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
    Failure why = withRetries(deadline, [&] { return readOnce(path, limit + 1, file); });
    struct stat st {};
    const bool opened = file->exists;
    if (!opened && why.code() == ELOOP) {
        *error = "cannot read " + path + ": it became a symbolic link";
    } else if (!opened && why.code() == EACCES && ::lstat(path.c_str(), &st) == 0) {
        fail(error, "cannot read " + path, why);
        *error += shareAdvice(st.st_uid, "read and write");
    } else if (why.code() == EIO && inSplitBrain(path)) {
        *error = "cannot read " + path +
                 ": the copies that the share's servers keep of it "
                 "differ (split-brain), which the share's administrator has to heal";
    } else if (why) {
        fail(error, "cannot read " + path, why);
    } else if (opened && !S_ISREG(file->status.st_mode)) {
        *error =
            "cannot read " + path + ": not a regular file; " + removalAdvice(file->status.st_uid);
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
