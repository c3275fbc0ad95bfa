#ifndef TESTS_HIGHSCORE_SUPPORT_H
#define TESTS_HIGHSCORE_SUPPORT_H

// What the tests of the Highscore component share: a scratch directory for
// the list, a decoder of the file's documented format, a round with its
// output caught, and games played in processes of their own.

#include "capture.h"
#include "check.h"
#include "files.h"
#include "highscore.h"
#include "highscore/entry.h"
#include "highscore/lock.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// The scratch state of a case: a directory of its own with the list's path
// in it, and no list left in the component before or after the case.
struct Scratch {
    Scratch()
    {
        clearHighscores();
    }
    ~Scratch()
    {
        clearHighscores();
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    TempDir dir;
    std::string path = dir / "highscores.txt";
};

// How many games of wanted play at once in a case that checks that every
// entry stays: never more than the list keeps, as more could not all stay.
inline int crowdOf(int wanted)
{
    return std::min(wanted, static_cast<int>(highscore::keptEntries));
}

// What filesIn() shows of a list's directory after a round: the list and its
// lock file, nothing else.
inline const std::string listAndLockFile = "highscores.txt\nhighscores.txt.lck";

// One entry line of the file, decoded by the documented format.
struct Line {
    unsigned long long points = 0;
    std::string seconds;
    unsigned long long len = 0;
    std::string date;
    std::string name;
};

inline bool decodeName(const std::string &text, std::string &name)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c != '\\') {
            name += text[i];
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            name += '\\';
            break;
        case 't':
            name += '\t';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        case 'x':
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            name += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default:
            return false;
        }
    }
    return true;
}

// The entries of a file written by the component; ok tells whether every line
// had the documented form.
inline std::vector<Line> entriesOf(const std::string &bytes, bool &ok)
{
    std::vector<Line> lines;
    ok = bytes.size() >= 14 && bytes.compare(0, 14, "highscores v1\n") == 0 && bytes.back() == '\n';
    if (!ok)
        return lines;
    std::size_t start = 14;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        std::string text = bytes.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            std::size_t tab = text.find('\t', from);
            fields.push_back(text.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        Line line;
        if (fields.size() != 5 || !decodeName(fields[4], line.name)) {
            ok = false;
            continue;
        }
        line.points = std::stoull(fields[0]);
        line.seconds = fields[1];
        line.len = std::stoull(fields[2]);
        line.date = fields[3];
        lines.push_back(line);
    }
    return lines;
}

// The names of entries, in their order.
inline std::vector<std::string> namesOf(const std::vector<highscore::Entry> &entries)
{
    std::vector<std::string> names;
    for (const highscore::Entry &entry : entries)
        names.push_back(entry.name);
    return names;
}

// The names in the file at path, decoded by the documented format.
inline std::vector<std::string> namesOf(const std::string &path)
{
    bool ok = false;
    std::vector<std::string> names;
    for (const Line &line : entriesOf(readFile(path), ok))
        names.push_back(line.name);
    CHECK(ok);
    return names;
}

inline std::size_t countLines(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

inline std::string entryLine(unsigned points, const char *seconds, unsigned len, const char *date,
                             const std::string &escapedName)
{
    return std::to_string(points) + "\t" + seconds + "\t" + std::to_string(len) + "\t" + date +
           "\t" + escapedName + "\n";
}

// The whole round of the game after the answer, with stdout and stderr caught.
struct RoundOutput {
    std::string out;
    std::string err;
};

inline RoundOutput round(const std::string &path)
{
    Capture err(2);
    Capture out(1);
    loadHighscores(path.c_str());
    showHighscores();
    saveHighscores(path.c_str());
    clearHighscores();
    return {out.text(), err.text()};
}

// Starts a child process that runs body and exits; returns its pid.
template <typename Body> inline pid_t spawn(Body body)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

inline bool exitedCleanly(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock of a lock file held by a process of its own, as another game
// or a co-player would hold it, from its taking until release(). open()
// runs in that process and gives the lock file's descriptor (it may first
// become another user); -1, or a lock not taken, leaves taken() false.
class LockHolder {
  public:
    template <typename Open> explicit LockHolder(Open open)
    {
        if (::pipe(held_) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = spawn([&] {
            const int fd = open();
            char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            char byte;
            if (::write(held_[1], &taken, 1) != 1 || ::read(release_[0], &byte, 1) < 0)
                ::_exit(4);
        });
        char taken = 0;
        taken_ = ::read(held_[0], &taken, 1) == 1 && taken == 1;
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder()
    {
        release();
    }

    bool taken() const
    {
        return taken_;
    }

    // Lets the lock go; whether its process then ended cleanly.
    bool release()
    {
        if (pid_ <= 0)
            return false;
        const bool told = ::write(release_[1], "x", 1) == 1;
        const bool ended = exitedCleanly(pid_);
        pid_ = -1;
        for (int fd : {held_[0], held_[1], release_[0], release_[1]})
            ::close(fd);
        return told && ended;
    }

  private:
    int held_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool taken_ = false;
};

// Takes the lock of the list at path in a process of its own for hold (for
// good when zero), and returns once it is taken; its pid, or -1.
inline pid_t holdLock(const std::string &path, std::chrono::milliseconds hold)
{
    int taken[2];
    if (::pipe(taken) != 0)
        return -1;
    pid_t holder = spawn([&] {
        int fd = ::open(highscore::lockFileName(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(taken[1], "x", 1) != 1)
            ::_exit(1);
        if (hold.count() == 0)
            ::pause();
        ::usleep(static_cast<useconds_t>(hold.count()) * 1000);
    });
    ::close(taken[1]);
    char byte;
    bool held = ::read(taken[0], &byte, 1) == 1;
    ::close(taken[0]);
    return held ? holder : -1;
}

// One game's use of the component, with the table sent to /dev/null.
inline void quietGame(const std::string &path, const std::string &name, double seconds,
                      unsigned len)
{
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    addHighscore(name.c_str(), seconds, len);
    loadHighscores(path.c_str());
    showHighscores();
    saveHighscores(path.c_str());
    clearHighscores();
}

// Runs games at once, game i as play(i) in a process of its own, all
// released together; true when every one exited cleanly.
template <typename Play> inline bool playTogether(int games, Play play)
{
    int start[2];
    if (::pipe(start) != 0)
        return false;
    std::vector<pid_t> children;
    for (int i = 0; i < games; ++i) {
        children.push_back(spawn([&] {
            ::close(start[1]);
            char go;
            while (::read(start[0], &go, 1) < 0) {
            }
            play(i);
        }));
    }
    ::close(start[0]);
    ::close(start[1]);
    bool ok = true;
    for (pid_t pid : children)
        ok = exitedCleanly(pid) && ok;
    return ok;
}

// Everything that arrives on fd until its writers are gone; closes fd.
inline std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

#endif
