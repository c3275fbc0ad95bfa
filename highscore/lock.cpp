// The lock between games on one list: flock on a lock file beside it. A game
// that finds it taken sleeps in flock until it is its turn, woken by a timer
// signal at the game's deadline; where a signal cannot end that sleep (see
// waitForLock()), it tries again at short random intervals instead.

#include "highscore/lock.h"

#include "highscore/access.h"
#include "highscore/io.h"
#include "highscore/status.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace highscore {

namespace {

// Sleeps for length, also when signals interrupt the sleep.
void sleepFor(std::chrono::microseconds length)
{
    long micros = static_cast<long>(length.count());
    timespec delay{micros / 1000000, (micros % 1000000) * 1000L};
    while (failure(::nanosleep(&delay, &delay)).code() == EINTR) {
    }
}

// Opens the lock file at name for the list at path, creating it when it is
// missing; no descriptor on failure, and why (EEXIST when another game
// created it at the same moment).
Fd openLockFile(const std::string &name, const std::string &path)
{
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    Fd fd(::open(name.c_str(), flags));
    if (fd || fd.why().code() != ENOENT)
        return fd;
    return makeLockFile(name, path, flags);
}

// Whether the list at path was changed since *before was taken (a missing
// list has st_ino 0); *before is updated.
bool listChanged(const std::string &path, struct stat *before)
{
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
        now = {};
    bool changed = !unchanged(*before, now);
    *before = now;
    return changed;
}

// The steps of nextPause(). The first is short beside a turn under the
// lock, so that a lock let go soon is taken soon; the last keeps the tries
// of a crowd, each a request to the server on a share, from crowding out
// the work of the game that holds the lock, and still costs a waiting game
// no more than 20 ms after the lock is let go.
constexpr std::chrono::microseconds firstStep(100);
constexpr std::chrono::microseconds lastStep(20000);

// The pause before the next try for a lock that another game holds: random
// between half of step and step, step doubling from firstStep to lastStep
// with every try. Waiting games never try in step, so when many wait one of them
// takes the lock soon after its release; and they ask seldom enough that on
// a share, where every try is a request to the server, the tries do not
// crowd out the work of the game that holds it.
std::chrono::microseconds nextPause(std::chrono::microseconds *step)
{
    static std::minstd_rand jitter(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto half = step->count() / 2;
    std::chrono::microseconds next(half + static_cast<long>(jitter() % (half + 1)));
    *step = std::min(*step * 2, lastStep);
    return next;
}

// Whether a try for the lock failed only because another game holds it.
bool busy(Failure why)
{
    return why.code() == EWOULDBLOCK || why.code() == EINTR;
}

// Tries for the lock on fd at short random intervals (nextPause()) until it
// is taken (no failure) or deadline has passed (EWOULDBLOCK), or a try fails
// otherwise (its failure).
Failure pollForLock(int fd, Deadline deadline)
{
    std::chrono::microseconds step = firstStep;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Failure::because(EWOULDBLOCK);
        sleepFor(std::min(nextPause(&step), left));
        Failure why = failure(::flock(fd, LOCK_EX | LOCK_NB));
        if (!busy(why))
            return why;
    }
}

#if defined(__linux__)

// An alarm that sends the calling thread SIGALRM at a deadline, and again
// every few milliseconds after it, so that a blocking call of the thread
// ends with EINTR at the deadline even if the first signal came just before
// the call began to sleep. While it lives, SIGALRM is caught and unblocked
// for the thread; when it goes, its timer is deleted, none of its signals is
// left pending, and the thread's signal mask and the disposition of SIGALRM
// are as they were, so that nothing of it reaches the rest of the program
// (a read of the console, the program's own alarms). A SIGALRM that did not
// come from this alarm is raised again then, so that the program still gets
// it. The process-wide disposition makes it one alarm at a time: the
// component is used by one thread.
class DeadlineAlarm {
  public:
    explicit DeadlineAlarm(Deadline deadline)
    {
        rang_ = 0;
        foreign_ = 0;
        struct sigaction caught {};
        caught.sa_sigaction = onAlarm;
        caught.sa_flags = SA_SIGINFO; // no SA_RESTART: the blocked call is to end
        sigemptyset(&caught.sa_mask);
        if (::sigaction(SIGALRM, &caught, &oldAction_) != 0)
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event.sigev_value.sival_ptr = &identity_;
        event._sigev_un._tid = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            ::sigaction(SIGALRM, &oldAction_, nullptr);
            return;
        }
        armed_ = true;
        auto left = std::max(deadline - std::chrono::steady_clock::now(),
                             Deadline::duration(std::chrono::microseconds(1)));
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
        itimerspec when{};
        when.it_value = {static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
        when.it_interval = {0, repeat};
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarmOnly, &oldMask_);
        ::timer_settime(timer_, 0, &when, nullptr);
    }
    DeadlineAlarm(const DeadlineAlarm &) = delete;
    DeadlineAlarm &operator=(const DeadlineAlarm &) = delete;
    ~DeadlineAlarm()
    {
        if (!armed_)
            return;
        // SIGALRM is unblocked and caught here: a signal the timer sent
        // before it was deleted has reached onAlarm() by the time
        // timer_delete() returns, so none is left for what is restored.
        ::timer_delete(timer_);
        ::sigaction(SIGALRM, &oldAction_, nullptr);
        ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
        if (foreign_ != 0)
            ::raise(SIGALRM);
    }

