// Tests of the Highscore component on a folder that several machines share.
// Two clients of one share are two FUSE views of one folder that pass locks
// on to it, as a network file system with a lock service does
// (bindfs --enable-lock-forwarding); games on both views at once must keep
// every entry, and a reader watching the folder behind a view (a view makes
// no nameless files) gets no hold of a lock file being made. Given two
// folders (--views A B, as the GlusterFS test does), it checks only how a game waits on a share
// whose client ends a lock request at a signal. (What happens when the lock file is replaced is
// tested on a local folder: bindfs finds files by name, so fstat() of an open file there describes
// whatever file has its name by then, and no client can tell which file it opened.) Where FUSE or
// bindfs is missing, or a view cannot be mounted, the program says so in one line and exits with
// the status that CTest counts as skipped.

#include "highscore/support.h"
#include "highscore/testing.h"
#include "skip.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// The files in a view's folder behind the view, once the view has let go of
// what it hid: a FUSE file system that is asked to replace a file that is
// still open renames that file to a ".fuse_hidden" name and removes it only
// when its last descriptor is released, which the kernel tells it after the
// close has returned. Waits at most 2 s for that.
std::string settledFilesIn(const std::string &dir)
{
    std::string names = filesIn(dir);
    for (int i = 0; i < 200 && names.find(".fuse_hidden") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = filesIn(dir);
    }
    return names;
}

// Runs a program found on PATH with its output sent to /dev/null; true when
// it exits with status 0.
bool run(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    bool started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Unmounts a view, waiting a little for a busy one, and lazily at last.
void unmount(const std::string &view)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (run({"fusermount", "-u", "-q", view}))
            return;
        ::usleep(100 * 1000);
    }
    run({"fusermount", "-u", "-z", "-q", view});
}

// A folder and two views of it that forward locks, mounted while a Share
// lives. The views are unmounted when it goes, and also when this program
// dies without unwinding (a failed check that crashes, CTest's timeout): a
// watcher process unmounts them once this one is gone. The watcher is this
// program's grandchild, handed to init, because CTest ends a test that runs
// out of time together with every process descended from it.
class Share {
  public:
    Share()
    {
        fs::create_directory(back);
        for (const std::string &view : views)
            fs::create_directory(view);
        int gone[2];
        if (::pipe2(gone, O_CLOEXEC) != 0) // the views must not hold it open
            return;
        std::fflush(nullptr);
        watcher_ = ::fork();
        if (watcher_ == 0) {
            ::setsid();
            if (::fork() != 0)
                ::_exit(0);
            ::close(gone[1]);
            char byte;
            while (::read(gone[0], &byte, 1) < 0 && errno == EINTR) {
            }
            for (const std::string &view : views)
                run({"fusermount", "-u", "-z", "-q", view}); // fails where none is mounted
            std::error_code ignored;
            fs::remove_all(root.path, ignored);
            ::_exit(0);
        }
        ::close(gone[0]);
        alive_ = gone[1];
        if (watcher_ > 0)
            ::waitpid(watcher_, nullptr, 0); // its child goes on as the watcher
    }
    ~Share()
    {
        for (const std::string &view : mounted_)
            unmount(view);
        if (alive_ >= 0)
            ::close(alive_);
    }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

    // Mounts both views, with bindfs's further options; false with *why when
    // that cannot be done here.
    bool mount(std::string *why, const std::vector<std::string> &options = {})
    {
        if (!fs::exists("/dev/fuse")) {
            *why = "/dev/fuse is missing";
            return false;
        }
        if (!run({"bindfs", "--version"})) {
            *why = "bindfs is not installed";
            return false;
        }
        if (watcher_ <= 0) {
            *why = "no watcher process for the views";
            return false;
        }
        for (const std::string &view : views) {
            std::vector<std::string> command = {"bindfs", "--enable-lock-forwarding",
                                                "--multithreaded"};
            command.insert(command.end(), options.begin(), options.end());
            command.insert(command.end(), {back, view});
            if (!run(command)) {
                *why = "bindfs --enable-lock-forwarding cannot mount a view here (may this "
                       "user mount FUSE file systems?)";
                return false;
            }
            mounted_.push_back(view);
        }
        return true;
    }

