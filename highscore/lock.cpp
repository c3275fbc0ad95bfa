// The lock between games on one list: flock on a lock file beside it.
//
// ListLock::lock() is one loop of turns, and a turn has three steps:
//   1. open the lock file, making it when it is missing (openLock()), and
//      check that what was opened may be used as one, and whether it lacks
//      the access the list calls for (whyNotUsed());
//   2. take the flock on it, waiting while another game holds it
//      (takeLock()): asleep in flock, woken by a timer's signal at the
//      deadline, where a signal ends that sleep, and polling elsewhere;
//   3. check that the file locked is still the one at the name
//      (whyNotAtName()), and only then give it what it lacks (matchList()).
// A turn starts over at once when another game made or replaced the lock
// file meanwhile, and after a pause (Retries) when a step failed in a way
// that may pass, such as a share's stale handle or an I/O error; anything
// else ends the call with a message.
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
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace highscore {

namespace {

// Opens the lock file at name for the list at path, making it when it is
// missing, and puts what fstat() says of it into *opened; no descriptor on
// failure, and why (EEXIST when another game made it at the same moment).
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

// Whether the list at path was changed since *before was taken (a missing
// list, or one that cannot be looked at, has st_ino 0); *before is updated.
bool listChanged(const std::string &path, struct stat *before)
{
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
        now = {};
    bool changed = !unchanged(*before, now);
    *before = now;
    return changed;
}

// The steps of the pauses between the tries for a lock that another game
// holds, where a game polls. The first is short beside a turn under the
// lock, so that a lock let go soon is taken soon; the last keeps the tries
// of a crowd, each a request to the server on a share, from crowding out
// the work of the game that holds the lock, and still costs a waiting game
// no more than 20 ms after the lock is let go.
constexpr std::chrono::microseconds firstPollGap(100);
constexpr std::chrono::microseconds lastPollGap(20000);

// Whether a try for the lock failed only because another game holds it.
bool heldByOther(Failure why)
{
    return why.code() == EWOULDBLOCK || why.code() == EINTR;
}

// Tries for the lock on fd after pauses (Backoff) until it is taken (no
// failure) or deadline has passed (EWOULDBLOCK), or a try fails otherwise
// (its failure).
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

// An alarm that sends the calling thread SIGALRM at a deadline, and again
// every few milliseconds after it, so that a blocking call of the thread
// ends with EINTR at the deadline even if the first signal came just before
// the call began to sleep. While it lives, SIGALRM is caught and unblocked
// for the thread; when it goes, its timer is deleted, none of its signals is
// left pending, and the thread's signal mask and the disposition of SIGALRM
// are as they were, so that nothing of it reaches the rest of the program
// (a read of the console, the program's own alarms). A SIGALRM that did not
// come from this alarm is raised again then, so that the program still gets
// it; the wait ends for it at once (handOn()) unless the program blocks
// SIGALRM. If any step of setting it up fails, what was done is undone and
// it is not armed(). The process-wide disposition makes it one alarm at a
// time: the component is used by one thread.
class DeadlineAlarm {
  public:
    explicit DeadlineAlarm(Deadline deadline)
    {
        armed_ = arm(deadline);
    }
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;
    ~DeadlineAlarm()
    {
        disarm();
    }

    // Whether the alarm is set; without it nothing interrupts a wait.
    bool armed() const
    {
        return armed_;
    }

    // Whether the deadline has come.
    bool rang() const
    {
        return rang_ != 0;
    }

    // Whether a SIGALRM came from elsewhere that the program does not block:
    // the wait is to end so that the program gets it now, as its sender
    // meant (by default it ends the program).
    bool handOn() const
    {
        return foreign_ != 0 && sigismember(&oldMask_, SIGALRM) == 0;
    }

  private:
    // The nanoseconds between the signals after the deadline: a flock that
    // began just after one signal ends this soon with the next, and the
    // few signals until the wait is over cost nothing.
    static constexpr long repeat = 2 * 1000 * 1000;

    bool arm(Deadline deadline);
    void disarm();

    static bool ours(const siginfo_t &info)
    {
        return info.si_code == SI_TIMER && info.si_value.sival_ptr == &identity_;
    }
    static void onAlarm(int, siginfo_t *info, void *)
    {
        if (info != nullptr && ours(*info))
            rang_ = 1;
        else
            foreign_ = 1;
    }

    static inline char identity_ = 0; // its address tells this alarm's signals from others
    static inline volatile sig_atomic_t rang_ = 0;
    static inline volatile sig_atomic_t foreign_ = 0;
    bool caught_ = false;    // SIGALRM goes to onAlarm()
    bool made_ = false;      // timer_ exists
    bool unblocked_ = false; // oldMask_ holds the mask to put back
    bool armed_ = false;     // the timer is set
    timer_t timer_{};
    struct sigaction oldAction_ {};
    sigset_t oldMask_{};
};

// When a timer set now is to fire first, for deadline, and how often after.
itimerspec firstAndRepeat(Deadline deadline, long repeat)
{
    auto left = std::max(deadline - std::chrono::steady_clock::now(),
                         Deadline::duration(std::chrono::microseconds(1)));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    itimerspec when{};
    when.it_value = {static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
    when.it_interval = {0, repeat};
    return when;
}

bool DeadlineAlarm::arm(Deadline deadline)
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
    const itimerspec when = firstAndRepeat(deadline, repeat);
    return unblocked_ && !failure(::timer_settime(timer_, 0, &when, nullptr));
}

void DeadlineAlarm::disarm()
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

// The type of the file system mounted from the device dev, as
// /proc/self/mountinfo names it ("ext4", "fuse.glusterfs"); empty when no
// mount of this process has it, or the mounts cannot be read. A line there
// is "36 35 0:42 / /mnt rw shared:1 - fuse.glusterfs server:/volume rw",
// with the device third and the type after the " - ".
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
        if (second == std::string::npos || separator == std::string::npos ||
            line.compare(second, device.size(), device) != 0)
            continue;
        const std::size_t type = separator + 3;
        return line.substr(type, line.find(' ', type) - type);
    }
    return "";
}

