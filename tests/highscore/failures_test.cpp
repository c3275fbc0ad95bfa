// The Highscore component when a system call fails that no file or
// directory a test can set up makes fail: giving a new file its permissions
// (fchmod) or its group (fchown), flushing a directory to disk (fsync),
// reading a file (read), checking a permission (faccessat), opening the lock
// file (open, openat), and setting up the alarm that ends a wait for the lock
// (sigaction, timer_create, sigprocmask, timer_settime); and what it asks of
// the system: how many names it looks at (lstat, fstatat), how much of a share's
// folder it reads (readdir, with statfs and fstatfs telling a local folder a share's),
// and when it looks up a user or a group (getpwuid, getgrgid). Two calls also
// stand for moments a test cannot time: a read of the list (read), where a
// case sends the game a stop, as a player's Ctrl-Z under the lock, and the
// arming of the alarm (timer_settime), after which a case holds the game up
// as a busy machine would. This program defines these calls itself, so the
// component's calls reach these definitions instead of the C library's; each
// passes the call on unless a case has asked otherwise. Only this program has
// them, so that no other test meets a failing call by surprise.

// The fortified C library headers define read() inline themselves, which
// would clash with the definition here.
#undef _FORTIFY_SOURCE

#include "highscore/lock.h"
#include "highscore/support.h"
#include "highscore/testing.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool failFchmod = false;
bool failFchown = false;
int directoryFsyncsToFail = 0;   // -1: every one
int fileReadsToFail = 0;         // reads of regular files; -1: every one
int fileReadsToPass = 0;         // reads of regular files that pass before those fail
unsigned long namesLookedAt = 0; // lstat calls, and fstatat calls that follow no link
std::string heldLock;            // the lock file to check at each look-up, if any
int lookUpsUnderTheLock = 0;     // of users and groups, while heldLock was held
int lookUps = 0;
int accessChecksToFail = 0;
int lockOpensToFail = 0;           // opens of a lock file; -1: every one
int lockOpenError = ESTALE;        // what they fail with
const char *failingAlarmCall = ""; // the one of the alarm's set-up calls that fails
bool foldersOfAShare = false;      // statfs and fstatfs tell every folder a FUSE share's
unsigned long entriesRead = 0;     // readdir calls
std::string growingList;           // a file that growth is added to at its next read
std::string growth;
std::chrono::steady_clock::time_point readsFailUntil; // reads of regular files fail till then
int placingError = 0; // what placing a file (linkat, renameat, renameat2) fails with; 0: none
std::string plantedAtNextTemporary; // where a link goes as the next temporary file is made
ino_t stopAtReadOf = 0;             // the file whose next read raises SIGTSTP first
bool lateAfterArming = false;       // an armed alarm's first signal comes before the wait

// Counts one failure off *count (-1 is for ever); whether this call fails.
bool takeFailure(int *count)
{
    if (*count == 0)
        return false;
    if (*count > 0)
        --*count;
    errno = EIO;
    return true;
}

// Whether a case fails putting a whole file in place now; errno then says how.
bool placingFails()
{
    if (placingError == 0)
        return false;
    errno = placingError;
    return true;
}

} // namespace

