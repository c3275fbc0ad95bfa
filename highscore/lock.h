#ifndef HIGHSCORE_LOCK_H
#define HIGHSCORE_LOCK_H

// The lock file beside the list where it really lives (resolveList()),
// made, opened and checked from the list's folder by name (a Place, io.h);
// file.h says what is done under it.

#include "highscore/io.h"

#include <csignal>
#include <string>

namespace highscore {

// The name of the lock file of the list at path: path + ".lck".
std::string lockFileName(const std::string &path);

// The job-control stops (SIGTSTP, SIGTTIN, SIGTTOU) held back, blocked,
// from hold() until release() or the end: a game stopped at the terminal
// while it holds the lock would keep every other game out for as long as
// it stays stopped. A stop that comes meanwhile takes effect at release();
// one the program blocks itself stays blocked. Best effort: the mask is the
// thread's, and the component has one thread.
class HeldStops {
  public:
    HeldStops() = default;
    HeldStops(const HeldStops &) = delete;
    HeldStops &operator=(const HeldStops &) = delete;
    // Takes over what other holds, after releasing its own.
    HeldStops &operator=(HeldStops &&other) noexcept;
    ~HeldStops()
    {
        release();
    }

    // Blocks the stops that are not blocked yet; nothing when they are held.
    void hold();
    // Unblocks exactly those that hold() blocked; nothing when none are held.
    void release();

  private:
    bool held_ = false;
    sigset_t blocked_{}; // the stops that hold() blocked
};

// The exclusion between games on a list, held from a lock() that returns
// true until unlock(), the next lock() or the end: a flock on the lock file,
// which a share with a lock service (NFS, SMB, a FUSE file system that
// forwards locks) passes on to every client. No game removes the file. It
// is made where nobody else can open it, given its access (access.h), and
// only then linked at its name. Where its access no longer fits the list's,
// the holder renames a fresh one, already locked, over it, so that nobody
// shut out keeps a descriptor of the lock file. A game that locked a file
// someone replaced starts over on the new one; one removed while held lets
// the next game in.
class ListLock {
  public:
    ListLock() = default;
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    ~ListLock()
    {
        unlock();
    }

    // Takes the lock of the list at place, trying at least once and
    // waiting until deadline while another game holds it or a failure may
    // pass. SIGALRM's disposition is kept, and so is the signal mask but for
    // the job-control stops, held back while the lock is held (HeldStops), not
    // while a game waits for it; a SIGALRM from elsewhere reaches the program
    // at once (after, while it blocks SIGALRM).
    // False with *error when the lock file cannot be opened or made, is no
    // regular file, may not be used, or is still taken at the deadline.
    bool lock(const Place &place, Deadline deadline, std::string *error);

    // After a failed lock(): whether only because this player may not write
    // there (no permission, a read-only file system, or a lock file of the
    // player's would shut the list's owner out); the list may be read.
    bool readOnly() const
    {
        return readOnly_;
    }

    // Releases the lock, and then the job-control stops held back while it
    // was held; nothing happens when none is held.
    void unlock();

    // While the lock is held: whether bytes are the list that the last
    // holder marked on the lock file with mark(). A share's client may show
    // an earlier list than the one just put in place; the mark is read from
    // the server past the caches that show it. none: no mark (no holder
    // left one, or the file system keeps none), so nothing can be told.
    enum class Marked { none, same, other };
    Marked marked(const std::string &bytes) const;

    // While the lock is held: marks bytes, the list just put in place, as
    // the one the next holder must read. Best effort: without it the next
    // holder finds no mark, or an older one, and goes by what it reads.
    void mark(const std::string &bytes) const;

  private:
    Fd fd_;           // the lock file's, while the lock is held
    HeldStops stops_; // while the lock is held
    bool readOnly_ = false;
};

} // namespace highscore

#endif
