// ListLock::lock() is one loop of turns: open the lock file (making it) and
// check it may be used, take the flock, check that the file locked is still
// the one at the name, and only then put one with the access it lacks in
// its place. A turn starts over at once when another game made or replaced
// the lock file, and after a pause (Retries) when a step failed in a way
// that may pass.
//
// Platform: Linux, with glibc or musl (the timer that ends a wait signals
// one thread, and a FUSE mount is told by /proc/self/mountinfo).

#include "highscore/lock.h"

#include "highscore/access.h"
#include "highscore/io.h"
#include "highscore/status.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

namespace {

// How a lock file is opened: it may be anything someone put at its name.
constexpr int lockFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// The ways a lock file is made, in the order they are tried: nameless
// (O_TMPFILE), at a private name, or where the file system can link
// neither, at its name, private until it has its access.
enum class Made { nameless, privately, atName };

// A new lock file for name in the folder dir, made the way how, that only
// this player can open (mode 0600, so that no default ACL of the folder lets
// another in); *made gets the private name. Why not, on failure.
Fd privateLockFile(int dir, const std::string &name, Made how, std::string *made)
{
    made->clear();
    if (how == Made::nameless) {
        const int unnamed = (lockFlags & ~(O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) | O_TMPFILE;
        return Fd(::openat(dir, ".", unnamed, 0600));
    }
    if (how == Made::atName)
        return Fd(::openat(dir, name.c_str(), lockFlags | O_CREAT | O_EXCL, 0600));
    for (int tries = 0;; ++tries) {
        *made = name + ".new." + unguessableDigits();
        Fd fd(::openat(dir, made->c_str(), lockFlags | O_CREAT | O_EXCL, 0600));
        if (fd || fd.why().code() != EEXIST || tries == 8)
            return fd;
    }
}

// Puts the lock file fd, made the way how (at made where privately), at
// name in the folder dir, which must be free; a private name goes either
// way. Why not (EEXIST: another game made the lock file meanwhile).
Failure linkInPlace(int fd, Made how, int dir, const std::string &made, const std::string &name)
{
    if (how == Made::atName)
        return Failure();
    if (how == Made::nameless) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return failure(::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW));
    }
    Failure why = failure(::linkat(dir, made.c_str(), dir, name.c_str(), 0));
    ::unlinkat(dir, made.c_str(), 0); // best effort: a name nobody looks for
    return why;
}

// Whether a link failed only because this way of linking is not to be had
// here: no /proc, or a file system that makes no hard links.
bool cannotLink(int code)
{
    return code == ENOENT || code == EXDEV || code == EPERM || code == ENOSYS ||
           code == EOPNOTSUPP || code == EMLINK;
}

// Makes the lock file name beside the list at place, for a player who may
// (whyNoLockFile()): made where nobody else can open it, given its access,
// and only then linked at its name, so that no other player gets hold of it
// before it has its access and no game finds it with less. EEXIST when
// another game made it at the same moment; *refused says why not where it
// could not be given access that lets in those the list lets in.
Fd makeLockFile(const std::string &name, const Place &place, std::string *refused)
{
    if (Failure why = whyNoLockFile(place))
        return Fd(why);
    const int dir = place.dir.get();
    Failure why;
    for (Made how : {Made::nameless, Made::privately, Made::atName}) {
        std::string made;
        Fd fd = privateLockFile(dir, name, how, &made);
        if (!fd && how == Made::nameless)
            continue; // no O_TMPFILE here
        if (!fd)
            return fd;
        if (!giveLockFileAccess(fd.get(), place, refused)) {
            ::unlinkat(dir, (how == Made::atName ? name : made).c_str(), 0); // best effort, as made
            return Fd(Failure::because(EACCES));
        }
        why = linkInPlace(fd.get(), how, dir, made, name);
        if (!why)
            return fd;
        if (!cannotLink(why.code()))
            break;
    }
    return Fd(why);
}

// A fresh lock file name beside the list at place, given the access it calls for
// and locked, renamed over the one this game holds locked: a descriptor
// opened before, of a player the old access let in, then locks a file that
// is no longer at the name, which sends a game round again. Why not, with
// the old lock file left in place.
Fd freshLockFile(const std::string &name, const Place &place)
{
    const int dir = place.dir.get();
    std::string made;
    Fd fd = privateLockFile(dir, name, Made::privately, &made);
    if (!fd)
        return fd;
    std::string refused; // the old one stays, as it is
    Failure why =
        giveLockFileAccess(fd.get(), place, &refused) ? Failure() : Failure::because(EACCES);
    if (!why)
        why = failure(::flock(fd.get(), LOCK_EX | LOCK_NB));
    if (!why)
        why = failure(::renameat(dir, made.c_str(), dir, name.c_str()));
    if (!why)
        return fd;
    ::unlinkat(dir, made.c_str(), 0); // best effort: a name nobody looks for
    return Fd(why);
}

