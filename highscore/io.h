#ifndef HIGHSCORE_IO_H
#define HIGHSCORE_IO_H

// File I/O for the highscore file below the level of its rules: a
// descriptor that closes itself, reads and writes that go on after a signal
// or a short transfer, the pauses between tries, calls made again while
// their failure may pass, new private files, and flushing a directory.
//
// How a failure travels up, the same in every piece of the component:
//   - At the system-call edge errno is read the moment the call returns,
//     before any other call can change it: failure() takes the call's
//     result and gives a Failure, an Fd keeps the Failure of its open, and
//     the functions here return one. Nothing else reads errno.
//   - Above the edge, a function that can fail is bool F(..., std::string
//     *error): false, with a short English reason in *error that fail()
//     builds from a Failure; the caller decides what to tell the player.
//   - A call whose failure changes nothing is best effort, and only where
//     its comment says so.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace highscore {

// When a wait has to be over (highscore.cpp says how long a game may wait).
using Deadline = std::chrono::steady_clock::time_point;

// Why a system call failed: its errno, as it was the moment the call
// returned. A default one stands for no failure.
class Failure {
  public:
    Failure() = default;
    // A failure for the reason code (an errno value), where no call gave one.
    static Failure because(int code)
    {
        return Failure(code);
    }
    int code() const
    {
        return code_;
    }
    explicit operator bool() const
    {
        return code_ != 0;
    }

  private:
    explicit Failure(int code) : code_(code) {}
    friend Failure failure(long result);
    int code_ = 0;
};

// The failure of a system call that returned result: none unless result is
// negative, and then errno, read at once. Pass the call itself as the
// argument, so that nothing can run between the call and the read:
//   if (Failure why = failure(::fsync(fd))) return fail(error, "...", why);
Failure failure(long result);

// Puts "what: <the text of why>" into *error and returns false, so that a
// failure can be reported and returned in one statement.
bool fail(std::string *error, const std::string &what, Failure why);

// A file descriptor that is closed when it goes out of scope. One made from
// the result of an open that failed holds no descriptor, and why().
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd), why_(failure(fd)) {}
    // No descriptor, because of why.
    explicit Fd(Failure why) : why_(why) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)), why_(other.why_) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        why_ = other.why_;
        return *this;
    }
    ~Fd()
    {
        reset();
    }
    int get() const
    {
        return fd_;
    }
    explicit operator bool() const
    {
        return fd_ >= 0;
    }
    // Why the open that made it failed; no failure for a descriptor.
    Failure why() const
    {
        return why_;
    }
    // Closes the descriptor, if any. Best effort: the descriptor is gone
    // either way, and what was written through it is flushed before.
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        why_ = Failure();
    }

  private:
    int fd_ = -1;
    Failure why_;
};

// The directory that holds path: "." for a bare file name.
std::string directoryOf(const std::string &path);

// Whether a call that failed with code (an errno value) may well succeed when it is made
// again a moment later: an I/O error, a share's stale handle or timeout, a
// short lack of memory. Permissions and the kind of file do not pass so.
bool mayPass(int code);

// A schedule of pauses between the tries of something that has to wait:
// each pause a random length between half of a step and the step, the step
// doubling from first up to last. The spread keeps games that wait at the
// same time from trying in step.
class Backoff {
  public:
    Backoff(std::chrono::microseconds first, std::chrono::microseconds last)
        : step_(first), last_(last)
    {
    }

    // Sleeps for the next pause, cut short so as to end at deadline, and
    // returns true; returns false at once when deadline has passed.
    bool pause(Deadline deadline);

    // Whether a pause of the last step has been made.
    bool atLast() const
    {
        return lastMade_;
    }

  private:
    std::chrono::microseconds step_;
    std::chrono::microseconds last_;
    bool lastMade_ = false;
};

// The steps of the pauses before a call that failed is made again: 10 ms
// doubling to 160 ms, five pauses of 0.15 to 0.3 s in all, about as long as
// a share takes to get over a dropped connection or a server's restart, and
// short beside a game's deadline.
constexpr std::chrono::milliseconds firstRetryGap(10);
constexpr std::chrono::milliseconds lastRetryGap(160);

// The tries again of a call that fails, within one deadline.
class Retries {
  public:
    explicit Retries(Deadline deadline) : deadline_(deadline) {}

    // Whether a call that failed with code (an errno value) is to be made
    // again: while its failure may pass (mayPass()), after a pause from
    // firstRetryGap to lastRetryGap (which this sleeps), the last cut short
    // at the deadline, and none once it has passed.
    bool again(int code);

  private:
    Backoff gaps_{firstRetryGap, lastRetryGap};
    Deadline deadline_;
};

// Makes attempt(), which returns why it failed, again while Retries says
// so; why the last try failed.
template <typename Attempt> Failure withRetries(Deadline deadline, Attempt attempt)
{
    Retries retries(deadline);
    Failure why = attempt();
    while (why && retries.again(why.code()))
        why = attempt();
    return why;
}

// Writes all size bytes; why not, when it fails.
Failure writeAll(int fd, const char *data, std::size_t size);

// Reads up to size bytes into data, fewer only at the end of the file, and
// puts how many into *got; why not, when a read fails.
Failure readFull(int fd, char *data, std::size_t size, std::size_t *got);

// Flushes the directory dir to disk, so that a rename or link in it
// survives a crash; a file system that cannot flush a directory (EINVAL,
// ENOTSUP) is no failure. A directory the player may not read cannot be
// opened for that: then the whole file system is flushed instead, through
// file (a descriptor on it) or, when file is -1, through the file at path.
// Returns why not, when it fails.
Failure flushDirectoryOf(const std::string &dir, const std::string &path, int file);

// Opens path for reading without waiting (a FIFO or a device is never
// waited for), without making it the controlling terminal and without
// following a link at path (the failure is then ELOOP); no descriptor on
// failure.
Fd openForReading(const std::string &path);

// Creates path as a new file with the permissions mode, whatever the umask
// (a default ACL of the folder still applies), open for writing. Whatever is
// already at path, a link included, is neither followed nor replaced: the
// failure is then EEXIST and there is no descriptor.
Fd createNew(const std::string &path, mode_t mode);

} // namespace highscore

#endif