extern "C" ssize_t read(int fd, void *data, size_t size)
{
    struct stat st {};
    struct stat growing {};
    if (!growingList.empty() && ::fstat(fd, &st) == 0 &&
        ::stat(growingList.c_str(), &growing) == 0 && st.st_ino == growing.st_ino) {
        const int end = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, growingList.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        growingList.clear();
        if (end < 0 ||
            ::write(end, growth.data(), growth.size()) != static_cast<ssize_t>(growth.size()))
            std::abort();
        ::close(end);
    }
    if (std::chrono::steady_clock::now() < readsFailUntil && ::fstat(fd, &st) == 0 &&
        S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    if (stopAtReadOf != 0 && ::fstat(fd, &st) == 0 && st.st_ino == stopAtReadOf) {
        stopAtReadOf = 0;
        ::raise(SIGTSTP);
    }
    if (fileReadsToFail != 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (fileReadsToPass == 0 || --fileReadsToPass < 0) && takeFailure(&fileReadsToFail))
        return -1;
    return ::syscall(SYS_read, fd, data, size);
}

namespace {

// open() and openat() of path in dir, unless a case asks otherwise.
int opened(int dir, const char *path, int flags, mode_t mode)
{
    const std::string name = path;
    const bool temporary =
        (flags & O_TMPFILE) == O_TMPFILE || name.find(".tmp.") != std::string::npos;
    if (temporary && !plantedAtNextTemporary.empty()) {
        // Another user's link, put there after the game looked at the name.
        ::unlink(plantedAtNextTemporary.c_str());
        if (::symlink("elsewhere", plantedAtNextTemporary.c_str()) != 0)
            std::abort();
        plantedAtNextTemporary.clear();
    }
    const bool lockFile = name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0;
    if (lockFile && lockOpensToFail != 0) {
        if (lockOpensToFail > 0)
            --lockOpensToFail;
        errno = lockOpenError;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return opened(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    return opened(dir, path, flags, mode);
}

// The C library's call name, unless the case asked it to fail (errno EAGAIN).
template <typename Call> Call passOn(const char *name, bool *fails)
{
    *fails = std::string(failingAlarmCall) == name;
    if (*fails)
        errno = EAGAIN;
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

extern "C" int sigaction(int signal, const struct sigaction *act, struct sigaction *old)
{
    bool fails = false;
    auto next =
        passOn<int (*)(int, const struct sigaction *, struct sigaction *)>("sigaction", &fails);
    return fails && act != nullptr ? -1 : next(signal, act, old);
}

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
    bool fails = false;
    auto next = passOn<int (*)(int, const sigset_t *, sigset_t *)>("sigprocmask", &fails);
    return fails && set != nullptr ? -1 : next(how, set, old);
}

extern "C" int timer_create(clockid_t clock, struct sigevent *event, timer_t *timer)
{
    bool fails = false;
    auto next = passOn<int (*)(clockid_t, struct sigevent *, timer_t *)>("timer_create", &fails);
    return fails ? -1 : next(clock, event, timer);
}

extern "C" int timer_settime(timer_t timer, int flags, const struct itimerspec *value,
                             struct itimerspec *old)
{
    bool fails = false;
    auto next = passOn<int (*)(timer_t, int, const struct itimerspec *, struct itimerspec *)>(
        "timer_settime", &fails);
    if (fails)
        return -1;
    const int result = next(timer, flags, value, old);
    if (result == 0 && lateAfterArming && value != nullptr && flags == 0) {
        // Held up until just past the alarm's first signal, which comes meanwhile.
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += value->it_value.tv_sec;
        until.tv_nsec += value->it_value.tv_nsec + 1000 * 1000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    return result;
}

extern "C" int statfs(const char *path, struct statfs *fs)
{
    const int result = static_cast<int>(::syscall(SYS_statfs, path, fs));
    if (result == 0 && foldersOfAShare)
        fs->f_type = FUSE_SUPER_MAGIC;
    return result;
}

extern "C" int fstatfs(int fd, struct statfs *fs)
{
    const int result = static_cast<int>(::syscall(SYS_fstatfs, fd, fs));
    if (result == 0 && foldersOfAShare)
        fs->f_type = FUSE_SUPER_MAGIC;
    return result;
}

extern "C" struct dirent *readdir(DIR *dir)
{
    ++entriesRead;
    using Call = struct dirent *(*)(DIR *);
    static const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "readdir"));
    return next(dir);
}

extern "C" int lstat(const char *path, struct stat *st)
{
    ++namesLookedAt;
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}

extern "C" int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    if ((flags & AT_SYMLINK_NOFOLLOW) != 0)
        ++namesLookedAt;
    return static_cast<int>(::syscall(SYS_newfstatat, dir, path, st, flags));
}

namespace {

// Counts a look-up of a user or a group, and one made while this process
// holds the lock of heldLock: another open of the lock file cannot take it.
void lookingUp()
{
    ++lookUps;
    if (heldLock.empty())
        return;
    int fd =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, heldLock.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        ++lookUpsUnderTheLock;
    if (fd >= 0)
        ::close(fd);
}

} // namespace

extern "C" struct passwd *getpwuid(uid_t uid)
{
    lookingUp();
    static std::string name;
    static passwd entry{};
    name = "user" + std::to_string(uid);
    entry.pw_name = name.data();
    entry.pw_uid = uid;
    return &entry;
}

extern "C" struct group *getgrgid(gid_t gid)
{
    lookingUp();
    static std::string name;
    static group entry{};
    name = "group" + std::to_string(gid);
    entry.gr_name = name.data();
    entry.gr_gid = gid;
    return &entry;
}

extern "C" int faccessat(int dir, const char *path, int mode, int flags)
{
    if (takeFailure(&accessChecksToFail))
        return -1;
    using Call = int (*)(int, const char *, int, int);
    static const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "faccessat"));
    return next(dir, path, mode, flags);
}

