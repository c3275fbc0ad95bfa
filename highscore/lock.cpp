// ListLock::lock() is one loop of turns: open the lock file (making it) and
// check it may be used, take the flock, check that the file locked is still
// the one at the name, and only then give it the access it lacks. A turn
// starts over at once when another game made or replaced the lock file, and
// after a pause (Retries) when a step failed in a way that may pass.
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

// Opens the lock file at name of the list at path, making it if missing,
// with its status in *opened; or why not (EEXIST: another made it just now).
Fd openLock(const std::string &name, const std::string &path, struct stat *opened)
{
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    Fd fd(::open(name.c_str(), flags));
    if (!fd && fd.why().code() == ENOENT)
        fd = makeLockFile(name, path, flags);
    if (!fd)
        return fd;
    if (Failure why = failure(::fstat(fd.get(), opened)))
        return Fd(why);
    return fd;
}

// What stat() says of the file at path; all zero (st_ino 0) when there is
// none or it cannot be looked at.
struct stat statusOf(const std::string &path)
{
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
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

// Tries for the lock on fd after pauses until it is taken (no failure),
// deadline has passed (EWOULDBLOCK) or a try fails otherwise.
Failure pollForLock(int fd, Deadline deadline)
{
    Backoff gaps(firstPollGap, lastPollGap);
    while (gaps.pause(deadline)) {
        Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
        if (!heldByOther(why))
            return why;
    }
    return Failure::because(EWOULDBLOCK);
}

// An alarm that sends the calling thread SIGALRM from a deadline on, so that
// a blocking flock ends with EINTR. While it lives, SIGALRM is caught and
// unblocked for the thread; at its end all is put back as lock.h says, so
// that nothing of it reaches the rest of the program (a read of the console,
// its own alarms). The process-wide disposition makes it one alarm at a
// time: the component has one thread.
class DeadlineAlarm {
  public:
    // When a step fails, the alarm is not armed; the destructor undoes the rest.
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
    }
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;
    ~DeadlineAlarm()
    {
        // SIGALRM is still unblocked and caught here: a signal the timer sent
        // before it was deleted has reached onAlarm() by the time timer_delete()
        // returns, so none is left for what is put back. None of these calls
        // can fail with what they are given, made and kept here.
        if (made_)
            ::timer_delete(timer_);
        if (caught_)
            ::sigaction(SIGALRM, &oldAction_, nullptr);
        if (unblocked_)
            ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
        if (foreign_ != 0)
            ::raise(SIGALRM);
    }

    // Waits for the lock on fd asleep in flock, or polling where the alarm
    // could not be set: EWOULDBLOCK at the deadline, EINTR for a SIGALRM from
    // elsewhere that the program does not block, as it is to get it now.
    Failure waitForLock(int fd) const
    {
        if (!armed_)
            return pollForLock(fd, deadline_);
        Failure why;
        do
            why = failure(::flock(fd, LOCK_EX));
        while (why.code() == EINTR && rang_ == 0 &&
               (foreign_ == 0 || sigismember(&oldMask_, SIGALRM) != 0));
        return why.code() == EINTR && rang_ != 0 ? Failure::because(EWOULDBLOCK) : why;
    }