// Whether a signal ends a blocking flock on fd. On FUSE it does only if the
// daemon serving the file system honours the kernel's interrupt requests,
// and otherwise the wait lasts until the lock is granted, however long.
// GlusterFS's client honours them; bindfs, for one, does not unless mounted
// with -o intr, which cannot be told from here. So of FUSE file systems only
// GlusterFS is waited on in flock, and where fd's file system cannot be
// told, the game polls.
bool signalEndsWait(int fd)
{
    struct statfs fs {};
    struct stat st {};
    if (failure(::fstatfs(fd, &fs)) || failure(::fstat(fd, &st)))
        return false;
    return fs.f_type != FUSE_SUPER_MAGIC || mountType(st.st_dev) == "fuse.glusterfs";
}

// Waits for the lock on fd, which another game holds, until it is taken (no
// failure) or deadline has passed (EWOULDBLOCK), or the wait fails otherwise
// (its failure). Where a signal ends a blocking flock (signalEndsWait()),
// the game sleeps in flock until the kernel hands it the lock, with a
// DeadlineAlarm to end the sleep at deadline: no try is wasted, and the lock
// is passed on the moment it is let go. Elsewhere, and where no alarm can
// be set, it polls.
Failure waitForLock(int fd, Deadline deadline)
{
    if (std::chrono::steady_clock::now() >= deadline || !signalEndsWait(fd))
        return pollForLock(fd, deadline);
    for (;;) {
        DeadlineAlarm ending(deadline);
        if (!ending.armed())
            return pollForLock(fd, deadline);
        Failure why;
        do
            why = failure(::flock(fd, LOCK_EX));
        while (why.code() == EINTR && !ending.rang() && !ending.handOn());
        if (why.code() != EINTR)
            return why;
        if (ending.rang())
            return Failure::because(EWOULDBLOCK);
        // The program's own SIGALRM: the alarm's end hands it on, and if the
        // program goes on, so does the wait, under a new alarm.
    }
}

// What one ListLock::lock() saw of other games holding the lock, for the
// message when its wait ends at the deadline.
struct OthersHold {
    bool seen = false;   // another game held the lock at some try
    bool inTime = false; // the first such try came before the deadline
    struct stat list {}; // the list at that try
};

// Takes the flock on fd, the lock file of the list at path, waiting for it
// until deadline while another game holds it (EWOULDBLOCK once the deadline
// has passed), and notes in *others what the wait saw.
Failure takeLock(int fd, const std::string &path, Deadline deadline, OthersHold *others)
{
    Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
    if (!heldByOther(why))
        return why;
    if (!others->seen) {
        others->seen = true;
        others->inTime = std::chrono::steady_clock::now() < deadline;
        listChanged(path, &others->list);
    }
    return waitForLock(fd, deadline);
}