    TempDir root;
    std::string back = root / "back";
    std::vector<std::string> views = {root / "a", root / "b"};

  private:
    pid_t watcher_ = -1; // the watcher's parent, gone once it started; -1 when it failed
    int alive_ = -1;
    std::vector<std::string> mounted_;
};

// Why the views cannot be mounted here; empty when they can.
std::string whyNoShare()
{
    Share share;
    std::string why;
    return share.mount(&why) ? std::string() : why;
}

// Plays games at once, game i on the list in views[i % 2], each with
// standard error sent to said; true when every one exited cleanly.
bool playOnBothViews(const Share &share, int games, const std::string &said)
{
    return playTogether(games, [&](int i) {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        quietGame(share.views[static_cast<std::size_t>(i % 2)] + "/highscores.txt",
                  "game " + std::to_string(i), 1.0 + i * 0.01, 50);
    });
}

// Checks that the list in the shared folder holds game 0 ... games - 1.
void checkAllKept(const Share &share, int games)
{
    std::vector<std::string> names = namesOf(share.back + "/highscores.txt");
    CHECK_EQ(names.size(), static_cast<std::size_t>(games));
    int missing = 0;
    for (int i = 0; i < games; ++i)
        missing += contains(names, "game " + std::to_string(i)) ? 0 : 1;
    CHECK_EQ(missing, 0);
}

} // namespace

TEST(gamesOnTwoClientsAtOnceKeepAllEntries)
{
    // Fewer games than the list keeps, so every entry must be there; a lock
    // that each client keeps to itself loses about half of them.
    for (int run = 0; run < 5; ++run) {
        clearHighscores();
        Share share;
        std::string why;
        REQUIRE(share.mount(&why));
        TempDir scratch;
        std::string said = scratch / "stderr";
        const int games = crowdOf(60);
        CHECK(playOnBothViews(share, games, said));
        checkAllKept(share, games);
        CHECK_EQ(readFile(said), std::string());
    }
}

namespace {

// Becomes the user uid with the groups given (the first its own) in a
// forked child; false if that fails.
bool become(uid_t uid, const std::vector<gid_t> &groups)
{
    return ::setgroups(groups.size(), groups.data()) == 0 &&
           ::setresgid(groups[0], groups[0], groups[0]) == 0 && ::setresuid(uid, uid, uid) == 0;
}

} // namespace

TEST(aReaderWatchingTheFolderGetsNoHoldOfALockFileBeingMade)
{
    // The folder gives Bert read and write on every new file by its default
    // ACL; he may only read Anna's list, and watches the folder behind the
    // view for new files, opening each at once to hold its lock. The view
    // makes no nameless files, yet her lock file is never open to him, not
    // even while it is made: both of her games store.
    if (::geteuid() != 0) {
        std::cout << "    skipped: acting as other users needs root\n";
        return;
    }
    clearHighscores();
    Share share;
    std::string why;
    REQUIRE(share.mount(&why));
    constexpr uid_t anna = 4101, bert = 4102;
    constexpr gid_t games = 4200;
    ::chmod(share.root.path.c_str(), 0711);
    REQUIRE(::chown(share.back.c_str(), anna, games) == 0 &&
            ::chmod(share.back.c_str(), 0775) == 0);
    const std::string list = share.back + "/highscores.txt";
    writeFile(list, "highscores v1\n");
    REQUIRE(::chown(list.c_str(), anna, games) == 0 && ::chmod(list.c_str(), 0664) == 0);
    if (!run({"setfacl", "-d", "-m", "u:4102:rw", share.back})) {
        std::cout << "    skipped: setfacl is missing or ACLs are not supported\n";
        return;
    }
    int ready[2], opened[2];
    REQUIRE(::pipe(ready) == 0 && ::pipe(opened) == 0);
    pid_t watcher = spawn([&] {
        int watch = become(bert, {bert}) ? ::inotify_init1(IN_CLOEXEC) : -1;
        if (watch < 0 || ::inotify_add_watch(watch, share.back.c_str(), IN_CREATE) < 0 ||
            ::write(ready[1], "r", 1) != 1)
            ::_exit(3);
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
            for (char *at = events; at < events + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                // The list and its new copies are his to read; a lock file is not.
                const std::string name = event->name;
                int fd = ::open((share.back + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && name.find(".lck") != std::string::npos &&
                    ::write(opened[1], (name + "\n").data(), name.size() + 1) > 0)
                    ::flock(fd, LOCK_EX | LOCK_NB); // and kept until the end
            }
        }
    });
    char byte = 0;
    REQUIRE(::read(ready[0], &byte, 1) == 1);
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    TempDir scratch;
    const std::string said = scratch / "stderr";
    for (const char *name : {"Anna", "Anna again"}) {
        CHECK(exitedCleanly(spawn([&] {
            int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            ::dup2(err, 2);
            if (become(anna, {anna, games}))
                quietGame(share.views[0] + "/highscores.txt", name, 1.0, 10);
        })));
    }
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    ::kill(watcher, SIGKILL);
    ::waitpid(watcher, nullptr, 0);
    ::close(opened[1]);
    const std::string opens = readAll(opened[0]);
    CHECK_EQ(opens, std::string());
    CHECK_EQ(readFile(said), std::string());
    std::vector<std::string> names = namesOf(list);
    CHECK(contains(names, "Anna") && contains(names, "Anna again"));
    for (int fd : {ready[0], ready[1]})
        ::close(fd);
}

