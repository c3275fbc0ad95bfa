// Byte-level file I/O through POSIX calls, retried on EINTR.

#include "highscore/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <linux/limits.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace highscore {

// Call it straight after the system call it judges, before anything else can change errno.
Failure failure(long result)
{
    return result < 0 ? Failure::because(errno) : Failure();
}

// The result is false whatever the failure, so that a caller can set its message and leave in one
// return statement.
bool fail(std::string *error, const std::string &what, Failure why)
{
    *error = what + ": " + std::strerror(why.code());
    return false;
}

std::string directoryOf(const std::string &path)
{
    // A bare name such as "scores" has an empty parent path, which becomes "." so that it can be
    // opened; "/a/b" gives "/a".
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

bool mayPass(int code)
{
    return code == EIO || code == ESTALE || code == ETIMEDOUT || code == ENOMEM || code == EAGAIN ||
           code == EINTR;
}

bool Backoff::pause(Deadline deadline)
{
    // The random spread of the pauses, seeded apart in every process.
    static std::minstd_rand spread(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    // Half the step is fixed and the rest random: a step of 1000 gives 500 plus 0 to 500
    // microseconds, so that processes that wait for the same thing drift apart.
    auto half = step_.count() / 2;
    std::chrono::microseconds length(half + static_cast<long>(spread() % (half + 1)));
    // Noted before the step doubles, else the pause before the first longest one would already
    // count as the last.
    lastMade_ = step_ >= last_;
    step_ = std::min(step_ * 2, last_);
    std::this_thread::sleep_for(std::min(length, left));
    return true;
}

bool Retries::again(int code)
{
    // The order matters: pause() sleeps, so it comes last, and an error that will not pass costs
    // no waiting.
    return mayPass(code) && !gaps_.atLast() && gaps_.pause(deadline_);
}

Watchdog::Watchdog(const std::string &line, std::chrono::milliseconds after)
{
    int ends[2];
    if (failure(::pipe2(ends, O_CLOEXEC)))
        return;
    child_ = ::fork();
    if (child_ == 0) {
        // Only system calls here: the child shares the parent's buffers.
        ::close(ends[1]);
        // The parent holds the only write end now, so the pipe ends when the parent closes it or
        // dies, and poll() wakes for that without a byte being sent.
        pollfd gone{ends[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + after;
        int woke = 0;
        for (;;) {
            // Worked out anew on every turn, so that a signal does not start the whole wait again.
            // Below zero it is raised to 0, as poll() takes a negative time as no limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            woke = ::poll(&gone, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (failure(woke).code() != EINTR)
                break;
        }
        if (woke == 0) {
            writeAll(2, line.data(), line.size());
            char byte;
            while (failure(::read(ends[0], &byte, 1)).code() == EINTR) {
            }
        }
        ::_exit(0);
    }
    ::close(ends[0]);
    if (child_ < 0)
        ::close(ends[1]);
    else
        alive_ = ends[1];
}

Watchdog::~Watchdog()
{
    // Closing comes first: the child leaves only once the pipe ends after it has written its line,
    // so waiting before that would hang here.
    if (alive_ >= 0)
        ::close(alive_);
    if (child_ > 0)
        while (failure(::waitpid(child_, nullptr, 0)).code() == EINTR) {
        }
}

std::string unguessableDigits()
{
    unsigned long long n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof n))
        n = static_cast<unsigned long long>(
                std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<unsigned long long>(::getpid());
    // Sixteen hex digits and the closing null; 255 gives "00000000000000ff".
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", n);
    return digits;
}

Failure writeAll(int fd, const char *data, std::size_t size)
{
    // A write may take only a part: of 100 bytes with 60 taken, the next turn offers the other 40.
    // After a failure, what went before stays written.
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
        // The end of the file is no failure; the caller sees it by *got being less than size.
        if (n == 0)
            break;
        *got += static_cast<std::size_t>(n);
    }
    return Failure();
}

Failure flushDirectoryOf(const Place &place, int file)
{
    Fd fd(::openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        Failure why = failure(::fsync(fd.get()));
        // Some file systems cannot flush a directory and answer so; that counts as success.
        bool cannot = why.code() == EINVAL || why.code() == ENOTSUP || why.code() == EOPNOTSUPP;
        return cannot ? Failure() : why;
    }
    if (fd.why().code() != EACCES)
        return fd.why();
    // A folder that may not be read cannot be flushed itself, so the whole file system is, through
    // a file on it. Declared out here, the descriptor stays open until syncfs() has run.
    Fd list;
    if (file < 0) {
        list = openForReading(place.dir.get(), place.name);
        if (!list)
            return list.why();
        file = list.get();
    }
    return failure(::syncfs(file));
}

Failure attribute(int fd, bool pathOnly, const char *name, std::string *value)
{
    // No value is longer, so none is cut short; left uncleared, as only
    // what the call writes is kept, and clearing it would cost every turn.
    std::unique_ptr<char[]> buffer(new char[XATTR_SIZE_MAX]);
    // fgetxattr() refuses a descriptor opened with O_PATH, so the file is reached through its
    // entry in /proc.
    const std::string self = pathOnly ? "/proc/self/fd/" + std::to_string(fd) : "";
    const long size = pathOnly ? ::getxattr(self.c_str(), name, buffer.get(), XATTR_SIZE_MAX)
                               : ::fgetxattr(fd, name, buffer.get(), XATTR_SIZE_MAX);
    Failure why = failure(size);
    value->assign(buffer.get(), why ? 0 : static_cast<std::size_t>(size));
    // A missing attribute and a file system without attributes both give success with an empty
    // value.
    return why.code() == ENODATA || why.code() == ENOTSUP ? Failure() : why;
}

Fd openedAsPath(int dir, const std::string &leaf, struct stat *st)
{
    // O_PATH needs no read permission on the file, and with O_NOFOLLOW a link is opened itself, so
    // *st describes the link and not its target.
    Fd fd(::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (Failure why = fd ? failure(::fstat(fd.get(), st)) : Failure())
        return Fd(why);
    return fd;
}

Failure attributeAt(int dir, const std::string &leaf, const char *name, std::string *value)
{
    struct stat st {};
    Fd fd = openedAsPath(dir, leaf, &st);
    return fd ? attribute(fd.get(), true, name, value) : fd.why();
}

Fd openForReading(int dir, const std::string &name)
{
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and a link as the last
    // component fails.
    return Fd(
        ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

Fd createNew(int dir, const std::string &name, mode_t mode)
{
    // With the umask cleared it takes no bits from mode. It belongs to the whole process, so it is
    // put back right after the open.
    const mode_t mask = ::umask(0);
    Fd fd(::openat(dir, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    ::umask(mask);
    return fd;
}

} // namespace highscore