// Why the lock file that is locked, whose status when it was opened is
// opened, is no longer the one at name: EEXIST when another file is there
// or none, the failure of the look otherwise; no failure while it is. The
// lock counts only on the file that is at the name now: one that was
// removed or replaced while this game waited excludes no game that opens
// the name afterwards. The file is known by what fstat() said when it was
// opened: on a share, fstat() may later describe whatever file is at the
// name by then.
Failure whyNotAtName(const std::string &name, const struct stat &opened)
{
    struct stat now {};
    Failure looked = failure(::stat(name.c_str(), &now));
    if (looked.code() == ENOENT || (!looked && !sameFile(opened, now)))
        return Failure::because(EEXIST);
    return looked;
}

// Why the lock on the lock file at name, whose status is opened, was not
// taken by the deadline. Who kept it can only be told from a wait that had
// time: if the list at path changed meanwhile, games came and went. The
// lock file's owner and mode are named, as a lock file more open than the
// list lets in players who may not write the list, and one of them may be
// holding it.
std::string tooLong(const std::string &name, const std::string &path, const struct stat &opened,
                    OthersHold *others)
{
    std::string why = !others->inTime ? "it is taken, and this game has waited long enough"
                      : listChanged(path, &others->list) ? "other games kept it busy too long"
                                                         : "another game held it too long";
    return "cannot lock " + name + ": " + why + "; the lock file " +
           lockFileState(name, path, opened);
}

// Why the file fd opened at the lock file's name for the list at path,
// whose status is opened, is not to be used as the lock file; empty when it
// may be, with *unmatched as lockFileUsable() says. These are the open
// step's checks of what it opened: a lock file is a regular file, as only a
// lock on one is passed on to every client of a share, and one that nobody
// controls who may not write the list.
std::string whyNotUsed(const std::string &name, const std::string &path, int fd,
                       const struct stat &opened, bool *unmatched)
{
    *unmatched = false;
    if (!S_ISREG(opened.st_mode))
        return "cannot lock " + name + ": not a regular file" + lockFileAdvice(name, path);
    std::string why;
    if (!lockFileUsable(fd, opened, path, unmatched, &why))
        return "cannot use the lock file " + name + ": " + why;
    return "";
}

// Why the lock file at name for the list at path cannot be opened, as its
// open failed for good with why; with what to do about the file at the name
// only where removing it mends the failure: a link, a directory, a socket or
// a device there, or a file this player may not open.
std::string cannotOpen(const std::string &name, const std::string &path, Failure why)
{
    const int code = why.code();
    if (code == EACCES || code == EPERM || code == EROFS) {
        std::string readOnly = whyReadOnly(path);
        if (!readOnly.empty())
            return readOnly;
    }
    std::string error;
    if (code == ELOOP)
        error = "cannot open the lock file " + name + ": it is a symbolic link";
    else
        fail(&error, "cannot open the lock file " + name, why);
    bool removalMends = code == ELOOP || code == EISDIR || code == ENXIO || code == ENODEV ||
                        code == EACCES || code == EPERM;
    return removalMends ? error + lockFileAdvice(name, path) : error;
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
        bool unmatched = false;
        Fd fd = openLock(name, path, &opened);
        const std::string refused = fd ? whyNotUsed(name, path, fd.get(), opened, &unmatched) : "";
        if (!refused.empty()) {
            // A lock file this player may not use keeps a reader from
            // nothing: the list may still be read.
            readOnly_ = S_ISREG(opened.st_mode) && whyNoWrite(path);
            *error = refused;
            return false;
        }
        Failure why = fd ? takeLock(fd.get(), path, deadline, &others) : fd.why();
        if (fd && why.code() == EWOULDBLOCK) {
            *error = tooLong(name, path, opened, &others);
            return false;
        }
        if (fd && !why)
            why = whyNotAtName(name, opened);
        if (fd && !why) {
            fd_ = std::move(fd);
            // Only the game that holds the lock changes the lock file; what
            // it lacks was told before the lock, so a turn where it lacks
            // nothing does no more here.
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
        *error = cannotOpen(name, path, why);
        return false;
    }
}

void ListLock::unlock()
{
    fd_.reset(); // closing the only descriptor of the open file ends the flock
}

} // namespace highscore