    // Whether the alarm was set up; without it nothing interrupts a wait.
    bool armed() const
    {
        return armed_;
    }

    // Whether the deadline has come.
    bool rang() const
    {
        return rang_ != 0;
    }

  private:
    // The nanoseconds between the signals after the deadline: a flock that
    // began just after one signal ends this soon with the next, and the
    // few signals until the wait is over cost nothing.
    static constexpr long repeat = 2 * 1000 * 1000;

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
    bool armed_ = false;
    timer_t timer_{};
    struct sigaction oldAction_ {};
    sigset_t oldMask_{};
};

// Whether a signal ends a blocking flock on fd. On FUSE it does only if the
// daemon serving the file system honours the kernel's interrupt requests
// (bindfs, for one, does not unless mounted with -o intr), and otherwise the
// wait lasts until the lock is granted, however long; that cannot be told
// from here, so FUSE is never waited on in flock.
bool interruptible(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type != FUSE_SUPER_MAGIC;
}

#endif

// Waits for the lock on fd, which another game holds, until it is taken (no
// failure) or deadline has passed (EWOULDBLOCK), or the wait fails otherwise
// (its failure). Where a signal ends a blocking
// flock, the game sleeps in flock until the kernel hands it the lock, with
// a DeadlineAlarm to end the sleep at the deadline: no try is wasted, and
// the lock is passed on the moment it is let go. Elsewhere it polls.
Failure waitForLock(int fd, Deadline deadline)
{
#if defined(__linux__)
    if (!interruptible(fd) || std::chrono::steady_clock::now() >= deadline)
        return pollForLock(fd, deadline);
    DeadlineAlarm ending(deadline);
    if (!ending.armed())
        return pollForLock(fd, deadline);
    for (;;) {
        Failure why = failure(::flock(fd, LOCK_EX));
        if (why.code() != EINTR)
            return why;
        if (ending.rang())
            return Failure::because(EWOULDBLOCK);
    }
#else
    return pollForLock(fd, deadline);
#endif
}

// What keeps this player from using whatever stands at the lock file's
// name for the list at path, when something does that no game of the
// players who may write the list can use (a link, a directory, a FIFO, or a
// file such a player may not open): "; " and whose it is and what to do.
// Empty when nothing is there, and when this player may not write the list
// anyway, as then the lock file is rightly closed to this player.
std::string whatStandsAt(const std::string &name, const std::string &path)
{
    struct stat there {};
    if (::lstat(name.c_str(), &there) != 0)
        return "";
    if (S_ISREG(there.st_mode) && ::access(path.c_str(), F_OK) == 0 && writeAccess(path))
        return "";
    return "; " + removalAdvice(there.st_uid);
}

// Who owns the lock file whose status is held, and its mode, for a wait
// that ended at the deadline: a lock file more open than the list of path
// lets in players who may not write the list, and one of them may be
// holding it; no game made it so, and removing it is the remedy.
std::string lockFileOwner(const struct stat &held, const std::string &path)
{
    std::string said = "; the lock file " + ownerAndMode(held);
    if (moreOpenThanList(held, path))
        said += ", more open than the list; " + removalAdvice(held.st_uid);
    return said;
}

// How a turn of ListLock::lock() went on: to its next step, back to the
// start of another turn, or to a failure that ends the call.
enum class Turn { on, again, failed };

// What the turns of one ListLock::lock() have found so far.
struct Tries {
    std::string name; // of the lock file
    std::string path; // of the list
    std::chrono::microseconds step = firstStep;
    struct stat list {};   // the list when another game first held the lock
    bool waited = false;   // another game held the lock at some try
    Deadline firstBusy;    // when it first did
    std::string lastError; // why the last try failed, unless another game held the lock
    Fd fd;                 // the lock file, while open
    struct stat opened {}; // what fstat() said of it when it was opened
};