extern "C" int fchmod(int fd, mode_t mode)
{
    if (failFchmod) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fchown(int fd, uid_t owner, gid_t group)
{
    if (failFchown) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchown, fd, owner, group));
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

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    // A file made without a name gets its first one so, which is not what a
    // case fails: only putting a whole file in place is.
    const bool firstName = std::string(from).rfind("/proc/self/fd/", 0) == 0;
    if (!firstName && placingFails())
        return -1;
    return static_cast<int>(::syscall(SYS_linkat, fromDir, from, toDir, to, flags));
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    if (placingFails())
        return -1;
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    if (placingFails())
        return -1;
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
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
    // A new file that must be given the list's access after it is made (here
    // a list of another group than the player's) starts private and stays so,
    // and standard error says so: never more open than the list was. A new
    // list, and one that gets all its access as it is made, need no call
    // that could fail.
    if (::geteuid() != 0) {
        std::cout << "    skipped: only root can give the list another group\n";
        return;
    }
    const mode_t mask = ::umask(022);
    const mode_t modes[] = {0600, 0640, 0664, 0};
    for (mode_t mode : modes) {
        Scratch s;
        if (mode != 0) {
            writeFile(s.path, "highscores v1\n");
            ::chmod(s.path.c_str(), mode);
            REQUIRE(::chown(s.path.c_str(), 0, 4322) == 0);
        }
        addHighscore("Anna", 1.0, 10);
        RoundOutput r;
        {
            Failing failing(true, 0);
            r = round(s.path);
        }
        const bool given = mode != 0;
        bool ok = CHECK_EQ(modeOf(s.path), mode_t{given ? 0600u : 0644u});
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        ok = CHECK_EQ(countLines(r.err), std::size_t{given ? 1u : 0u}) && ok;
        ok = CHECK((r.err.find("it stays private (0600)") != std::string::npos) == given) && ok;
        ok = CHECK(r.err.find("not stored") == std::string::npos) && ok;
        if (!ok)
            std::cout << "    mode: " << std::oct << mode << std::dec << "\n";
    }
    ::umask(mask);
}

TEST(aGroupThatCannotBeGivenIsReportedWithItsReason)
{
    // The list's group may write it and everyone else may not, so a new list
    // without that group would shut the group out: when the group cannot be
    // given, the list stays as it is, and the message gives the reason the
    // system gave, not that of a later call such as the look-up of the
    // group's name.
    gid_t group = ::getegid() == 1 ? 2 : 1;
    if (::geteuid() != 0) {
        std::cout << "    skipped: only root can give the list a group this player is not in\n";
        return;
    }
    Scratch s;
    writeFile(s.path, "highscores v1\n");
    REQUIRE(::chown(s.path.c_str(), static_cast<uid_t>(-1), group) == 0);
    ::chmod(s.path.c_str(), 0664);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r;
    failFchown = true;
    r = round(s.path);
    failFchown = false;
    bool ok = CHECK_EQ(joined(namesOf(s.path)), std::string());
    ok = CHECK(r.err.find("cannot give a new file the group ") != std::string::npos) && ok;
    ok = CHECK(r.err.find(" of the list: Input/output error; your entry is not stored") !=
               std::string::npos) &&
         ok;
    if (!ok)
        std::cout << r.err;
}

TEST(aFailedRenameOrBackupLeavesNoTemporaryFile)
{
    // The rename over the list is refused (a busy name), or the backup of a
    // damaged list can be neither linked nor renamed into place: the list
    // stays as it was, the player is told, and no temporary file is left.
    struct Case {
        const char *what;
        std::string list;
        int error;
        const char *said; // after the list's path
    };
    const Case cases[] = {
        {"the rename over the list is refused", "highscores v1\n", EBUSY,
         ": Device or resource busy; your entry is not stored\n"},
        {"the backup cannot be put in place", "highscores v1\nnot an entry\n", EIO,
         ".bak.1: Input/output error); your entry is not stored\n"},
    };
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, c.list);
        addHighscore("Anna", 1.0, 10);
        placingError = c.error;
        RoundOutput r = round(s.path);
        placingError = 0;
        bool ok = CHECK(r.err.find(s.path + c.said) != std::string::npos);
        ok = CHECK_EQ(filesIn(s.dir.path), listAndLockFile) && ok;
        ok = CHECK_EQ(readFile(s.path), c.list) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
    }
}

