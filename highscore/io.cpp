// Byte-level file I/O through POSIX calls, retried on EINTR.

#include "highscore/io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace highscore {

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

void syncDirectory(const std::string &dir)
{
    Fd fd = openDirectory(dir);
    if (fd)
        ::fsync(fd.get());
}

Fd openDirectory(const std::string &dir)
{
    return Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openForReading(const std::string &path)
{
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

Fd createNew(const std::string &path)
{
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                     0666));
}

bool sameBytes(const std::string &a, const std::string &b)
{
    Fd one = openForReading(a);
    Fd two(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!one || !two)
        return false;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (;;) {
        ssize_t m = readFull(one.get(), x.data(), x.size());
        ssize_t n = readFull(two.get(), y.data(), y.size());
        if (m < 0 || m != n || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(m)) != 0)
            return false;
        if (m == 0)
            return true;
    }
}

bool copyFile(const std::string &from, const std::string &to)
{
    Fd in = openForReading(from);
    if (!in)
        return false;
    Fd out = createNew(to);
    if (!out)
        return false;
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (ssize_t got; ok && (got = readFull(in.get(), buffer.data(), buffer.size())) != 0;)
        ok = got > 0 && writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got));
    ok = ok && ::fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (!ok) {
        int code = errno;
        ::unlink(to.c_str());
        errno = code;
    }
    return ok;
}

} // namespace highscore