// Why the lock was not taken by deadline, which has passed.
std::string timedOut(Tries &tries, Deadline deadline)
{
    // Who kept the lock can only be told from a wait that had time: if the
    // list changed meanwhile, games came and went.
    if (!tries.lastError.empty())
        return tries.lastError;
    const std::string owner = lockFileOwner(tries.opened, tries.path);
    if (!tries.waited || tries.firstBusy >= deadline)
        return "cannot lock " + tries.name + ": it is taken, and this game has waited long enough" +
               owner;
    if (listChanged(tries.path, &tries.list))
        return "cannot lock " + tries.name + ": other games kept it busy too long" + owner;
    return "cannot lock " + tries.name + ": another game held it too long" + owner;
}

// Opens the lock file, unless it is open, and notes what it is. Fails when
// it cannot be opened or made (*readOnly tells whether only because this
// player may not write there) or is no regular file.
Turn openLock(Tries &tries, bool *readOnly, std::string *error)
{
    if (tries.fd)
        return Turn::on;
    tries.fd = openLockFile(tries.name, tries.path);
    const Failure why = tries.fd.why();
    if (!tries.fd && why.code() == EEXIST)
        return Turn::again; // made by another game just now: open that one
    if (!tries.fd) {
        *readOnly = why.code() == EACCES || why.code() == EPERM || why.code() == EROFS;
        if (why.code() == ELOOP)
            *error = "cannot open the lock file " + tries.name + ": it is a symbolic link";
        else
            fail(error, "cannot open the lock file " + tries.name, why);
        *error += whatStandsAt(tries.name, tries.path);
        return Turn::failed;
    }
    if (Failure failed = failure(::fstat(tries.fd.get(), &tries.opened))) {
        fail(&tries.lastError, "cannot lock " + tries.name, failed);
        tries.fd.reset();
        sleepFor(nextPause(&tries.step));
        return Turn::again;
    }
    if (!S_ISREG(tries.opened.st_mode)) {
        *error = "cannot lock " + tries.name + ": not a regular file" +
                 whatStandsAt(tries.name, tries.path);
        return Turn::failed;
    }
    return Turn::on;
}

// Takes the lock on the open lock file, waiting for it until deadline while
// another game holds it; again once the deadline has passed.
Turn takeLock(Tries &tries, Deadline deadline, std::string *error)
{
    Failure why = failure(::flock(tries.fd.get(), LOCK_EX | LOCK_NB));
    if (!why)
        return Turn::on;
    if (!busy(why)) {
        fail(error, "cannot lock " + tries.name, why);
        return Turn::failed;
    }
    if (!tries.waited) {
        listChanged(tries.path, &tries.list);
        tries.firstBusy = std::chrono::steady_clock::now();
    }
    tries.waited = true;
    tries.lastError.clear();
    why = waitForLock(tries.fd.get(), deadline);
    if (why && why.code() != EWOULDBLOCK) {
        fail(error, "cannot lock " + tries.name, why);
        return Turn::failed;
    }
    return why ? Turn::again : Turn::on; // past the deadline: timedOut() says why
}

// Whether the lock file that is locked now is still the one at its name.
// The lock counts only on the file that is at the name now: one that was
// removed or replaced while this game waited excludes no game that opens
// the name afterwards. The file is known by what fstat() said when it was
// opened: on a share, fstat() may later describe whatever file is at the
// name by then.
Turn stillAtName(Tries &tries)
{
    struct stat now {};
    Failure gone = failure(::stat(tries.name.c_str(), &now));
    if (gone && gone.code() != ENOENT) {
        fail(&tries.lastError, "cannot lock " + tries.name, gone);
        tries.fd.reset();
        sleepFor(nextPause(&tries.step));
        return Turn::again;
    }
    if (gone || tries.opened.st_dev != now.st_dev || tries.opened.st_ino != now.st_ino) {
        tries.fd.reset();
        return Turn::again;
    }
    return Turn::on;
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
    Tries tries;
    tries.name = lockFileName(path);
    tries.path = path;
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() >= deadline) {
            *error = timedOut(tries, deadline);
            return false;
        }
        Turn turn = openLock(tries, &readOnly_, error);
        if (turn == Turn::on)
            turn = takeLock(tries, deadline, error);
        if (turn == Turn::on)
            turn = stillAtName(tries);
        if (turn == Turn::failed)
            return false;
        if (turn == Turn::on) {
            fd_ = std::move(tries.fd);
            matchList(fd_.get(), path);
            return true;
        }
    }
}

void ListLock::unlock()
{
    fd_.reset(); // closing the only descriptor of the open file ends the flock
}

} // namespace highscore
