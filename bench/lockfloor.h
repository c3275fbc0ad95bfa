// The floor of a game's turn at the highscore list: the least work that its
// rules leave, done as fast as we know, for bench/crowd to race the Highscore
// component against. One critical section per game: a blocking flock on the
// lock file beside the list; the list's folder read (a share needs that, see
// play()) and the list read whole; the new entry put in its place by the
// list's order and the list cut to its best 100; when the entry made the
// list, the new list written to a temporary file, flushed, renamed over the
// list and the directory flushed; the lock let go. Nothing is written when
// the entry does not make the list.
//
// It keeps none of the component's other rules (no deadline, no check of
// the lock file after the grant, no backups, no permissions, no links, no
// bounds, no escaping: the names of bench/crowd need none), and reads only
// the two fields the order needs. It writes the list in the component's
// format, so that bench/crowd checks the floor's list as it checks the
// component's. It copies no code of the component, but it follows its
// format (highscore/format.h) and order (ranksBefore() in highscore/entry.h):
// check it again when either changes.
#ifndef BENCH_LOCKFLOOR_H
#define BENCH_LOCKFLOOR_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lockfloor {

constexpr std::size_t kept = 100;
constexpr std::string_view header = "highscores v1\n";

// The order of two lines of the list, by their points and then their time
// (both fields are fixed-format decimals, and a time has six decimals, so
// that it compares as an integer once the point is left out); equal ones
// keep the older first, which is where a new line goes among equals.
struct Key {
    unsigned long points = 0;
    unsigned long long micros = 0;

    static Key of(std::string_view line)
    {
        Key key;
        char *end = nullptr;
        key.points = std::strtoul(line.data(), &end, 10);
        unsigned long long whole = std::strtoull(end + 1, &end, 10);
        unsigned long long part = std::strtoull(end + 1, nullptr, 10);
        key.micros = whole * 1000000ULL + part;
        return key;
    }
    bool before(const Key &other) const
    {
        return points != other.points ? points > other.points : micros < other.micros;
    }
};

// Sets *error to what failed, the name, and why (errno as the failed call
// left it); false, for the return of the caller.
inline bool failed(const char *what, const std::string &name, std::string *error)
{
    *error = std::string(what) + ' ' + name + ": " + std::strerror(errno);
    return false;
}

// Reads the folder at dir whole, and lets its names go; best effort.
inline void readFolder(const std::string &dir)
{
    if (DIR *listing = ::opendir(dir.c_str())) {
        while (::readdir(listing) != nullptr) {
        }
        ::closedir(listing);
    }
}

// The bytes of the file open at fd, as long as it says it is; false when it
// ends before, with errno at 0, or a read fails.
inline bool readAll(int fd, std::string *bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
        errno = 0;
        ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The list at path, in the folder dir, read whole into *bytes; none yet is
// an empty one.
inline bool readList(const std::string &path, const std::string &dir, std::string *bytes,
                     std::string *error)
{
    // On a share, a client keeps the file it last found at the list's name
    // until it looks the name up again. When another client renamed a new
    // list into place meanwhile, that file is gone from the share, and
    // reading it fails with ESTALE (GlusterFS's FUSE client). Reading the
    // folder hands the client every name's current file, so that the open
    // below opens the list that is there now.
    readFolder(dir);
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT || failed("cannot open", path, error);
    bool ok = readAll(in, bytes) || failed("cannot read", path, error);
    ::close(in);
    return ok;
}

// The list of bytes with line put in its place and cut to the best ones;
// empty when line does not make it.
inline std::string merged(std::string_view bytes, const std::string &line)
{
    std::vector<std::string_view> lines;
    if (bytes.substr(0, header.size()) == header)
        bytes.remove_prefix(header.size());
    const Key key = Key::of(line);
    std::size_t place = 0;
    bool placed = false; // the lines after the place need no key
    while (!bytes.empty() && lines.size() < kept) {
        std::size_t end = bytes.find('\n');
        std::string_view next = bytes.substr(0, end + 1);
        if (!placed && key.before(Key::of(next)))
            placed = true;
        else if (!placed)
            place = lines.size() + 1;
        lines.push_back(next);
        bytes.remove_prefix(next.size());
    }
    if (place >= kept)
        return {};
    std::string out(header);
    for (std::size_t i = 0; i < place; ++i)
        out += lines[i];
    out += line;
    for (std::size_t i = place; i < lines.size() && i + 1 < kept; ++i)
        out += lines[i];
    return out;
}

// Puts bytes in place of the list at path, in the folder dir, for good.
inline bool store(const std::string &path, const std::string &dir, std::string_view bytes,
                  std::string *error)
{
    std::string temp = path + ".floor." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return failed("cannot create", temp, error);
    bool ok = writeAll(fd, bytes) || failed("cannot write", temp, error);
    ok = ok && (::fsync(fd) == 0 || failed("cannot flush", temp, error));
    ok = (::close(fd) == 0 || failed("cannot close", temp, error)) && ok;
    ok = ok && (::rename(temp.c_str(), path.c_str()) == 0 || failed("cannot rename", temp, error));
    int folder = ok ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ok = ok && (folder >= 0 || failed("cannot open", dir, error));
    ok = ok && (::fsync(folder) == 0 || failed("cannot flush", dir, error));
    if (folder >= 0)
        ::close(folder);
    return ok;
}

// Puts line (an entry of the list, ending in a line end) into the list at
// path, in the folder dir, under the lock file lockName; false on a failure,
// with *error saying what failed.
inline bool play(const std::string &path, const std::string &dir, const std::string &lockName,
                 const std::string &line, std::string *error)
{
    // Where another client makes the lock file at the same moment, a
    // GlusterFS client may fail the open with EEXIST, although it does not
    // ask for a new file; the file is there then, and the next open finds it.
    int lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    for (int tries = 1; lock < 0 && errno == EEXIST && tries < 3; ++tries)
        lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return failed("cannot open", lockName, error);
    if (::flock(lock, LOCK_EX) != 0) {
        failed("cannot lock", lockName, error);
        ::close(lock);
        return false;
    }
    std::string old;
    bool ok = readList(path, dir, &old, error);
    std::string out = ok ? merged(old, line) : std::string();
    ok = ok && (out.empty() || store(path, dir, out, error));
    ::close(lock);
    return ok;
}

} // namespace lockfloor

#endif