// Opens the lock file name beside the list at place, making it if missing,
// with its status in *opened; or why not (EEXIST: another made it just now;
// *refused as makeLockFile() says).
Fd openLock(const std::string &name, const Place &place, struct stat *opened, std::string *refused)
{
    Fd fd(::openat(place.dir.get(), name.c_str(), lockFlags));
    if (!fd && fd.why().code() == ENOENT)
        fd = makeLockFile(name, place, refused);
    if (!fd)
        return fd;
    if (Failure why = failure(::fstat(fd.get(), opened)))
        return Fd(why);
    return fd;
}

// The status of the list at place; all zero (st_ino 0) when there is none
// or it cannot be looked at.
struct stat statusOf(const Place &place)
{
    struct stat now {};
    if (::fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        now = {};
    return now;
}

// The pauses of a game that polls for a lock another game holds: the first
// short beside a turn under the lock, so that a lock let go soon is taken
// soon; the last keeps a crowd's tries, each a request to a share's server,
// from crowding out the holder's work, and costs a waiter at most 20 ms.
constexpr std::chrono::microseconds firstPollGap(100);
constexpr std::chrono::microseconds lastPollGap(20000);

// Whether a try for the lock failed only because another game holds it.
bool heldByOther(Failure why)
{
    return why.code() == EWOULDBLOCK || why.code() == EINTR;
}

// One try for the lock on fd that does not wait, with *stops held from just
// before it, so that no stop can come between the lock and the hold, and
// let go again unless it is taken.
Failure tryLock(int fd, HeldStops *stops)
{
    stops->hold();
    Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
    if (why)
        stops->release();
    return why;
}

// Tries for the lock on fd after pauses until it is taken (no failure, with
// *stops held), deadline has passed (EWOULDBLOCK) or a try fails otherwise.
Failure pollForLock(int fd, Deadline deadline, HeldStops *stops)
{
    Backoff gaps(firstPollGap, lastPollGap);
    while (gaps.pause(deadline)) {
        Failure why = tryLock(fd, stops);
        if (!heldByOther(why))
            return why;
    }
    return Failure::because(EWOULDBLOCK);
}

// An alarm that sends the calling thread SIGALRM from a deadline on, so that
// a blocking flock ends with EINTR. While it lives armed, SIGALRM is caught
// and unblocked for the thread; at its end all is put back as lock.h says, so
// that nothing of it reaches the rest of the program (a read of the console,
// its own alarms). The process-wide disposition makes it one alarm at a
// time: the component has one thread.
class DeadlineAlarm {
  public:
    // When a step fails, the alarm is not armed, and what the steps before
    // changed is put back at once: the poll that waits instead runs under the
    // program's own SIGALRM disposition and mask, so that a SIGALRM from
    // elsewhere reaches the program at once there too.
    explicit DeadlineAlarm(Deadline deadline) : deadline_(deadline)
    {
        rang_ = 0;
        foreign_ = 0;
        struct sigaction caught {};
        caught.sa_sigaction = onAlarm;
        caught.sa_flags = SA_SIGINFO; // no SA_RESTART: the blocked call is to end
        sigemptyset(&caught.sa_mask);
        caught_ = !failure(::sigaction(SIGALRM, &caught, &oldAction_));
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event.sigev_value.sival_ptr = &identity_;
#if defined(sigev_notify_thread_id)
        event.sigev_notify_thread_id = ::gettid();
#else
        event._sigev_un._tid = ::gettid(); // glibc has no other name for the field
#endif
        made_ = caught_ && !failure(::timer_create(CLOCK_MONOTONIC, &event, &timer_));
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        unblocked_ = made_ && !failure(::sigprocmask(SIG_UNBLOCK, &alarmOnly, &oldMask_));
        const std::chrono::nanoseconds left =
            std::max(deadline - std::chrono::steady_clock::now(),
                     Deadline::duration(std::chrono::microseconds(1)));
        itimerspec when{};
        when.it_value = {static_cast<time_t>(left.count() / 1000000000),
                         static_cast<long>(left.count() % 1000000000)};
        // Then every 2 ms: a flock that began just after one signal ends this
        // soon with the next, and the few until the wait is over cost nothing.
        when.it_interval = {0, 2 * 1000 * 1000};
        armed_ = unblocked_ && !failure(::timer_settime(timer_, 0, &when, nullptr));
        if (!armed_)
            putBack();
    }
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;
    ~DeadlineAlarm()
    {
        putBack();
    }

