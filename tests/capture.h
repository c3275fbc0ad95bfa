#ifndef TESTS_CAPTURE_H
#define TESTS_CAPTURE_H

// Catches what the code under test writes to its own standard output or
// standard error, by pointing the file descriptor at a temporary file while
// a Capture lives.

#include <cstdio>
#include <string>

#include <unistd.h>

// Catches what is written to a file descriptor (1 or 2) while it lives.
class Capture {
  public:
    explicit Capture(int fd) : fd_(fd)
    {
        std::fflush(nullptr);
        file_ = std::tmpfile();
        saved_ = ::dup(fd_);
        ::dup2(::fileno(file_), fd_);
    }
    ~Capture()
    {
        finish();
    }
    std::string text()
    {
        finish();
        return text_;
    }

  private:
    void finish()
    {
        if (file_ == nullptr)
            return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        std::rewind(file_);
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, got);
        std::fclose(file_);
        file_ = nullptr;
    }
    int fd_;
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    std::string text_;
};

#endif
