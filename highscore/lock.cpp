// The lock between games on one list: flock on a lock file beside it.
//
// ListLock::lock() is one loop of turns: open the lock file, making it when
// it is missing, and check that it may be used; take the flock, waiting
// while another game holds it; check that the file locked is still the one
// at the name, and only then give it the access it lacks. A turn starts
// over at once when another game made or replaced the lock file meanwhile,
// and after a pause (Retries) when a step failed in a way that may pass,
// such as a share's stale handle; anything else ends the call.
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
// missing, with what fstat() says of it in *opened; no descriptor on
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

// What stat() says of the file at path; all zero (st_ino 0) when there is
// none or it cannot be looked at.
struct stat statusOf(const std::string &path)
{
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
        now = {};
    return now;
}

// The pauses between the tries of a game that polls for a lock another game
// holds. The first is short beside a turn under the lock, so that a lock let
// go soon is taken soon; the last keeps a crowd's tries, each a request to
// the server on a share, from crowding out the holder's work, and still
// costs a waiting game no more than 20 ms after the lock is let go.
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

// An alarm that sends the calling thread SIGALRM at a deadline and every few
// milliseconds after it, so that a blocking flock ends with EINTR at the
// deadline even if the first signal came just before it began to sleep.
// While it lives, SIGALRM is caught and unblocked for the thread; when it
// goes, its timer is deleted, none of its signals is left pending, and the
// signal mask and SIGALRM's disposition are put back, so that nothing of it
// reaches the rest of the program (a read of the console, the program's own
// alarms). A SIGALRM from elsewhere is raised again then, so that the
// program still gets it. Its static flags make it one alarm at a time: the
// component is used by one thread.
class DeadlineAlarm {
  public:
    explicit DeadlineAlarm(Deadline deadline);
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;
    ~DeadlineAlarm();

    // Waits for the lock on fd, asleep in flock, until it is taken (no
    // failure), the deadline comes (EWOULDBLOCK), flock fails otherwise, or
    // a SIGALRM from elsewhere that the program does not block is to reach
    // it now, as its sender meant (EINTR). Polls where no alarm could be set.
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
    // The nanoseconds between the signals after the deadline: a flock that
    // began just after one signal ends this soon with the next, and the
    // few signals until the wait is over cost nothing.
    static constexpr long repeat = 2 * 1000 * 1000;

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

// If any step fails, the alarm is not armed, and the destructor undoes the
// steps that were done.
DeadlineAlarm::DeadlineAlarm(Deadline deadline) : deadline_(deadline)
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
    when.it_interval = {0, repeat};
    armed_ = unblocked_ && !failure(::timer_settime(timer_, 0, &when, nullptr));
}

DeadlineAlarm::~DeadlineAlarm()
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
// /proc/self/mountinfo names it ("fuse.glusterfs"); empty when no mount of
// this process has it, or the mounts cannot be read. A line there is
// "36 35 0:42 / /mnt rw shared:1 - fuse.glusterfs server:/volume rw".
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

// Whether a signal ends a blocking flock on fd. On FUSE it does only if the
// daemon honours the kernel's interrupt requests; otherwise the wait lasts
// until the lock is granted. GlusterFS's client honours them; bindfs, for
// one, does not unless mounted with -o intr, which cannot be told from here.
// So of FUSE file systems only GlusterFS is waited on in flock.
bool signalEndsWait(int fd)
{
    struct statfs fs {};
    struct stat st {};
    if (failure(::fstatfs(fd, &fs)) || failure(::fstat(fd, &st)))
        return false;
    return fs.f_type != FUSE_SUPER_MAGIC || mountType(st.st_dev) == "fuse.glusterfs";
}

// What one ListLock::lock() saw of other games holding the lock, for the
// message when its wait ends at the deadline.
struct OthersHold {
    bool seen = false;   // another game held the lock at some try
    bool inTime = false; // the first such try came before the deadline
    struct stat list {}; // the list at that try
};