namespace {

// Plays a game on the list at path as the user uid with groups, with an
// entry for name; what it said on standard error.
std::string playAs(uid_t uid, const std::vector<gid_t> &groups, const std::string &path,
                   const std::string &name)
{
    TempDir scratch;
    const std::string said = scratch / "stderr";
    bool clean = exitedCleanly(spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, 2);
        if (become(uid, groups))
            quietGame(path, name, 1.0, 10);
    }));
    return clean ? readFile(said) : "the game did not end cleanly\n";
}

} // namespace

TEST(aCoWriterWhoWouldShutTheOwnerOutOfAViewWithoutAclsStoresNothing)
{
    // The view keeps no ACL. Bert may write Anna's list by its group, which
    // Anna is not in, so that a list of his would shut her out: his game
    // leaves it as it is, whether or not her lock file is there, and says
    // why and what to do. A list open to all needs no ACL: his game stores.
    if (::geteuid() != 0) {
        std::cout << "    skipped: acting as other users needs root\n";
        return;
    }
    constexpr uid_t anna = 4101, bert = 4102;
    constexpr gid_t games = 4200;
    struct Case {
        const char *what;
        gid_t group;
        mode_t mode;
        bool lockFile; // Anna's, of the list's group and mode less others'
        bool stored;
    };
    const Case cases[] = {
        {"by its group, no lock file yet", games, 0664, false, false},
        {"by its group, through her lock file", games, 0664, true, false},
        {"open to all", anna, 0666, false, true},
    };
    for (const Case &c : cases) {
        clearHighscores();
        Share share;
        std::string why;
        REQUIRE(share.mount(&why, {"--xattr-none"}));
        ::chmod(share.root.path.c_str(), 0711);
        ::chmod(share.back.c_str(), 0777);
        const std::string list = share.back + "/highscores.txt",
                          view = share.views[0] + "/highscores.txt";
        writeFile(list, "highscores v1\n");
        REQUIRE(::chown(list.c_str(), anna, c.group) == 0 && ::chmod(list.c_str(), c.mode) == 0);
        if (c.lockFile) {
            const std::string lock = list + ".lck";
            writeFile(lock, "");
            REQUIRE(::chown(lock.c_str(), anna, c.group) == 0 &&
                    ::chmod(lock.c_str(), c.mode & 0660) == 0);
        }
        const std::string before = readFile(list);
        std::string his = playAs(bert, {bert, games}, view, "Bert");
        struct stat st {};
        ::stat(list.c_str(), &st);
        bool ok = true;
        if (c.stored) {
            ok = CHECK_EQ(his, std::string()) && ok;
            ok = CHECK_EQ(playAs(anna, {anna}, view, "Anna again"), std::string()) && ok;
            ok = CHECK(contains(namesOf(list), "Anna again")) && ok;
        } else {
            ok = CHECK(his.find("would shut uid 4101 out of it, as this file system keeps no "
                                "ACL; ask uid 4101 to give the list a group") !=
                       std::string::npos) &&
                 ok;
            ok = CHECK(his.find("your entry is not stored\n") != std::string::npos) && ok;
            ok = CHECK(readFile(list) == before) && ok;
            ok = CHECK_EQ(st.st_uid, anna) && ok;
            ok = CHECK_EQ(settledFilesIn(share.back),
                          c.lockFile ? listAndLockFile : std::string("highscores.txt")) &&
                 ok;
        }
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << his;
    }
}

