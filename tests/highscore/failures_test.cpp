// The Highscore component when a system call fails that no file or
// directory a test can set up makes fail: giving a new file its permissions
// (fchmod) and flushing a directory to disk (fsync). This program defines
// both calls itself, so the component's calls reach these definitions
// instead of the C library's; each passes the call on to the kernel unless a
// case has asked it to fail. Only this program has them, so that no other
// test meets a failing call by surprise.

#include "highscore/support.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool failFchmod = false;
int directoryFsyncsToFail = 0; // -1: every one

} // namespace

extern "C" int fchmod(int fd, mode_t mode)
{
    if (failFchmod) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd)
{
    struct stat st {};
    if (directoryFsyncsToFail != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (directoryFsyncsToFail > 0)
            --directoryFsyncsToFail;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// Makes the interposed calls fail while it lives.
struct Failing {
    Failing(bool fchmod, int directoryFsyncs)
    {
        failFchmod = fchmod;
        directoryFsyncsToFail = directoryFsyncs;
    }
    ~Failing()
    {
        failFchmod = false;
        directoryFsyncsToFail = 0;
    }
    Failing(const Failing &) = delete;
    Failing &operator=(const Failing &) = delete;
};

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(aListWhosePermissionsCannotBeCopiedBecomesPrivate)
{
    // The new file starts private and stays so, and standard error says so:
    // never more open than the list was, nor than a new file would be.
    const mode_t modes[] = {0600, 0640, 0664, 0};
    for (mode_t mode : modes) {
        Scratch s;
        if (mode != 0) {
            writeFile(s.path, "highscores v1\n");
            ::chmod(s.path.c_str(), mode);
        }
        addHighscore("Anna", 1.0, 10);
        RoundOutput r;
        {
            Failing failing(true, 0);
            r = round(s.path);
        }
        bool ok = CHECK_EQ(modeOf(s.path), mode_t{0600});
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        ok = CHECK_EQ(countLines(r.err), std::size_t{1}) && ok;
        ok = CHECK(r.err.find("it stays private (0600)") != std::string::npos) && ok;
        ok = CHECK(r.err.find("not stored") == std::string::npos) && ok;
        if (!ok)
            std::cout << "    mode: " << std::oct << mode << std::dec << "\n";
    }
}

TEST(aFailedFlushOfTheDirectoryIsReported)
{
    struct Case {
        const char *what;
        int failures; // of the directory flushes, -1 for all
        std::string list;
        std::vector<std::string> said; // what each line of standard error holds
        std::string names;             // in the file after the round
    };
    const std::string entry =
        entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    const Case cases[] = {
        // The load's rename is in place but may not survive a crash, so the
        // entry is not called stored until the save's flush works.
        {"once, after the load's rename",
         1,
         "highscores v1\n" + entry,
         {"could not be flushed to disk: Input/output error; your entry is not stored yet",
          "your entry is now stored in"},
         "Anna\nAlice"},
        {"every time",
         -1,
         "highscores v1\n" + entry,
         {"could not be flushed to disk: Input/output error; your entry is not stored yet",
          "could not be flushed to disk: Input/output error; your entry is not stored"},
         "Anna\nAlice"},
        // The backup may not survive a crash: the list is not replaced.
        {"after the backup",
         -1,
         "highscores v1\nnot an entry\n" + entry,
         {"its unreadable part could not be kept", "its unreadable part could not be kept"},
         ""},
    };
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, c.list);
        addHighscore("Anna", 0.5, 100);
        RoundOutput r;
        {
            Failing failing(false, c.failures);
            r = round(s.path);
        }
        std::vector<std::string> said = splitLines(r.err);
        bool ok = CHECK_EQ(said.size(), c.said.size());
        for (std::size_t i = 0; ok && i < said.size(); ++i)
            ok = CHECK(said[i].find(c.said[i]) != std::string::npos) && ok;
        if (c.names.empty())
            ok = CHECK(readFile(s.path) == c.list) && ok;
        else
            ok = CHECK_EQ(joined(namesOf(s.path)), c.names) && ok;
        // What could not be made durable is not shown as kept.
        ok = CHECK(r.out.find('*') == std::string::npos || c.failures == 1) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
    }
}

CHECK_MAIN