    // Waits for the lock on fd asleep in flock, or polling where the alarm
    // could not be set: EWOULDBLOCK at the deadline, EINTR for a SIGALRM from
    // elsewhere that the program does not block, as it is to get it now. Once
    // the lock is taken, *stops are held. The sleep itself is left open to
    // them, so that a waiting game stops at once; a stop in the moment between
    // the lock and the hold is the only one that can come while it is held.
    Failure waitForLock(int fd, HeldStops *stops) const
    {
        if (!armed_)
            return pollForLock(fd, deadline_, stops);
        Failure why;
        do
            why = failure(::flock(fd, LOCK_EX));
        while (why.code() == EINTR && rang_ == 0 &&
               (foreign_ == 0 || sigismember(&oldMask_, SIGALRM) != 0));
        if (!why)
            stops->hold();
        return why.code() == EINTR && rang_ != 0 ? Failure::because(EWOULDBLOCK) : why;
    }

  private:
    // Deletes the timer and puts back what was changed for it, once.
    void putBack()
    {
        // An armed timer's SIGALRM is still unblocked and caught here: a
        // signal the timer sent before it was deleted has reached onAlarm() by
        // the time timer_delete() returns, so none is left for what is put
        // back. None of these calls can fail with what they are given, made
        // and kept here.
        if (made_)
            ::timer_delete(timer_);
        if (caught_)
            ::sigaction(SIGALRM, &oldAction_, nullptr);
        // Only SIGALRM's place in the mask is put back: the stops that the
        // lock holds from its taking on (HeldStops) stay held.
        if (unblocked_ && sigismember(&oldMask_, SIGALRM) != 0) {
            sigset_t alarmOnly;
            sigemptyset(&alarmOnly);
            sigaddset(&alarmOnly, SIGALRM);
            ::sigprocmask(SIG_BLOCK, &alarmOnly, nullptr);
        }
        if (foreign_ != 0)
            ::raise(SIGALRM);
        made_ = caught_ = unblocked_ = armed_ = false;
        foreign_ = 0;
    }

    static void onAlarm(int, siginfo_t *info, void *)
    {
        if (info != nullptr && info->si_code == SI_TIMER && info->si_value.sival_ptr == &identity_)
            rang_ = 1;
        else
            foreign_ = 1;
    }