namespace {

// Plays one game of name on the list at path in a process of its own, with
// standard error appended to said; true when it exited cleanly.
bool playOne(const std::string &path, const std::string &name, const std::string &said)
{
    return exitedCleanly(spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        quietGame(path, name, 1.0, 10);
    }));
}

// Puts bytes at list in one rename, behind the views: what a client whose
// caches still hold a replaced list shows its games.
void putBack(const std::string &list, const std::string &bytes)
{
    writeFile(list + ".put", bytes);
    fs::rename(list + ".put", list);
}

// A share whose views show the list as it was before the last save, with
// *older the list then and *newer the list that the last save left: games
// "first" and "second" have played through the first view.
struct Behind {
    Share share;
    TempDir scratch;
    std::string said = scratch / "stderr";
    std::string list = share.back + "/highscores.txt";
    std::string older;
    std::string newer;

    void setUp()
    {
        clearHighscores();
        std::string why;
        REQUIRE(share.mount(&why));
        CHECK(playOne(share.views[0] + "/highscores.txt", "first", said));
        older = readFile(list);
        CHECK(playOne(share.views[0] + "/highscores.txt", "second", said));
        newer = readFile(list);
        putBack(list, older);
    }
};

} // namespace

TEST(aListOlderThanTheLastSaveIsReadAgainUntilTheNewOneShows)
{
    // Merged into the older list, the entry of "second" would be lost.
    Behind behind;
    behind.setUp();
    pid_t caughtUp = spawn([&] {
        ::usleep(300 * 1000);
        putBack(behind.list, behind.newer);
    });
    CHECK(playOne(behind.share.views[1] + "/highscores.txt", "third", behind.said));
    CHECK(exitedCleanly(caughtUp));
    std::vector<std::string> names = namesOf(behind.list);
    CHECK(contains(names, "first") && contains(names, "second") && contains(names, "third"));
    CHECK_EQ(readFile(behind.said), std::string());
}

TEST(aListThatStaysOlderThanTheLastSaveIsLeftAloneWithinTheBoundAndTakenAfter)
{
    // Within a bound shorter than the window: not stored, and said so.
    Behind behind;
    behind.setUp();
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    CHECK(playOne(behind.share.views[1] + "/highscores.txt", "third", behind.said));
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK_EQ(readFile(behind.list), behind.older);
    std::string said = readFile(behind.said);
    CHECK(said.find("as it was before the last game stored in it") != std::string::npos);
    CHECK(said.find("your entry is not stored\n") != std::string::npos);
    // A list that stays so for longer than any cache keeps one was put there
    // by a program that marks nothing: the game goes by it.
    fs::remove(behind.said);
    CHECK(playOne(behind.share.views[1] + "/highscores.txt", "fourth", behind.said));
    std::vector<std::string> names = namesOf(behind.list);
    CHECK(contains(names, "first") && contains(names, "fourth"));
    CHECK_EQ(readFile(behind.said), std::string());
}

