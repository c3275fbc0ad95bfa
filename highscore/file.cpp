// The highscore file on disk, through POSIX calls: flock for the lock,
// O_EXCL | O_NOFOLLOW so that nothing planted beside the list is followed or
// replaced, fsync and rename so that the file is never torn.

#include "highscore/file.h"

#include "highscore/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace highscore {

namespace {

bool fail(std::string *error, const std::string &what, int code)
{
    *error = what + ": " + std::strerror(code);
    return false;
}

std::string directoryOf(const std::string &path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

void pause(long milliseconds)
{
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// A name for this game's temporary file that no other game, running now or
// before, is likely to have chosen.
std::string temporaryName(const std::string &path)
{
    static std::atomic<unsigned> counter{0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + ".tmp." + std::to_string(::getpid()) + "." +
           std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL) + "." +
           std::to_string(counter++);
}

} // namespace

void openStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, as those below it are open.
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool DirectoryLock::lock(const std::string &path, Deadline deadline, std::string *error)
{
    unlock();
    std::string dir = directoryOf(path);
    long wait = 1;
    for (;;) {
        Fd fd = openDirectory(dir);
        if (!fd)
            return fail(error, "cannot open the directory " + dir, errno);
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return fail(error, "cannot lock the directory " + dir, errno);
            if (std::chrono::steady_clock::now() >= deadline) {
                *error = "cannot lock the directory " + dir + ": another game held it too long";
                return false;
            }
            pause(wait);
            wait = std::min(wait * 2, 50L);
        }
        // A directory renamed away while we waited no longer holds the list
        // of this path: lock the one that does.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(dir.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            fd_ = ::dup(fd.get());
            if (fd_ < 0)
                return fail(error, "cannot lock the directory " + dir, errno);
            return true;
        }
    }
}

void DirectoryLock::unlock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor of the open file ends the flock
    fd_ = -1;
}

bool readList(const std::string &path, std::uint64_t limit, ListFile *file, std::string *error)
{
    *file = ListFile{};
    Fd fd = openForReading(path);
    if (!fd)
        return errno == ENOENT || fail(error, "cannot read " + path, errno);
    file->exists = true;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(error, "cannot read " + path, errno);
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file";
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    while (file->bytes.size() <= limit) {
        std::uint64_t wanted =
            std::min<std::uint64_t>(buffer.size(), limit + 1 - file->bytes.size());
        ssize_t got = readFull(fd.get(), buffer.data(), static_cast<std::size_t>(wanted));
        if (got < 0)
            return fail(error, "cannot read " + path, errno);
        if (got == 0)
            break;
        file->bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return true;
}

bool keepBackup(const std::string &path, std::string *name, bool *made, std::string *error)
{
    *made = false;
    std::string dir = directoryOf(path);
    std::string prefix = std::filesystem::path(path).filename().string() + ".bak.";
    struct stat original {};
    if (::stat(path.c_str(), &original) != 0)
        return fail(error, "cannot keep a backup of " + path, errno);

    // The highest N in use, and a backup that already holds these bytes.
    unsigned long long highest = 0;
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return fail(error, "cannot list the directory " + dir, errno);
    while (const dirent *item = ::readdir(listing)) {
        std::string entry = item->d_name;
        if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() == prefix.size() ||
            entry.size() > prefix.size() + 18 ||
            entry.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            continue;
        highest = std::max(highest, std::stoull(entry.substr(prefix.size())));
        std::string candidate = dir + "/" + entry;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size == original.st_size && sameBytes(path, candidate)) {
            ::closedir(listing);
            *name = dir == "." ? entry : candidate;
            return true;
        }
    }
    ::closedir(listing);

    // Another game may take the same name at the same moment: then the next.
    for (unsigned long long n = highest + 1; n <= highest + 100; ++n) {
        *name = path + ".bak." + std::to_string(n);
        bool done = ::link(path.c_str(), name->c_str()) == 0;
        if (!done && errno != EEXIST)
            done = copyFile(path, *name);
        if (done) {
            syncDirectory(dir);
            *made = true;
            return true;
        }
        if (errno != EEXIST)
            return fail(error, "cannot create " + *name, errno);
    }
    *error = "cannot create " + *name + ": every name tried is taken";
    return false;
}

bool replaceFile(const std::string &path, const std::string &bytes, std::string *error)
{
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 10 && !fd; ++attempt) {
        temp = temporaryName(path);
        fd = createNew(temp);
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        return fail(error, "cannot create " + temp, errno);
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 07777);
    bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        syncDirectory(directoryOf(path));
        return true;
    }
    int code = errno;
    ::unlink(temp.c_str()); // our own temporary file, and only that
    return fail(error, "cannot write " + path, code);
}

} // namespace highscore
