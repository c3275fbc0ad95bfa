#ifndef TESTS_SKIP_H
#define TESTS_SKIP_H

// How a test that cannot run here ends: with one line that says why, and the
// status CTest counts as skipped. tests/skip.py does the same for the tests
// in Python.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The exit status of a skipped test (SKIP_RETURN_CODE).
constexpr int skippedStatus = 77;

// Prints line (the test's name, "skipped:" and the reason) and returns
// skippedStatus. CTest keeps a skipped test's output in its log alone, so
// when CTest (or cmake --workflow) started this test the line also goes to CTest's own standard
// output, beside the test's result, where that output is a terminal, a pipe
// or a file opened for appending; a file that CTest writes at an offset of
// its own would have the line overwritten, so there it stays in the log.
inline int skipTest(const std::string &line)
{
    std::cout << line << std::endl;
    const std::string parent = "/proc/" + std::to_string(::getppid());
    std::string name;
    std::getline(std::ifstream(parent + "/comm"), name);
    if (name != "ctest" && name != "cmake") // cmake --workflow runs the tests itself
        return skippedStatus;
    int fd = ::open((parent + "/fd/1").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return skippedStatus;
    // The flags of CTest's own descriptor, in octal.
    std::ifstream info(parent + "/fdinfo/1");
    std::string key;
    unsigned long flags = 0;
    while (info >> key && key != "flags:")
        info.ignore(1024, '\n');
    info >> std::oct >> flags;
    if (!S_ISREG(st.st_mode) || (flags & O_APPEND) != 0) {
        const std::string out = line + "\n";
        [[maybe_unused]] ssize_t written = ::write(fd, out.data(), out.size());
    }
    ::close(fd);
    return skippedStatus;
}

#endif