namespace {

// The pid of the bindfs daemon that serves view; -1 when none is found.
pid_t daemonOf(const std::string &view)
{
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmdline = readFile(entry.path() / "cmdline");
        if (readFile(entry.path() / "comm") == "bindfs\n" &&
            cmdline.find(std::string(1, '\0') + view + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

// Whether the process pid has a file open whose path ends in name.
bool holdsOpen(pid_t pid, const std::string &name)
{
    std::error_code failed;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator fd(fds, failed), end; !failed && fd != end; fd.increment(failed)) {
        const std::string target = fs::read_symlink(fd->path(), failed).string();
        if (!failed && target.size() >= name.size() &&
            target.compare(target.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(aGameWhoseShareStopsAnsweringTellsItsPlayerPastItsBound)
{
    // A stopped daemon answers no request: the game, polling for a lock held
    // through the other view, sleeps in its next one past any signal.
    clearHighscores();
    Share share;
    std::string why;
    REQUIRE(share.mount(&why));
    pid_t daemon = daemonOf(share.views[1]);
    REQUIRE(daemon > 0);
    int held = ::open((share.views[0] + "/highscores.txt.lck").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    pid_t holder = spawn([&] { ::pause(); });
    ::close(held);
    TempDir scratch;
    std::string said = scratch / "stderr";
    highscore::testing::setWaitBound(std::chrono::milliseconds(500));
    pid_t game = spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        quietGame(share.views[1] + "/highscores.txt", "Anna", 1.0, 10);
    });
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    // Stopped once the game waits for the lock, with its lock file open.
    for (int tries = 0; tries < 250 && !holdsOpen(game, "highscores.txt.lck"); ++tries)
        ::usleep(20 * 1000);
    ::kill(daemon, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    const std::string line = "highscores: " + share.views[1] +
                             "/highscores.txt: the share has not answered for 2 s; this game "
                             "waits for it, and your entry is stored only if it answers\n";
    while (readFile(said).find(line) == std::string::npos &&
           std::chrono::steady_clock::now() - stopped < std::chrono::seconds(6))
        ::usleep(20 * 1000);
    const auto told = std::chrono::steady_clock::now() - stopped;
    ::kill(daemon, SIGCONT);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    CHECK(exitedCleanly(game));
    CHECK(readFile(said).find(line) != std::string::npos);
    CHECK(told < std::chrono::seconds(4));
}

namespace {

// How a game waits for a lock held through another client.
enum class Waits { polling, inFlock };

// The share of the samples of pid's wchan, taken every few milliseconds for
// a while, that find it asleep in a request to the FUSE daemon (a lock
// request, where it waits in flock), of those that find it asleep either
// there or in a pause between tries. Samples of anything else (the game's
// start, its message, its end) do not count, so that a busy machine, which
// stretches those, cannot make a game that sleeps in flock look like one
// that polls; -1 where too few samples found it in either.
double shareInARequest(pid_t pid)
{
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    int inRequest = 0;
    int inPause = 0;
    for (int i = 0; i < 150; ++i) {
        const std::string at = readFile(wchan);
        if (at.find("request_wait_answer") != std::string::npos)
            ++inRequest;
        else if (at.find("nanosleep") != std::string::npos)
            ++inPause;
        ::usleep(3000);
    }
    const int asleep = inRequest + inPause;
    return asleep < 20 ? -1 : static_cast<double>(inRequest) / asleep;
}

// A game on the client of the folder second waits for the lock that a
// process holds through the client of the folder first, with a bound of
// 0.5 s: it gives up in time, blaming the game that holds it, and waits as
// it should there.
void checkGivesUpInTime(const std::string &first, const std::string &second, Waits waits)
{
    clearHighscores();
    int held = ::open((first + "/highscores.txt.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    pid_t holder = spawn([&] { ::pause(); }); // keeps the lock until killed
    ::close(held);
    highscore::testing::setWaitBound(std::chrono::milliseconds(500));
    TempDir scratch;
    std::string said = scratch / "stderr";
    auto started = std::chrono::steady_clock::now();
    pid_t game = spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(err, 2);
        quietGame(second + "/highscores.txt", "Anna", 1.0, 10);
    });
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    double inRequest = shareInARequest(game);
    // Let go of the lock after 4 s at the latest, so that a game that did
    // not give up ends too.
    pid_t release = spawn([&] {
        ::usleep(4 * 1000 * 1000);
        ::kill(holder, SIGKILL);
    });
    CHECK(exitedCleanly(game));
    auto took = std::chrono::steady_clock::now() - started;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::kill(release, SIGKILL);
    ::waitpid(release, nullptr, 0);
    CHECK(took < std::chrono::milliseconds(1500));
    CHECK(readFile(said).find("another game held it too long") != std::string::npos);
    bool asExpected =
        inRequest >= 0 && (waits == Waits::inFlock ? inRequest > 0.9 : inRequest < 0.5);
    if (!CHECK(asExpected))
        std::cout << "    asleep in a lock request in " << inRequest * 100 << "% of the samples\n";
}

// The two clients' folders of a share that a test of another file system
// gives on the command line (--views A B); none otherwise.
std::vector<std::string> givenViews;

} // namespace

TEST(anotherUsersFileAtTheTemporaryNameStopsNoSaveOnAView)
{
    // A FUSE view makes no file without a name, so the temporary file is
    // made at its name. Another user's file holds the player's name: the
    // game takes another one, stores its entry and leaves that file, and
    // nothing else, beside the list.
    Share share;
    std::string why;
    REQUIRE(share.mount(&why));
    const std::string list = share.back + "/highscores.txt";
    writeFile(list, "highscores v1\n");
    const std::string planted = list + ".tmp." + std::to_string(::geteuid());
    writeFile(planted, "someone's file");
    REQUIRE(::chown(planted.c_str(), 4102, 4102) == 0);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r = round(share.views[0] + "/highscores.txt");
    CHECK_EQ(r.err, std::string());
    CHECK_EQ(joined(namesOf(list)), std::string("Anna"));
    CHECK_EQ(readFile(planted), std::string("someone's file"));
    CHECK_EQ(settledFilesIn(share.back),
             std::string(listAndLockFile) + "\nhighscores.txt.tmp." + std::to_string(::geteuid()));
}

TEST(aGameOnOneClientGivesUpInTimeWhileAnotherHoldsTheLock)
{
    // A FUSE daemon that does not honour interrupts (as bindfs does not) lets
    // no signal end a blocking lock request: a game that waited in one would
    // wait until the lock is let go, however long after its bound. So the
    // game polls there.
    Share share;
    std::string why;
    REQUIRE(share.mount(&why));
    checkGivesUpInTime(share.views[0], share.views[1], Waits::polling);
}

TEST(aGameOnAGlusterFsClientSleepsInFlockUntilItsBound)
{
    // GlusterFS's client ends a lock request at a signal, so a game there
    // sleeps in flock as on a local folder, and the deadline's alarm ends it.
    // Run by the GlusterFS test, which gives its two mounts.
    if (givenViews.size() != 2)
        return;
    checkGivesUpInTime(givenViews[0], givenViews[1], Waits::inFlock);
}

TEST(rootsRewriteOfAnotherUsersListOnAViewWithoutAclsKeepsItsOwnerAndMode)
{
    // The views have no extended attributes, so no ACLs (bindfs
    // --xattr-none). Root's game rewrites Anna's list of mode 0644 there:
    // it stays hers with that mode, as it has no ACL to be given.
    if (::geteuid() != 0) {
        std::cout << "    skipped: only root can give the list another owner\n";
        return;
    }
    clearHighscores();
    Share share;
    std::string why;
    REQUIRE(share.mount(&why, {"--xattr-none"}));
    const std::string list = share.back + "/highscores.txt";
    writeFile(list, "highscores v1\n");
    REQUIRE(::chown(list.c_str(), 4101, 4101) == 0 && ::chmod(list.c_str(), 0644) == 0);
    TempDir scratch;
    const std::string said = scratch / "stderr";
    CHECK(exitedCleanly(spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        quietGame(share.views[0] + "/highscores.txt", "Root", 1.0, 10);
    })));
    struct stat st {};
    REQUIRE(::stat(list.c_str(), &st) == 0);
    CHECK_EQ(st.st_mode & 07777, mode_t{0644});
    CHECK_EQ(st.st_uid, uid_t{4101});
    CHECK_EQ(joined(namesOf(list)), std::string("Root"));
    if (!CHECK_EQ(readFile(said), std::string()))
        std::cout << "    said: " << readFile(said);
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--views") {
        givenViews = {argv[2], argv[3]};
        char name[] = "aGameOnAGlusterFsClientSleepsInFlockUntilItsBound";
        char *only[] = {argv[0], name, nullptr};
        return check::runAll(2, only);
    }
    std::string why = whyNoShare();
    if (!why.empty())
        return skipTest("highscore_share_test: skipped: " + why);
    return check::runAll(argc, argv);
}