TEST(aLinkPutAtABackupNameSinceTheLookIsNeverReplaced)
{
    // Another user puts a link at the backup name that the game found free,
    // or at that of the oldest of the player's ten backups, once the game
    // has looked and while it writes the backup: the link stays, and the
    // backup goes to a name that is free.
    struct Case {
        const char *what;
        int backups; // of the player's, at .bak.1 (the oldest) and on
        const char *kept;
    };
    const Case cases[] = {
        {"a free name", 0, ".bak.2"},
        {"the oldest backup's name", 10, ".bak.11"},
    };
    for (const Case &c : cases) {
        Scratch s;
        for (int n = 1; n <= c.backups; ++n) {
            const std::string backup = s.path + ".bak." + std::to_string(n);
            writeFile(backup, "an old backup");
            const timespec written[2] = {{1000000000 + n, 0}, {1000000000 + n, 0}};
            REQUIRE(::utimensat(AT_FDCWD, backup.c_str(), written, 0) == 0);
        }
        const std::string damaged = "highscores v1\nnot an entry\n";
        writeFile(s.path, damaged);
        writeFile(s.path + ".lck", ""); // made before, so that the next file made is the backup
        ::chmod((s.path + ".lck").c_str(), 0600);
        addHighscore("Anna", 1.0, 10);
        plantedAtNextTemporary = s.path + ".bak.1";
        RoundOutput r = round(s.path);
        plantedAtNextTemporary.clear();
        bool ok = CHECK(fs::is_symlink(s.path + ".bak.1"));
        ok = CHECK(r.err.find(" kept as " + s.path + c.kept + "\n") != std::string::npos) && ok;
        ok = CHECK_EQ(readFile(s.path + c.kept), damaged) && ok;
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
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

TEST(aFailedReadOrCheckIsTriedAgainBeforeTheEntryIsGivenUp)
{
    // A read of the list or the check whether the player may write it fails
    // with an I/O error: once, or for a moment (the tries again pause), and
    // the entry is stored as if nothing had happened; for good, and the game
    // gives up soon, saying why.
    struct Case {
        const char *what;
        int reads;  // of the list's read calls that fail, -1 for all
        int checks; // of the permission checks that fail
        bool stored;
        std::chrono::milliseconds failing{0}; // how long every read fails
    };
    const Case cases[] = {
        {"reads that fail for 30 ms", 0, 0, true, std::chrono::milliseconds(30)},
        {"one failed read", 1, 0, true},
        {"four failed reads in a row", 4, 0, true},
        {"one failed check", 0, 1, true},
        {"reads that keep failing", -1, 0, false},
    };
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, "highscores v1\n");
        writeFile(s.path + ".lck", ""); // made before, as by an earlier game
        ::chmod((s.path + ".lck").c_str(), 0600);
        addHighscore("Anna", 1.0, 10);
        auto started = std::chrono::steady_clock::now();
        RoundOutput r;
        {
            Failing failing(false, 0);
            fileReadsToFail = c.reads;
            accessChecksToFail = c.checks;
            readsFailUntil = std::chrono::steady_clock::now() + c.failing;
            r = round(s.path);
            fileReadsToFail = accessChecksToFail = 0;
            readsFailUntil = {};
        }
        auto took = std::chrono::steady_clock::now() - started;
        bool ok = CHECK_EQ(joined(namesOf(s.path)), std::string(c.stored ? "Anna" : ""));
        if (c.stored)
            ok = CHECK_EQ(r.err, std::string()) && ok;
        else
            ok = CHECK(r.err.find("Input/output error; your entry is not stored") !=
                       std::string::npos) &&
                 ok;
        ok = CHECK(took < std::chrono::seconds(2)) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
    }
}

TEST(aListThatGrowsAfterItsStatusIsReadToItsEnd)
{
    // Another client of a share appends entries after the game asked for
    // the list's size and before it reads: the read goes on past that size,
    // and every entry is kept, none taken for a damaged line.
    for (std::size_t added : {std::size_t{1}, std::size_t{200}}) {
        Scratch s;
        writeFile(s.path,
                  std::string("highscores v1\n") +
                      entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
        growth.clear();
        for (std::size_t i = 0; i < added; ++i)
            growth += entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z",
                                "late " + std::to_string(i));
        addHighscore("Anna", 1.0, 10);
        growingList = s.path;
        RoundOutput r = round(s.path);
        growingList.clear();
        bool ok = CHECK_EQ(r.err, std::string());
        ok = CHECK_EQ(namesOf(s.path).size(), std::min(added + 2, highscore::keptEntries)) && ok;
        if (!ok)
            std::cout << "    entries added: " << added << "\n";
    }
}

