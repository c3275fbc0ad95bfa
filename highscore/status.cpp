/*
 * Tells from two stat() results whether a file was replaced or altered, building each check on the
 * simpler one before it.
 */
#include "highscore/status.h"

namespace highscore {

bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat &before, const struct stat &now)
{
    // The ctime also shows a same-size rewrite whose mtime was set back afterwards.
    return sameFile(now, before) && now.st_size == before.st_size &&
           !earlier(now.st_mtim, before.st_mtim) && !earlier(before.st_mtim, now.st_mtim) &&
           !earlier(now.st_ctim, before.st_ctim) && !earlier(before.st_ctim, now.st_ctim);
}

bool unchangedSince(const std::string &path, const struct stat &before)
{
    struct stat now {};
    // Any failed stat(), not only a missing file, counts as changed.
    return ::stat(path.c_str(), &now) == 0 && unchanged(before, now);
}

} // namespace highscore
