#ifndef HIGHSCORE_STATUS_H
#define HIGHSCORE_STATUS_H

// Whether a file is still the one that was seen: what the lock and the
// game's state go by to notice that another game or tool replaced, rewrote
// or removed it; and the order of the times that tell it.

#include <string>

#include <sys/stat.h>

namespace highscore {

// Whether the time a is before b.
bool earlier(const timespec &a, const timespec &b);

// Whether the statuses a and b are of one file: the same device and inode.
bool sameFile(const struct stat &a, const struct stat &b);

// Whether the status now is of the same file as before (sameFile()), not
// changed since: the same size and times of the last change.
bool unchanged(const struct stat &before, const struct stat &now);

// Whether the file at path is still the one whose status was before, not
// changed since. False when path holds no file now.
bool unchangedSince(const std::string &path, const struct stat &before);

} // namespace highscore

#endif