TEST(aListReadOnlyUnderTheLockIsStillTheOneTheSaveComparesWith)
{
    // The read before the lock fails once, so the load reads the list only
    // under the lock, and finds nothing to write. Another tool then takes an
    // entry out of the list; the save must keep it out, as after any load.
    Scratch s;
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
    Capture err(2);
    {
        Capture out(1);
        fileReadsToFail = 1;
        loadHighscores(s.path.c_str());
        fileReadsToFail = 0;
        showHighscores();
    }
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(700, "1.000000", 10, "2021-01-01T00:00:00.000000Z", "Tool"));
    saveHighscores(s.path.c_str());
    clearHighscores();
    CHECK_EQ(joined(namesOf(s.path)), std::string("Tool"));
    CHECK_EQ(err.text(), std::string());
}

TEST(aSaveThatFailsAfterTheLoadStoredTheEntrySaysItIsStored)
{
    // The load stores the entry; another game changes the list before the
    // save, whose lock file then cannot be opened (a share's client gone).
    // The save's failure is told, and so is that the entry is safe.
    Scratch s;
    addHighscore("Anna", 1.0, 10);
    RoundOutput r;
    {
        Capture err(2);
        Capture out(1);
        loadHighscores(s.path.c_str());
        showHighscores();
        REQUIRE(exitedCleanly(spawn([&] { quietGame(s.path, "Bert", 2.0, 10); })));
        lockOpensToFail = -1;
        lockOpenError = ENOTCONN;
        saveHighscores(s.path.c_str());
        lockOpensToFail = 0;
        clearHighscores();
        r = {out.text(), err.text()};
    }
    CHECK(contains(namesOf(s.path), "Anna"));
    const std::string told =
        std::string(std::strerror(ENOTCONN)) + "; your entry is already stored\n";
    CHECK(r.err.size() > told.size() &&
          r.err.compare(r.err.size() - told.size(), told.size(), told) == 0);
}

TEST(aFailingOpenOfTheLockFileIsTriedAgainAndAdvisesNothing)
{
    // A share's stale handle or an I/O error at the lock file's open may
    // pass: the open is made again, as a read is, and the entry is stored.
    // One that does not pass gives up soon, saying why, but never that the
    // lock file is to be removed: that would not mend it, and a game that
    // holds the lock may be using it.
    struct Case {
        const char *what;
        int opens; // of the lock file's opens that fail, -1 for all
        int code;
        bool lockFileThere;
        bool stored;
    };
    const Case cases[] = {
        {"one stale handle", 1, ESTALE, true, true},
        {"three I/O errors in a row", 3, EIO, true, true},
        {"one stale handle, no lock file yet", 1, ESTALE, false, true},
        {"stale for good", -1, ESTALE, true, false},
        {"out of memory for good, no lock file yet", -1, ENOMEM, false, false},
    };
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, "highscores v1\n");
        if (c.lockFileThere)
            writeFile(highscore::lockFileName(s.path), "");
        addHighscore("Anna", 1.0, 10);
        auto started = std::chrono::steady_clock::now();
        lockOpensToFail = c.opens;
        lockOpenError = c.code;
        RoundOutput r = round(s.path);
        lockOpensToFail = 0;
        auto took = std::chrono::steady_clock::now() - started;
        bool ok = CHECK_EQ(joined(namesOf(s.path)), std::string(c.stored ? "Anna" : ""));
        if (c.stored)
            ok = CHECK_EQ(r.err, std::string()) && ok;
        else
            ok = CHECK(r.err.find("cannot open the lock file " + highscore::lockFileName(s.path) +
                                  ": " + std::strerror(c.code) + "; your entry is not stored") !=
                       std::string::npos) &&
                 ok;
        ok = CHECK(r.err.find("remove") == std::string::npos) && ok;
        ok = CHECK(took < std::chrono::seconds(2)) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
    }
}

