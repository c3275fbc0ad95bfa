#ifndef HIGHSCORE_IO_H
#define HIGHSCORE_IO_H

// Byte-level file I/O for the highscore file: a descriptor that closes
// itself, reads and writes that go on after a signal or a short transfer,
// and the whole-file comparison and copy that backups need. Failures leave
// the reason in errno, for the caller to turn into a message.

#include <cstddef>
#include <string>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace highscore {

// A file descriptor that is closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const
    {
        return fd_;
    }
    explicit operator bool() const
    {
        return fd_ >= 0;
    }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close succeeded: it can report a late
    // write error.
    bool close()
    {
        int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Writes all size bytes; false on an error.
bool writeAll(int fd, const char *data, std::size_t size);

// Reads up to size bytes, fewer only at the end of the file; -1 on error.
ssize_t readFull(int fd, char *data, std::size_t size);

// Makes a rename or link in the directory durable; best effort.
void syncDirectory(const std::string &dir);

// Opens the directory dir itself (to lock it or flush it); no descriptor on
// failure.
Fd openDirectory(const std::string &dir);

// Opens path for reading without waiting (a FIFO or a device is never
// waited for), without making it the controlling terminal and without
// following a link at path (errno is then ELOOP); no descriptor on failure.
Fd openForReading(const std::string &path);

// Creates path as a new, empty file open for writing. Whatever is already
// at path, a link included, is neither followed nor replaced: errno is then
// EEXIST and there is no descriptor.
Fd createNew(const std::string &path);

// Whether the file at a and the file at b, which is not a link, hold the
// same bytes.
bool sameBytes(const std::string &a, const std::string &b);

// Copies the file at from to the new file to, flushed to disk; a link or a
// file at to is never replaced (errno is then EEXIST).
bool copyFile(const std::string &from, const std::string &to);

} // namespace highscore

#endif
