#ifndef HIGHSCORE_IO_H
#define HIGHSCORE_IO_H

// File I/O below the rules of the highscore file, and pauses and retries.
//
// How a failure travels up, in every piece of the component: errno is read
// only at the system-call edge, as the call returns (failure(), an Fd's
// why(), the functions here). Above it, a function that can fail is bool
// F(..., std::string *error), false with a short English reason that fail()
// builds; the caller decides what the player is told. A call whose failure
// changes nothing is best effort, only where its comment says so.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace highscore {

// When a wait has to be over (highscore.cpp:waitBound says how long).
using Deadline = std::chrono::steady_clock::time_point;

// Why a system call failed: its errno as the call returned; none by default.
class Failure {
  public:
    Failure() = default;
    // A failure for code (an errno value) that no call gave.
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
    int code_ = 0;
};

// None unless result is negative, else errno. Pass the call itself, so that
// nothing runs between it and the read of errno:
//   if (Failure why = failure(::fsync(fd))) return fail(error, "...", why);
Failure failure(long result);

// Puts "what: <the text of why>" into *error and returns false.
bool fail(std::string *error, const std::string &what, Failure why);

// A file descriptor closed at the end of its scope; one made from an open
// that failed holds none, and why().
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd), why_(failure(fd)) {}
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
    Failure why() const
    {
        return why_;
    }
    // Closes the descriptor, if any. Best effort: it is gone either way, and
    // what was written through it is flushed before.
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

// Where the list lives once resolveList() (file.h) has walked its path: its
// folder, held open, and the list's name there. After the walk every call on
// the list and the files beside it goes by name from dir, so that a folder on
// the way that is swapped since is never followed; path only names them in
// messages, and tells lists apart.
struct Place {
    Fd dir;           // the folder (O_PATH); none, with why(), if the walk did not reach it
    std::string name; // the list's name in dir, no slash
    std::string path; // the way the walk took to the list, no link on it

    // The path of the file leaf (a name in dir) beside the list, for messages.
    std::string shown(const std::string &leaf) const
    {
        return path.substr(0, path.size() - name.size()) + leaf;
    }
};

// Whether a failure with code (an errno value) may pass a moment later: an
// I/O error, a share's stale handle or timeout, a short lack of memory.
bool mayPass(int code);

// Pauses between tries: each of a random length between half a step and the
// step, the step doubling from first up to last. The spread keeps games that
// wait at the same time from trying in step.
class Backoff {
  public:
    Backoff(std::chrono::microseconds first, std::chrono::microseconds last)
        : step_(first), last_(last)
    {
    }

    // Sleeps for the next pause, cut short at deadline, and returns true;
    // false at once when deadline has passed.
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

// The steps of Retries: five pauses of 0.15 to 0.3 s in all, about as long
// as a share takes to get over a dropped connection or a server's restart,
// and short beside a game's deadline.
constexpr std::chrono::milliseconds firstRetryGap(10);
constexpr std::chrono::milliseconds lastRetryGap(160);

// The tries again of a failed call, within one deadline; last is the
// longest pause, where a caller has more to wait out than lastRetryGap.
class Retries {
  public:
    explicit Retries(Deadline deadline, std::chrono::microseconds last = lastRetryGap)
        : gaps_(firstRetryGap, last), deadline_(deadline)
    {
    }

    // Whether a call that failed with code (an errno value) is made again,
    // after the next pause: if mayPass(code) and steps and time are left.
    bool again(int code);

  private:
    Backoff gaps_;
    Deadline deadline_;
};

// Makes attempt() (which returns a Failure) again while Retries says so;
// why the last try failed.
template <typename Attempt> Failure withRetries(Deadline deadline, Attempt attempt)
{
    Retries retries(deadline);
    Failure why = attempt();
    while (why && retries.again(why.code()))
        why = attempt();
    return why;
}

// A child process that writes line to standard error unless this one ends
// it within after: for calls that a share may hold asleep in the kernel
// past every signal (a request that its client took and never answers),
// which no deadline inside the process can end, so that the player hears of
// it. The child holds what the process had open as it started, so start it
// before any lock is taken. Best effort: where no child can be made,
// nothing is said.
class Watchdog {
  public:
    Watchdog(const std::string &line, std::chrono::milliseconds after);
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    // Ends the child, silent if its time has not come, and waits for it.
    ~Watchdog();

  private:
    pid_t child_ = -1;
    int alive_ = -1; // the pipe whose closing ends the child
};

// Sixteen hex digits that nobody can know beforehand, for the name of a
// file being made: from the system's random source, or, should it fail,
// from the clock and the game.
std::string unguessableDigits();

// Writes all size bytes; why not, when it fails.
Failure writeAll(int fd, const char *data, std::size_t size);

// Reads up to size bytes, fewer only at the end of the file, how many into
// *got; why not, when a read fails.
Failure readFull(int fd, char *data, std::size_t size, std::size_t *got);

// Flushes the list's folder to disk, so that a rename or link in it
// survives a crash; a file system that cannot flush a directory is no
// failure. A folder the player may not read cannot be opened for it: then
// the file system of file (a descriptor), or with file -1 of the list, is
// flushed. Why not, on failure.
Failure flushDirectoryOf(const Place &place, int file);

// The extended attribute name of fd into *value: empty where there is none
// or can be none. A descriptor opened as a path only (pathOnly, O_PATH) is
// read by its /proc name, as fgetxattr() refuses it.
Failure attribute(int fd, bool pathOnly, const char *name, std::string *value);

// The file leaf in the folder dir (a descriptor), a link not followed,
// opened as a path only; its status in *st.
Fd openedAsPath(int dir, const std::string &leaf, struct stat *st);

// attribute() of the file leaf in the folder dir, a link not followed.
Failure attributeAt(int dir, const std::string &leaf, const char *name, std::string *value);

// Opens name in the folder dir (a descriptor, or AT_FDCWD) for reading
// without waiting for a FIFO or device, becoming its controlling terminal,
// or following a link at name (ELOOP).
Fd openForReading(int dir, const std::string &name);

// Creates name in the folder dir for writing with the permissions mode,
// whatever the umask (a default ACL of the folder still applies). Whatever
// is at name already, a link included, is neither followed nor replaced
// (EEXIST).
Fd createNew(int dir, const std::string &name, mode_t mode);

} // namespace highscore

#endif