TEST(aRetriedReadStartsTheListAfresh)
{
    // The second read of a list of about 100 KiB, larger than one read
    // takes, fails once: the retry reads the whole list again from its
    // start, and every entry is there once.
    Scratch s;
    std::string list = "highscores v1\n";
    const std::size_t players = highscore::keptEntries / 2;
    for (std::size_t i = 0; i < players; ++i)
        list +=
            entryLine(900 - static_cast<unsigned>(i), "1.000000", 10, "2020-01-01T00:00:00.000000Z",
                      "player " + std::to_string(i) + " " + std::string(100000 / players, 'x'));
    REQUIRE(list.size() > 100 * 1000);
    writeFile(s.path, list);
    addHighscore("Anna", 1.0, 10);
    fileReadsToPass = 1;
    fileReadsToFail = 1;
    RoundOutput r = round(s.path);
    fileReadsToPass = fileReadsToFail = 0;
    std::vector<std::string> names = namesOf(s.path);
    CHECK_EQ(r.err, std::string());
    CHECK_EQ(names.size(), players + 1);
    std::sort(names.begin(), names.end());
    CHECK(std::adjacent_find(names.begin(), names.end()) == names.end());
}

TEST(noUserOrGroupIsLookedUpWhileTheLockIsHeld)
{
    // The user database may be a server away: messages that name a user or
    // a group, made while the lock is held, get the names only once it is
    // released, and still name them.
    struct Case {
        const char *what;
        std::string list;
        bool failGroup;   // the group cannot be given to a new file
        std::string said; // what standard error holds
    };
    const Case cases[] = {
        {"a list of another version of another user's", "highscores v2\n", false,
         "it belongs to user4321: play that version here, or this one in another folder"},
        {"a group that cannot be given", "highscores v1\n", true,
         "cannot give a new file the group group4322 of the list"},
    };
    if (::geteuid() != 0) {
        std::cout << "    skipped: only root can give the list another owner and group\n";
        return;
    }
    for (const Case &c : cases) {
        Scratch s;
        writeFile(s.path, c.list);
        REQUIRE(::chown(s.path.c_str(), 4321, 4322) == 0);
        ::chmod(s.path.c_str(), 0664);
        addHighscore("Anna", 1.0, 10);
        heldLock = s.path + ".lck";
        lookUps = lookUpsUnderTheLock = 0;
        failFchown = c.failGroup;
        RoundOutput r = round(s.path);
        failFchown = false;
        heldLock.clear();
        bool ok = CHECK(lookUps > 0);
        ok = CHECK_EQ(lookUpsUnderTheLock, 0) && ok;
        ok = CHECK(r.err.find(c.said) != std::string::npos) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << r.err;
    }
}

namespace {

// When the program's own SIGALRM handler last ran, and how often it did.
timespec alarmHandled{};
volatile sig_atomic_t alarmsHandled = 0;

void handleAlarm(int)
{
    ::clock_gettime(CLOCK_MONOTONIC, &alarmHandled);
    alarmsHandled = alarmsHandled + 1;
}

// The milliseconds from from to to.
long millisecondsBetween(const timespec &from, const timespec &to)
{
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// What is not as it should be (none when all is well) after a game whose
// alarm cannot be set up, because call fails, waited at a bound of 400 ms
// for the lock of the list at path, which another game holds, in a program
// with a SIGALRM handler of its own and an alarm of its own at 50 ms, with
// SIGALRM blocked by the program or not: it gives up at the bound, polling,
// saying that another game held the lock, and leaves SIGALRM as it found
// it. The program's alarm reaches its handler at once while the game polls,
// or stays pending where the program blocks it.
std::string afterAWaitWithoutAlarm(const std::string &path, const char *call, bool blocked)
{
    std::string wrong;
    struct sigaction own {};
    own.sa_handler = handleAlarm;
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGALRM, &own, nullptr);
    sigset_t alarm, after, pending;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &alarm, nullptr);
    highscore::testing::setWaitBound(std::chrono::milliseconds(400));
    addHighscore("Anna", 1.0, 10);
    timespec started{};
    ::clock_gettime(CLOCK_MONOTONIC, &started);
    itimerval programs{};
    programs.it_value.tv_usec = 50 * 1000;
    ::setitimer(ITIMER_REAL, &programs, nullptr);
    std::string said;
    {
        Capture err(2);
        failingAlarmCall = call;
        loadHighscores(path.c_str());
        failingAlarmCall = "";
        said = err.text();
    }
    timespec ended{};
    ::clock_gettime(CLOCK_MONOTONIC, &ended);
    const long took = millisecondsBetween(started, ended);
    if (took < 380 || took > 1600)
        wrong += " bound";
    if (said.find("another game held it too long") == std::string::npos)
        wrong += " message";
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    if (now.sa_handler != handleAlarm)
        wrong += " disposition";
    ::sigprocmask(SIG_BLOCK, nullptr, &after);
    if (sigismember(&after, SIGALRM) != (blocked ? 1 : 0))
        wrong += " mask";
    ::sigpending(&pending);
    if (alarmsHandled != (blocked ? 0 : 1) || sigismember(&pending, SIGALRM) != (blocked ? 1 : 0))
        wrong += " alarms";
    else if (!blocked && millisecondsBetween(started, alarmHandled) > 250)
        wrong +=
            " late alarm (" + std::to_string(millisecondsBetween(started, alarmHandled)) + " ms)";
    return wrong;
}

} // namespace