    static inline char identity_ = 0; // its address tells this alarm's signals from others
    static inline volatile sig_atomic_t rang_ = 0;
    static inline volatile sig_atomic_t foreign_ = 0;
    Deadline deadline_;
    bool caught_ = false;    // SIGALRM goes to onAlarm()
    bool made_ = false;      // timer_ exists
    bool unblocked_ = false; // oldMask_ holds the mask before SIGALRM was unblocked
    bool armed_ = false;     // the timer is set
    timer_t timer_{};
    struct sigaction oldAction_ {};
    sigset_t oldMask_{};
};

// The type of the file system on the device dev, as /proc/self/mountinfo
// names it ("36 35 0:42 / /mnt rw - fuse.glusterfs ...": the device third,
// the type after " - "); empty when no mount has it or none can be read.
std::string mountType(dev_t dev)
{
    std::string mounts;
    Fd fd = openForReading(AT_FDCWD, "/proc/self/mountinfo");
    char chunk[16384];
    for (std::size_t got = sizeof chunk; fd && got == sizeof chunk;) {
        if (readFull(fd.get(), chunk, sizeof chunk, &got))
            return "";
        mounts.append(chunk, got);
    }
    const std::string device =
        " " + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + " ";
    for (std::size_t start = 0, end; start < mounts.size(); start = end + 1) {
        end = std::min(mounts.find('\n', start), mounts.size());
        const std::string line = mounts.substr(start, end - start);
        const std::size_t second = line.find(' ', line.find(' ') + 1);
        const std::size_t separator = line.find(" - ");
        if (second != std::string::npos && separator != std::string::npos &&
            line.compare(second, device.size(), device) == 0)
            return line.substr(separator + 3, line.find(' ', separator + 3) - separator - 3);
    }
    return "";
}

// Whether a signal ends a blocking flock on fd, a file on the device dev. On
// FUSE it does only if the daemon honours the kernel's interrupt requests,
// else the wait lasts until the lock is granted: GlusterFS's client does
// (told first, as the mount table asks no server); bindfs, for one, not
// unless mounted with -o intr, which cannot be told here.
bool signalEndsWait(int fd, dev_t dev)
{
    if (mountType(dev) == "fuse.glusterfs")
        return true;
    struct statfs fs {};
    return !failure(::fstatfs(fd, &fs)) && fs.f_type != FUSE_SUPER_MAGIC;
}

// What one ListLock::lock() saw of other games holding the lock, for its
// message at the deadline.
struct OthersHold {
    bool seen = false;   // another game held the lock at some try
    bool inTime = false; // the first such try came before the deadline
    struct stat list {}; // the list at that try
};

// Takes the flock on fd, the lock file of status opened, noting in *others
// what it saw, list being the status of the list now, and holding *stops
// once it is taken. While another game holds it, waits until deadline
// (EWOULDBLOCK then): asleep in flock where a signal ends that sleep, so
// that the lock passes the moment it is let go, and polling elsewhere.
Failure takeLock(int fd, const struct stat &opened, const struct stat &list, Deadline deadline,
                 OthersHold *others, HeldStops *stops)
{
    Failure why = tryLock(fd, stops);
    if (!heldByOther(why))
        return why;
    if (!others->seen) {
        others->seen = true;
        others->inTime = std::chrono::steady_clock::now() < deadline;
        others->list = list;
    }
    if (std::chrono::steady_clock::now() >= deadline || !signalEndsWait(fd, opened.st_dev))
        return pollForLock(fd, deadline, stops);
    for (;;) {
        DeadlineAlarm ending(deadline);
        why = ending.waitForLock(fd, stops);
        if (why.code() != EINTR)
            return why;
        // The program's own SIGALRM: the alarm's end hands it on, and if the
        // program goes on, so does the wait, under a new alarm.
    }
}

// Why the locked file, whose status at its open was opened, is no longer
// the one at name in the folder dir (EEXIST, or the look's failure): one
// removed or replaced meanwhile excludes no game that opens the name later.
// On a share, fstat() may later describe whatever is at the name, hence the
// status at the open.
Failure whyNotAtName(int dir, const std::string &name, const struct stat &opened)
{
    struct stat now {};
    Failure looked = failure(::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW));
    if (looked.code() == ENOENT || (!looked && !sameFile(opened, now)))
        return Failure::because(EEXIST);
    return looked;
}

// Puts why the lock file name beside the list at place (status opened) was
// still taken at the deadline into *error; false. Who kept it shows only
// after a wait that had time: games came and went if the list changed.
bool tooLong(const std::string &name, const Place &place, const struct stat &opened,
             const OthersHold &others, std::string *error)
{
    const bool changed = others.inTime && !unchanged(others.list, statusOf(place));
    const std::string why = !others.inTime ? "it is taken, and this game has waited long enough"
                            : changed      ? "other games kept it busy too long"
                                           : "another game held it too long";
    *error = "cannot lock " + place.shown(name) + ": " + why;
    *error += "; the lock file " + lockFileState(place, name, opened);
    return false;
}

// Whether the file fd, whose status is opened, may be the lock file name
// beside the list at place, with *fit as lockFileUsable() says: a regular
// file, as only a lock on one reaches every client of a share.
bool mayUse(const std::string &name, const Place &place, int fd, const struct stat &opened,
            LockFileFit *fit, std::string *error)
{
    if (!S_ISREG(opened.st_mode)) {
        *error = "cannot lock " + place.shown(name) + ": not a regular file" +
                 lockFileAdvice(place, name);
        return false;
    }
    if (lockFileUsable(fd, opened, place, fit, error))
        return true;
    *error = "cannot use the lock file " + place.shown(name) + ": " + *error;
    return false;
}

// Puts why the lock file name beside the list at place cannot be opened
// (why) into *error; false. What to do is said only where removing the file
// there mends it: a link, directory, socket or device, or one this player
// may not open.
bool cannotOpen(const std::string &name, const Place &place, Failure why, std::string *error)
{
    const int code = why.code();
    if (code == EACCES || code == EPERM || code == EROFS) {
        *error = whyReadOnly(place);
        if (!error->empty())
            return false;
    }
    const std::string shown = place.shown(name);
    if (code == ELOOP)
        *error = "cannot open the lock file " + shown + ": it is a symbolic link";
    else
        fail(error, "cannot open the lock file " + shown, why);
    if (code == ELOOP || code == EISDIR || code == ENXIO || code == ENODEV || code == EACCES ||
        code == EPERM)
        *error += lockFileAdvice(place, name);
    return false;
}

