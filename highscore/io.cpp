// Byte-level file I/O through POSIX calls, retried on EINTR.

#include "highscore/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace highscore {

Failure failure(long result)
{
    return result < 0 ? Failure(errno) : Failure();
}

bool fail(std::string *error, const std::string &what, Failure why)
{
    *error = what + ": " + std::strerror(why.code());
    return false;
}

std::string directoryOf(const std::string &path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

bool mayPass(int code)
{
    return code == EIO || code == ESTALE || code == ETIMEDOUT || code == ENOMEM || code == EAGAIN ||
           code == EINTR;
}

Failure writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        Failure why = failure(done);
        if (why.code() == EINTR)
            continue;
        if (why)
            return why;
        if (done == 0) // no error, and no progress either: it would never end
            return Failure::because(EIO);
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return Failure();
}

Failure readFull(int fd, char *data, std::size_t size, std::size_t *got)
{
    *got = 0;
    while (*got < size) {
        ssize_t n = ::read(fd, data + *got, size - *got);
        Failure why = failure(n);
        if (why.code() == EINTR)
            continue;
        if (why)
            return why;
        if (n == 0)
            break;
        *got += static_cast<std::size_t>(n);
    }
    return Failure();
}

Failure flushDirectoryOf(const std::string &dir, const std::string &path, int file)
{
    Fd fd = openDirectory(dir);
    if (fd) {
        Failure why = failure(::fsync(fd.get()));
        bool cannot = why.code() == EINVAL || why.code() == ENOTSUP || why.code() == EOPNOTSUPP;
        return cannot ? Failure() : why;
    }
    if (fd.why().code() != EACCES)
        return fd.why();
    Fd list;
    if (file < 0) {
        list = openForReading(path);
        if (!list)
            return list.why();
        file = list.get();
    }
    return failure(::syncfs(file));
}

bool groupMatters(mode_t mode)
{
    return ((mode >> 3) & 07) != (mode & 07);
}

std::string groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

std::string removalAdvice(uid_t owner)
{
    if (owner == ::geteuid())
        return "it is this player's own: remove it";
    std::string user = userName(owner);
    return "it belongs to " + user + ": ask " + user + " or the folder's owner to remove it";
}

bool canGiveGroup(gid_t gid, const std::string &dir)
{
    if (::geteuid() == 0 || ::getegid() == gid)
        return true;
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    count = ::getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && st.st_gid == gid;
}

mode_t newFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

Failure takeOwnerAndGroup(int fd, const struct stat &old)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid))
        return Failure();
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 || mine.st_gid == old.st_gid)
        return Failure();
    Failure why = failure(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    return groupMatters(old.st_mode) ? why : Failure();
}

std::string octalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

timespec later(timespec t)
{
    if (++t.tv_nsec == 1000000000L) {
        t.tv_nsec = 0;
        ++t.tv_sec;
    }
    return t;
}

Fd openDirectory(const std::string &dir)
{
    return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openForReading(const std::string &path)
{
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

Fd createPrivate(const std::string &path)
{
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     0600));
}

bool holdsBytes(const std::string &path, const std::string &bytes)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    std::vector<char> buffer(64 * 1024);
    std::size_t got = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t wanted = std::min(buffer.size(), bytes.size() - at);
        if (readFull(fd.get(), buffer.data(), wanted, &got) || got != wanted ||
            std::memcmp(buffer.data(), bytes.data() + at, wanted) != 0)
            return false;
        at += wanted;
    }
    char more;
    return !readFull(fd.get(), &more, 1, &got) && got == 0; // grown since the fstat: not the same
}

} // namespace highscore