  private:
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
    bool unblocked_ = false; // oldMask_ holds the mask to put back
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
    Fd fd = openForReading("/proc/self/mountinfo");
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
// what it saw, list being the status of the list now. While another game
// holds it, waits until deadline (EWOULDBLOCK then): asleep in flock where a
// signal ends that sleep, so that the lock passes the moment it is let go,
// and polling elsewhere.
Failure takeLock(int fd, const struct stat &opened, const struct stat &list, Deadline deadline,
                 OthersHold *others)
{
    Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
    if (!heldByOther(why))
        return why;
    if (!others->seen) {
        others->seen = true;
        others->inTime = std::chrono::steady_clock::now() < deadline;
        others->list = list;
    }
    if (std::chrono::steady_clock::now() >= deadline || !signalEndsWait(fd, opened.st_dev))
        return pollForLock(fd, deadline);
    for (;;) {
        DeadlineAlarm ending(deadline);
        why = ending.waitForLock(fd);
        if (why.code() != EINTR)
            return why;
        // The program's own SIGALRM: the alarm's end hands it on, and if the
        // program goes on, so does the wait, under a new alarm.
    }
}

// Why the locked file, whose status at its open was opened, is no longer
// the one at name (EEXIST, or the look's failure): one removed or replaced
// meanwhile excludes no game that opens the name later. On a share, fstat()
// may later describe whatever is at the name, hence the status at the open.
Failure whyNotAtName(const std::string &name, const struct stat &opened)
{
    struct stat now {};
    Failure looked = failure(::stat(name.c_str(), &now));
    if (looked.code() == ENOENT || (!looked && !sameFile(opened, now)))
        return Failure::because(EEXIST);
    return looked;
}

// Puts why the lock file at name (status opened) was still taken at the
// deadline into *error; false. Who kept it shows only after a wait that had
// time: games came and went if the list at path changed.
bool tooLong(const std::string &name, const std::string &path, const struct stat &opened,
             const OthersHold &others, std::string *error)
{
    const bool changed = others.inTime && !unchanged(others.list, statusOf(path));
    const std::string why = !others.inTime ? "it is taken, and this game has waited long enough"
                            : changed      ? "other games kept it busy too long"
                                           : "another game held it too long";
    *error = "cannot lock " + name + ": " + why;
    *error += "; the lock file " + lockFileState(name, path, opened);
    return false;
}

// Whether the file fd, whose status is opened, may be the lock file at name
// of the list at path, with *unmatched and *list as lockFileUsable() says: a
// regular file, as only a lock on one reaches every client of a share.
bool mayUse(const std::string &name, const std::string &path, int fd, const struct stat &opened,
            bool *unmatched, struct stat *list, std::string *error)
{
    if (!S_ISREG(opened.st_mode)) {
        *error = "cannot lock " + name + ": not a regular file" + lockFileAdvice(name, path);
        return false;
    }
    if (lockFileUsable(fd, opened, path, unmatched, list, error))
        return true;
    *error = "cannot use the lock file " + name + ": " + *error;
    return false;
}

// Puts why the lock file at name of the list at path cannot be opened (why)
// into *error; false. What to do is said only where removing the file there
// mends it: a link, directory, socket or device, or one this player may not open.
bool cannotOpen(const std::string &name, const std::string &path, Failure why, std::string *error)
{
    const int code = why.code();
    if (code == EACCES || code == EPERM || code == EROFS) {
        *error = whyReadOnly(path);
        if (!error->empty())
            return false;
    }
    if (code == ELOOP)
        *error = "cannot open the lock file " + name + ": it is a symbolic link";
    else
        fail(error, "cannot open the lock file " + name, why);
    if (code == ELOOP || code == EISDIR || code == ENXIO || code == ENODEV || code == EACCES ||
        code == EPERM)
        *error += lockFileAdvice(name, path);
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

bool ListLock::lock(const std::string &path, Deadline deadline, std::string *error)
{
    unlock();
    readOnly_ = false;
    const std::string name = lockFileName(path);
    Retries retries(deadline);
    OthersHold others;
    for (;;) {
        struct stat opened {};
        struct stat list {};
        bool unmatched = false;
        Fd fd = openLock(name, path, &opened);
        if (fd && !mayUse(name, path, fd.get(), opened, &unmatched, &list, error)) {
            // A lock file this player may not use keeps no reader out.
            readOnly_ = S_ISREG(opened.st_mode) && whyNoWrite(path);
            return false;
        }
        Failure why = fd ? takeLock(fd.get(), opened, list, deadline, &others) : fd.why();
        if (fd && why.code() == EWOULDBLOCK)
            return tooLong(name, path, opened, others, error);
        if (fd && !why)
            why = whyNotAtName(name, opened);
        if (fd && !why) {
            fd_ = std::move(fd);
            // Only the holder changes the lock file; what it lacks was told
            // before the lock, so that no more is done here when it lacks nothing.
            if (unmatched)
                matchList(fd_.get(), path);
            return true;
        }
        if (!why || why.code() == EEXIST) { // made or replaced by another game just now
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            *error = "cannot lock " + name +
                     ": another game or tool changed it just as this "
                     "game took it, and this game has waited long enough";
            return false;
        }
        if (retries.again(why.code()))
            continue;
        if (fd)
            return fail(error, "cannot lock " + name, why);
        readOnly_ = why.code() == EACCES || why.code() == EPERM || why.code() == EROFS;
        return cannotOpen(name, path, why, error);
    }
}

void ListLock::unlock()
{
    fd_.reset(); // closing the only descriptor of the open file ends the flock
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
