#ifndef HIGHSCORE_LOCK_H
#define HIGHSCORE_LOCK_H

// The exclusion between games on one list: a lock file beside the list,
// taken on the path where the list really lives (resolveList() in file.h),
// and held from a lock() that returns true until unlock(), the next lock()
// or the ListLock's end; file.h says what is done while it is held.

#include "highscore/io.h"

#include <string>

namespace highscore {

// The name of the lock file of the list at path: path + ".lck".
std::string lockFileName(const std::string &path);

// An exclusive lock between games on the list at path, a flock on its lock
// file: a share with a lock service (NFS, SMB, a FUSE file system that
// forwards locks) passes one on a regular file on to every client, so games
// on different machines exclude each other too. No game removes the lock
// file, and it has access.h's access, so nobody who may not write the list
// can hold it. A game that locked a file someone replaced starts over on the
// new one; one removed while held lets the next game in beside the holder.
class ListLock {
  public:
    ListLock() = default;
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    ~ListLock()
    {
        unlock();
    }

    // Takes the lock of the list at path, which must not be a link: tries at
    // least once, and waits until deadline while another game holds it or a
    // failure may pass (Retries). SIGALRM's disposition and the signal mask
    // are as they were afterwards; a SIGALRM from elsewhere during the wait
    // reaches the program at once (or after it, while the program blocks it).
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
