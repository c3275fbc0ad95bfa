#ifndef HIGHSCORE_LOCK_H
#define HIGHSCORE_LOCK_H

// The exclusion between games that read and rewrite one list: a lock file
// beside the list, waited for until a deadline the caller gives. The lock is
// taken on the path where the list really lives (resolveList() in file.h).
// It is held from a lock() that returns true until unlock(), the next lock()
// or the ListLock's end, and at no other time; the calling sequence in
// file.h says what is done while it is held.

#include "highscore/io.h"

#include <string>

namespace highscore {

// The name of the lock file of the list at path: path + ".lck".
std::string lockFileName(const std::string &path);

// An exclusive lock between games on the list at path, held on the lock file
// beside it (lockFileName()). A lock on a regular file is what a share with a
// lock service (NFS, SMB, a FUSE file system that forwards locks) passes on
// to every client, so games on different machines exclude each other too.
// The lock file holds no data and no game ever removes it; it has the access
// that access.h's rule gives it, so nobody who may not write the list can
// open it, let alone hold it. If anyone else removes or replaces it, a game
// that gets the lock on the old file notices and starts over on the new one;
// one removed while a game holds it lets the next game in beside that one,
// which no lock file can prevent.
class ListLock {
  public:
    ListLock() = default;
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    ~ListLock()
    {
        unlock();
    }

    // Takes the lock of the list at path, which must not be a link: tries
    // at least once, and while another game holds it, waits until deadline,
    // asleep in the kernel's queue for the lock where a signal can end that
    // sleep, polling elsewhere (lock.cpp says where). The sleep is ended at
    // the deadline by a timer's SIGALRM, which is caught only during the
    // wait: the signal mask and the disposition of SIGALRM are as they were
    // afterwards, and a SIGALRM from elsewhere is handed on to the program at
    // once (or, while the program blocks SIGALRM, raised again after the
    // wait). An open or lock that fails in a way that may pass is made again
    // after a pause, as io.h's Retries says, until deadline.
    // Returns false with *error when the lock file cannot be opened or made,
    // is no regular file, may not be used, or is still taken at the
    // deadline. A held lock of this object is released first.
    bool lock(const std::string &path, Deadline deadline, std::string *error);

    // After a failed lock(): whether it failed only because this player may
    // not open or create the lock file (no write permission there, or a
    // read-only file system), so the list may be read though not written.
    bool readOnly() const
    {
        return readOnly_;
    }

    // Releases the lock; nothing happens when none is held.
    void unlock();

  private:
    Fd fd_; // the lock file's, while the lock is held
    bool readOnly_ = false;
};

} // namespace highscore

#endif