// The extended attribute of the lock file that holds the mark of the list:
// the lock file itself stays empty, as access.cpp wants one made by games,
// and an attribute is asked of the server, where a client may serve a
// file's bytes from its cache.
constexpr const char *markName = "user.doppelzahl.list";

// The mark of a list's bytes: their length and 64-bit FNV-1a hash, in hex.
std::string markOf(const std::string &bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 1099511628211ULL;
    char text[40];
    std::snprintf(text, sizeof text, "%zu %016llx", bytes.size(),
                  static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::string lockFileName(const std::string &path)
{
    return path + ".lck";
}

HeldStops &HeldStops::operator=(HeldStops &&other) noexcept
{
    release();
    held_ = std::exchange(other.held_, false);
    blocked_ = other.blocked_;
    return *this;
}

void HeldStops::hold()
{
    if (held_)
        return;
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&stops, stop);
    if (failure(::sigprocmask(SIG_BLOCK, &stops, &before)))
        return;
    sigemptyset(&blocked_);
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
        if (sigismember(&before, stop) == 0)
            sigaddset(&blocked_, stop);
    held_ = true;
}

void HeldStops::release()
{
    if (!held_)
        return;
    held_ = false;
    ::sigprocmask(SIG_UNBLOCK, &blocked_, nullptr); // cannot fail with a set made by hold()
}

bool ListLock::lock(const Place &place, Deadline deadline, std::string *error)
{
    unlock();
    readOnly_ = false;
    // Its name in the list's folder; messages name it as place.shown() does.
    const std::string name = lockFileName(place.name);
    Retries retries(deadline);
    OthersHold others;
    for (;;) {
        struct stat opened {};
        LockFileFit fit;
        HeldStops stops; // made before fd, so let go only after fd's lock
        std::string refused;
        Fd fd = openLock(name, place, &opened, &refused);
        if (!refused.empty()) {
            // The list may still be read: it is only ever replaced whole.
            readOnly_ = true;
            *error = "cannot make the lock file " + place.shown(name) + ": " + refused;
            return false;
        }
        if (fd && !mayUse(name, place, fd.get(), opened, &fit, error)) {
            // A lock file this player may not use keeps no reader out.
            readOnly_ = S_ISREG(opened.st_mode) && whyNoWrite(place);
            return false;
        }
        Failure why =
            fd ? takeLock(fd.get(), opened, fit.list, deadline, &others, &stops) : fd.why();
        if (fd && why.code() == EWOULDBLOCK)
            return tooLong(name, place, opened, others, error);
        if (fd && !why)
            why = whyNotAtName(place.dir.get(), name, opened);
        if (fd && !why) {
            // Only the holder changes the lock file; what it lacks was told
            // before the lock, so that no more is done here when it lacks
            // nothing. The fresh one is locked before the old one is let go.
            if (fit.unmatched && lockFileUnmatched(fd.get(), place)) {
                Fd fresh = freshLockFile(name, place);
                if (fresh)
                    fd = std::move(fresh);
                else
                    matchList(fd.get(), place);
            }
            fd_ = std::move(fd);
            stops_ = std::move(stops);
            return true;
        }
        if (!why || why.code() == EEXIST) { // made or replaced by another game just now
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            *error = "cannot lock " + place.shown(name) +
                     ": another game or tool changed it just as this "
                     "game took it, and this game has waited long enough";
            return false;
        }
        if (retries.again(why.code()))
            continue;
        if (fd)
            return fail(error, "cannot lock " + place.shown(name), why);
        readOnly_ = why.code() == EACCES || why.code() == EPERM || why.code() == EROFS;
        return cannotOpen(name, place, why, error);
    }
}

void ListLock::unlock()
{
    fd_.reset(); // closing the only descriptor of the open file ends the flock
    stops_.release();
}

ListLock::Marked ListLock::marked(const std::string &bytes) const
{
    char value[64];
    const ssize_t size = ::fgetxattr(fd_.get(), markName, value, sizeof value);
    const int code = failure(size).code();
    if (code == ENODATA || code == ENOTSUP || code == EOPNOTSUPP || code == EBADF)
        return Marked::none;
    // Any other failure tells nothing either way: the caller reads again.
    if (code != 0)
        return Marked::other;
    return std::string(value, static_cast<std::size_t>(size)) == markOf(bytes) ? Marked::same
                                                                               : Marked::other;
}

void ListLock::mark(const std::string &bytes) const
{
    const std::string value = markOf(bytes);
    ::fsetxattr(fd_.get(), markName, value.data(), value.size(), 0);
}

} // namespace highscore
