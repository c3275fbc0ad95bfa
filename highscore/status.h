#ifndef HIGHSCORE_STATUS_H
#define HIGHSCORE_STATUS_H

// Whether a file is still the one that was seen, so that the lock and the
// game notice that another game or tool replaced, rewrote or removed it.

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace highscore {

// Whether the time a is before b.
inline bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether a and b are of one file: the same device and inode.
inline bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether now is of the file of before (sameFile()), of the same size and
// times of the last change.
inline bool unchanged(const struct stat &before, const struct stat &now)
{
    return sameFile(now, before) && now.st_size == before.st_size &&
           !earlier(now.st_mtim, before.st_mtim) && !earlier(before.st_mtim, now.st_mtim) &&
           !earlier(now.st_ctim, before.st_ctim) && !earlier(before.st_ctim, now.st_ctim);
}

// Whether the file name in the folder dir (a descriptor) is still that of
// before, unchanged; false when name holds no file or a link.
inline bool unchangedSince(int dir, const std::string &name, const struct stat &before)
{
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && unchanged(before, now);
}

} // namespace highscore

#endif