// Takes the flock on fd, the lock file of the list at path, noting in
// *others what it saw, and while another game holds it waits until deadline
// (EWOULDBLOCK then). Where a signal ends a blocking flock, the game sleeps
// in flock under a DeadlineAlarm: no try is wasted, and the lock is passed
// on the moment it is let go. Elsewhere, and where fd's file system cannot
// be told, it polls.
Failure takeLock(int fd, const std::string &path, Deadline deadline, OthersHold *others)
{
    Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
    if (!heldByOther(why))
        return why;
    if (!others->seen) {
        others->seen = true;
        others->inTime = std::chrono::steady_clock::now() < deadline;
        others->list = statusOf(path);
    }
    if (std::chrono::steady_clock::now() >= deadline || !signalEndsWait(fd))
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

// Why the lock file locked, whose status at its open is opened, is no longer
// the one at name: EEXIST when another file or none is there, the failure
// of the look otherwise. A file removed or replaced while this game waited
// excludes no game that opens the name afterwards. The file is known by
// what fstat() said at the open: on a share, fstat() may later describe
// whatever file is at the name by then.
Failure whyNotAtName(const std::string &name, const struct stat &opened)
{
    struct stat now {};
    Failure looked = failure(::stat(name.c_str(), &now));
    if (looked.code() == ENOENT || (!looked && !sameFile(opened, now)))
        return Failure::because(EEXIST);
    return looked;
}

// Says in *error why the lock file at name, whose status is opened, was not
// taken by the deadline, and returns false. Who kept it can only be told
// from a wait that had time: if the list at path changed meanwhile, games
// came and went. The lock file's owner and mode are named, as one more open
// than the list lets in players who may not write it, who may hold it.
bool tooLong(const std::string &name, const std::string &path, const struct stat &opened,
             OthersHold *others, std::string *error)
{
    std::string why = !others->inTime ? "it is taken, and this game has waited long enough"
                      : !unchanged(others->list, statusOf(path))
                          ? "other games kept it busy too long"
                          : "another game held it too long";
    *error =
        "cannot lock " + name + ": " + why + "; the lock file " + lockFileState(name, path, opened);
    return false;
}

// Whether the file fd opened at the lock file's name for the list at path,
// whose status is opened, may be used as its lock file, with *unmatched as
// lockFileUsable() says: a regular file, as only a lock on one is passed on
// to every client of a share, and one that nobody controls who may not write
// the list.
bool mayUse(const std::string &name, const std::string &path, int fd, const struct stat &opened,
            bool *unmatched, std::string *error)
{
    if (!S_ISREG(opened.st_mode)) {
        *error = "cannot lock " + name + ": not a regular file" + lockFileAdvice(name, path);
        return false;
    }
    if (lockFileUsable(fd, opened, path, unmatched, error))
        return true;
    *error = "cannot use the lock file " + name + ": " + *error;
    return false;
}

// Says in *error why the lock file at name for the list at path cannot be
// opened, as its open failed for good with why, and returns false. What to
// do about the file at the name is said only where removing it mends the
// failure: a link, a directory, a socket or a device there, or a file this
// player may not open.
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
        if (fd && !mayUse(name, path, fd.get(), opened, &unmatched, error)) {
            // A lock file this player may not use keeps a reader from
            // nothing: the list may still be read.
            readOnly_ = S_ISREG(opened.st_mode) && whyNoWrite(path);
            return false;
        }
        Failure why = fd ? takeLock(fd.get(), path, deadline, &others) : fd.why();
        if (fd && why.code() == EWOULDBLOCK)
            return tooLong(name, path, opened, &others, error);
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
        return cannotOpen(name, path, why, error);
    }
}

void ListLock::unlock()
{
    fd_.reset(); // closing the only descriptor of the open file ends the flock
}

} // namespace highscore
