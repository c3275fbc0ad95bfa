#ifndef HIGHSCORE_STATUS_H
#define HIGHSCORE_STATUS_H

// Whether a file is still the one that was seen, so that the lock and the
// game notice that another game or tool replaced, rewrote or removed it.

#include <string>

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

// Whether the file at path is still that of before, unchanged; false when
// path holds no file.
inline bool unchangedSince(const std::string &path, const struct stat &before)
{
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && unchanged(before, now);
}

} // namespace highscore

#endif
