#ifndef HIGHSCORE_LOCK_H
#define HIGHSCORE_LOCK_H

// The exclusion between games that read and rewrite one list: a lock file
// beside the list, waited for until a deadline the caller gives. The lock is
// taken on the path where the list really lives (resolveList() in file.h)
// and held only while the list is read, merged and written back.

#include "highscore/io.h"

#include <string>

namespace highscore {

// The name of the lock file of the list at path: path + ".lck".
std::string lockFileName(const std::string &path);

// An exclusive lock between games on the list at path, held on the lock file
// beside it (lockFileName()). A lock on a regular file is what a share with a
// lock service (NFS, SMB, a FUSE file system that forwards locks) passes on
// to every client, so games on different machines exclude each other too.
// The lock file holds no data and no game ever removes it; it is created
// with read and write for exactly those the list gives write to (for a list
// that does not exist yet, those the umask would give write to), so nobody
// who may not write the list can open it, let alone hold it. If anyone else
// removes or replaces it, a game that gets the lock on the old file notices
// and starts over on the new one; one removed while a game holds it lets
// the next game in beside that one, which no lock file can prevent.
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
    // asleep in the kernel's queue for the lock, so that it is taken the
    // moment the other game lets it go. The wait is ended at the deadline by
    // a timer's SIGALRM, which is caught only during the wait: the signal
    // mask and the disposition of SIGALRM are as they were afterwards, and a
    // SIGALRM from elsewhere is handed on to the program at once (or, while
    // the program blocks SIGALRM, raised again after the wait). On FUSE
    // other than GlusterFS, where a signal may not end such a wait, and
    // where the timer cannot be set, it tries again at short, randomly
    // spread intervals instead. An open or lock that fails in a way that
    // may pass (a share's stale handle, an I/O error) is made again after a
    // pause, as io.h's Retries says, until deadline.
    // Returns false with *error when the lock file cannot be opened or made,
    // is no regular file, or is still taken at the deadline. A held lock of
    // this object is released first.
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