TEST(aWaitWhoseAlarmCannotBeSetUpPollsUntilTheBound)
{
    Scratch s;
    int held = ::open(highscore::lockFileName(s.path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    for (bool blocked : {true, false}) {
        for (const char *call : {"sigaction", "timer_create", "sigprocmask", "timer_settime"}) {
            int report[2];
            REQUIRE(::pipe(report) == 0);
            pid_t game = spawn([&] {
                std::string wrong = afterAWaitWithoutAlarm(s.path, call, blocked);
                if (::write(report[1], wrong.data(), wrong.size()) < 0)
                    ::_exit(1);
            });
            ::close(report[1]);
            // A wait that nothing ends is cut off after 3 s.
            pid_t cutOff = spawn([&] {
                ::usleep(3 * 1000 * 1000);
                ::kill(game, SIGKILL);
            });
            std::string wrong = readAll(report[0]);
            bool ok = CHECK(exitedCleanly(game));
            ::kill(cutOff, SIGKILL);
            ::waitpid(cutOff, nullptr, 0);
            ok = CHECK_EQ(wrong, std::string()) && ok;
            if (!ok)
                std::cout << "    failing: " << call << ", SIGALRM "
                          << (blocked ? "blocked" : "unblocked") << "\n";
        }
    }
    ::close(held);
}

TEST(aWaitThatBeginsAfterItsAlarmRangStillEndsAtTheBound)
{
    // The game is held up between arming its alarm and going to sleep on the
    // lock until the alarm has rung, as on a busy machine with the deadline
    // near: the next ring ends the wait at the bound, not the other game's
    // release 3 s later.
    Scratch s;
    pid_t holder = holdLock(s.path, std::chrono::seconds(3));
    REQUIRE(holder > 0);
    highscore::testing::setWaitBound(std::chrono::milliseconds(200));
    addHighscore("Anna", 1.0, 10);
    auto started = std::chrono::steady_clock::now();
    std::string said;
    {
        Capture err(2);
        lateAfterArming = true;
        loadHighscores(s.path.c_str());
        lateAfterArming = false;
        said = err.text();
    }
    auto took = std::chrono::steady_clock::now() - started;
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    clearHighscores();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    CHECK(took >= std::chrono::milliseconds(190));
    CHECK(took < std::chrono::milliseconds(1500));
    CHECK(said.find("another game held it too long") != std::string::npos);
}

namespace {

// How the child pid is within 5 s: stopped or ended (its waitpid() status),
// or -1 when it is neither, and has been killed.
int stoppedOrEnded(pid_t pid)
{
    for (int i = 0; i < 5000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG | WUNTRACED) == pid)
            return status;
        ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Whether another game could take the lock of the list at path right now.
bool lockIsFree(const std::string &path)
{
    int fd = ::open(highscore::lockFileName(path).c_str(), O_RDWR | O_CLOEXEC);
    bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

} // namespace

TEST(aStopWhileTheLockIsHeldTakesEffectAtTheRelease)
{
    // The player presses Ctrl-Z while the game holds the lock (as it reads
    // the list), taken at once or after a wait asleep in flock: the game
    // stops only once it has let the lock go, with its entry stored, so
    // another game stores its own meanwhile. A program that blocks SIGTSTP
    // itself keeps it blocked and pending, and is not stopped.
    struct Case {
        const char *what;
        bool blockedBefore;
        std::chrono::milliseconds heldFirst; // by another game, as the game starts
    };
    const Case cases[] = {
        {"the lock free", false, std::chrono::milliseconds(0)},
        {"the lock taken after a wait", false, std::chrono::milliseconds(200)},
        {"SIGTSTP blocked by the program", true, std::chrono::milliseconds(0)},
    };
    for (const Case &c : cases) {
        const bool blockedBefore = c.blockedBefore;
        Scratch s;
        writeFile(s.path, "highscores v1\n");
        struct stat list {};
        REQUIRE(::stat(s.path.c_str(), &list) == 0);
        pid_t holder = c.heldFirst.count() > 0 ? holdLock(s.path, c.heldFirst) : 0;
        REQUIRE(holder >= 0);
        int report[2];
        REQUIRE(::pipe(report) == 0);
        pid_t game = spawn([&] {
            // A process group of its own, whose parent is in another of the
            // session: the stop of an orphaned group would be discarded.
            ::setpgid(0, 0);
            sigset_t before, after, pending;
            if (blockedBefore) {
                sigset_t own;
                sigemptyset(&own);
                sigaddset(&own, SIGTSTP);
                ::sigprocmask(SIG_BLOCK, &own, nullptr);
            }
            ::sigprocmask(SIG_BLOCK, nullptr, &before);
            stopAtReadOf = list.st_ino;
            quietGame(s.path, "Anna", 1.0, 10);
            ::sigprocmask(SIG_BLOCK, nullptr, &after);
            ::sigpending(&pending);
            std::string wrong;
            for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU})
                if (sigismember(&after, stop) != sigismember(&before, stop))
                    wrong += " mask";
            if (sigismember(&pending, SIGTSTP) != (blockedBefore ? 1 : 0))
                wrong += " pending";
            if (stopAtReadOf != 0)
                wrong += " unread";
            if (::write(report[1], wrong.data(), wrong.size()) < 0)
                ::_exit(1);
        });
        ::close(report[1]);
        int status = stoppedOrEnded(game);
        bool ok = true;
        if (!blockedBefore) {
            ok = CHECK(status != -1 && WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP);
            ok = CHECK(lockIsFree(s.path)) && ok;
            ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
            highscore::testing::setWaitBound(std::chrono::seconds(1));
            addHighscore("Bert", 2.0, 10);
            RoundOutput r = round(s.path);
            highscore::testing::setWaitBound(std::chrono::seconds(10));
            ok = CHECK_EQ(r.err, std::string()) && ok;
            ::kill(game, SIGCONT);
            status = stoppedOrEnded(game);
        }
        ok = CHECK(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) && ok;
        if (status != -1 && WIFSTOPPED(status)) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
        }
        ok = CHECK_EQ(readAll(report[0]), std::string()) && ok;
        ok =
            CHECK_EQ(joined(namesOf(s.path)), std::string(blockedBefore ? "Anna" : "Anna\nBert")) &&
            ok;
        if (holder > 0)
            ::waitpid(holder, nullptr, 0);
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(aBackupAmongHundredsOfThousandsOfPlantedNamesTakesFewLooks)
{
    // 300,000 backup names are taken by links: the damaged list is still
    // kept, and the save looks at no more names than with none planted.
    Scratch s;
    const std::size_t planted = 300000;
    for (std::size_t n = 1; n <= planted; ++n)
        REQUIRE(::symlink("elsewhere", (s.path + ".bak." + std::to_string(n)).c_str()) == 0);
    const std::string damaged = "highscores v1\nnot an entry\n";
    writeFile(s.path, damaged);
    addHighscore("Anna", 1.0, 10);
    namesLookedAt = 0;
    RoundOutput r = round(s.path);
    const unsigned long looks = namesLookedAt;
    CHECK(looks < 200);
    std::size_t at = r.err.find(" kept as ");
    REQUIRE(at != std::string::npos);
    std::string backup = r.err.substr(at + 9, r.err.find('\n', at) - at - 9);
    CHECK_EQ(readFile(backup), damaged);
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
    if (looks >= 200)
        std::cout << "    looked at " << looks << " names\n";
}

TEST(aSharesFolderOfManyFilesIsReadOnlyUpToABoundUnderTheLock)
{
    // On a share the game reads the list's folder under the lock, so that
    // the client looks again at what it holds. Of a folder that others
    // filled with 20,000 names, and no list yet to stop at, it reads no
    // more than a bound, however many there are.
    Scratch s;
    const std::size_t planted = 20000;
    for (std::size_t n = 1; n <= planted; ++n)
        REQUIRE(::symlink("elsewhere", (s.dir / ("planted." + std::to_string(n))).c_str()) == 0);
    addHighscore("Anna", 1.0, 10);
    foldersOfAShare = true;
    entriesRead = 0;
    RoundOutput r = round(s.path);
    foldersOfAShare = false;
    const unsigned long entries = entriesRead;
    CHECK(entries > 0);
    CHECK(entries < planted / 4);
    CHECK_EQ(r.err, std::string());
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
    if (entries >= planted / 4)
        std::cout << "    read " << entries << " entries of the folder\n";
}

CHECK_MAIN
