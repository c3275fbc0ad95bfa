#ifndef HIGHSCORE_STATUS_H
#define HIGHSCORE_STATUS_H

// Whether a file is still the one that was seen, so that the lock and the
// game notice that another game or tool replaced, rewrote or removed it.

#include <string>

#include <sys/stat.h>

namespace highscore {

// Whether the time a is before b.
bool earlier(const timespec &a, const timespec &b);

// Whether a and b are of one file: the same device and inode.
bool sameFile(const struct stat &a, const struct stat &b);

// Whether now is of the file of before (sameFile()), of the same size and
// times of the last change.
bool unchanged(const struct stat &before, const struct stat &now);

// Whether the file at path is still that of before, unchanged; false when
// path holds no file.
bool unchangedSince(const std::string &path, const struct stat &before);

} // namespace highscore

#endif
