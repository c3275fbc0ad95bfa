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

bool fail(std::string *error, const std::string &what, int code)
{
    *error = what + ": " + std::strerror(code);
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

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

ssize_t readFull(int fd, char *data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool flushDirectoryOf(const std::string &dir, const std::string &path, int file)
{
    Fd fd = openDirectory(dir);
    if (fd)
        return ::fsync(fd.get()) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
    if (errno != EACCES)
        return false;
    Fd list;
    if (file < 0) {
        list = openForReading(path);
        file = list.get();
    }
    return file >= 0 && ::syncfs(file) == 0;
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

bool takeOwnerAndGroup(int fd, const struct stat &old)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid))
        return true;
    if (::fchown(fd, old.st_uid, old.st_gid) == 0 || mine.st_gid == old.st_gid)
        return true;
    return ::fchown(fd, -1, old.st_gid) == 0 || !groupMatters(old.st_mode);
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
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t wanted = std::min(buffer.size(), bytes.size() - at);
        ssize_t got = readFull(fd.get(), buffer.data(), wanted);
        if (got != static_cast<ssize_t>(wanted) ||
            std::memcmp(buffer.data(), bytes.data() + at, wanted) != 0)
            return false;
        at += wanted;
    }
    char more;
    return readFull(fd.get(), &more, 1) == 0; // grown since the fstat: not the same
}

} // namespace highscore
