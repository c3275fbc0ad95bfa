// Tests of the Highscore component among other games and hostile
// surroundings: games finishing at once, a game stopped or stalled while
// others wait, files beside the list removed, replaced or planted as links,
// and the largest file a game can make. Every game is a forked process.

#include "highscore/lock.h"
#include "highscore/support.h"
#include "highscore/testing.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether another game could take the lock of the list at path right now:
// a lock on the lock file through an open file of its own.
bool lockIsFree(const std::string &path)
{
    int fd = ::open((path + ".lck").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Plays games on the list at path, game i starting i * stagger after the
// first, while vandal runs in a process of its own, and checks that every
// game's entry is in the list afterwards.
template <typename Vandal>
void checkNoEntryLostDespite(const std::string &path, int games, useconds_t stagger, Vandal vandal)
{
    pid_t vandalism = spawn(vandal);
    CHECK(playTogether(games, [&](int i) {
        ::usleep(static_cast<useconds_t>(i) * stagger);
        quietGame(path, "game " + std::to_string(i), 1.0 + i * 0.01, 50);
    }));
    ::kill(vandalism, SIGKILL);
    ::waitpid(vandalism, nullptr, 0);
    std::vector<std::string> names = namesOf(path);
    CHECK_EQ(names.size(), static_cast<std::size_t>(games));
    for (int i = 0; i < games; ++i)
        CHECK(contains(names, "game " + std::to_string(i)));
}

} // namespace

TEST(gamesFinishingTogetherKeepAllEntries)
{
    Scratch s;
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(1, "100.000000", 3, "2020-01-01T00:00:00.000000Z", "stored"));
    constexpr int games = 16;
    CHECK(playTogether(games, [&](int i) {
        std::string name = "game " + std::to_string(i);
        if (i % 4 != 3) {
            quietGame(s.path, name, 1.0 + i * 0.01, 50);
            return;
        }
        // A few save without loading first.
        addHighscore(name.c_str(), 1.0 + i * 0.01, 50);
        saveHighscores(s.path.c_str());
        clearHighscores();
    }));
    std::vector<std::string> names = namesOf(s.path);
    CHECK_EQ(names.size(), std::size_t{games + 1});
    for (int i = 0; i < games; ++i)
        CHECK(contains(names, "game " + std::to_string(i)));
    CHECK(contains(names, "stored"));
    CHECK_EQ(filesIn(s.dir.path), listAndLockFile); // no temporary file left
}

TEST(lockIsHeldOnlyInsideEachCall)
{
    // Between the calls another game can always take the lock, and nothing is
    // left beside the list but its lock file: no temporary file.
    Scratch s;
    addHighscore("Anna", 1.0, 10);
    loadHighscores(s.path.c_str());
    CHECK(lockIsFree(s.path));
    {
        Capture out(1);
        showHighscores();
    }
    CHECK(lockIsFree(s.path));
    addHighscore("Bert", 1.0, 20);
    saveHighscores(s.path.c_str());
    CHECK(lockIsFree(s.path));
    clearHighscores();
    std::vector<std::string> expected = {"Bert", "Anna"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
    CHECK_EQ(filesIn(s.dir.path), listAndLockFile);
}

TEST(removingFilesBesideTheListDoesNotBreakTheLock)
{
    // While the games run, someone keeps removing and re-creating the lock
    // file of earlier versions and a temporary file of the old fixed name.
    Scratch s;
    checkNoEntryLostDespite(s.path, crowdOf(48), 0, [&] {
        for (;;) {
            for (const char *name : {"highscores.txt.lock", "highscores.txt.tmp"}) {
                std::string victim = s.dir / name;
                ::unlink(victim.c_str());
                ::close(::open(victim.c_str(), O_WRONLY | O_CREAT, 0666));
            }
        }
    });
}

TEST(replacingTheLockFileWhileGamesWaitLosesNoEntry)
{
    // Someone keeps taking the lock and, while games wait for it, removes
    // the lock file or renames another file over it: a game that gets the
    // lock on the old file later must not count it, as a game that opened
    // the new one may be inside already.
    Scratch s;
    const std::string lock = s.path + ".lck";
    const std::string other = s.dir / "replacement";
    // The games come one after another, so that some open the new file while
    // others still wait on the old one.
    checkNoEntryLostDespite(s.path, crowdOf(64), 500, [&] {
        for (unsigned n = 0;; ++n) {
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ::flock(fd, LOCK_EX);
            ::usleep(300); // games come to wait on this file
            if (n % 2 == 0) {
                ::unlink(lock.c_str());
            } else {
                ::close(::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                ::rename(other.c_str(), lock.c_str());
            }
            ::close(fd);
            ::usleep(300);
        }
    });
}

TEST(aGameRemovesWhatItsKilledSaveLeftAndNothingElse)
{
    // Temporary files are only made under the lock, under a name of the
    // player's own, so the one a game finds while it holds the lock is from
    // a save that was killed: it goes, also in a round that writes nothing.
    // Files of other names stay, whoever made them.
    const std::string uid = std::to_string(::geteuid());
    const std::vector<std::string> others = {"highscores.txt.tmp",
                                             "highscores.txt.tmp.1.2.3",
                                             "highscores.txt.tmp." + uid + ".1",
                                             "highscores.txt.tmp.0" + uid,
                                             "highscores.txt.tmp." + uid + "~",
                                             "highscores.txt.tmp.4242",
                                             "other.txt.tmp." + uid,
                                             "highscores.txt.bak." + uid};
    for (bool writes : {true, false}) {
        Scratch s;
        const std::string leftover = s.path + ".tmp." + uid;
        writeFile(s.path, std::string("highscores v1\n"));
        writeFile(leftover, "left by a killed save");
        for (const std::string &name : others)
            writeFile(s.dir / name, "someone's file");
        if (writes)
            addHighscore("Anna", 1.0, 10);
        bool ok = CHECK_EQ(round(s.path).err, std::string());
        ok = CHECK(!fs::exists(leftover)) && ok;
        for (const std::string &name : others)
            if (!CHECK_EQ(readFile(s.dir / name), std::string("someone's file")))
                ok = false, std::cout << "    removed: " << name << "\n";
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string(writes ? "Anna" : "")) && ok;
        if (!ok)
            std::cout << "    the round writes: " << writes << "\n";
    }
}

TEST(aKilledSavesFileIsFoundWhateverElseTheFolderHolds)
{
    // Thousands of other files, a thousand of them named like temporary
    // files of other players or of older versions: the one a killed save of
    // this player left still goes in the next round, and nothing else does.
    Scratch s;
    const std::string uid = std::to_string(::geteuid());
    for (int i = 0; i < 5000; ++i)
        writeFile(s.dir / ("other." + std::to_string(i)), "");
    for (int i = 0; i < 1000; ++i)
        writeFile(s.dir / ("highscores.txt.tmp." + std::to_string(100000 + i) + ".1.1"), "");
    for (int game = 0; game < 3; ++game) {
        writeFile(s.path + ".tmp." + uid, "left by a killed save");
        addHighscore(("game " + std::to_string(game)).c_str(), 1.0, 10);
        CHECK_EQ(round(s.path).err, std::string());
        CHECK(!fs::exists(s.path + ".tmp." + uid));
    }
    CHECK_EQ(countLines(filesIn(s.dir.path) + "\n"), std::size_t{6000 + 2});
    CHECK_EQ(namesOf(s.path).size(), std::size_t{3});
}

TEST(plantedLinksBesideTheListAreNeverFollowed)
{
    // A link at the name of the first backup points outside: it is passed
    // over, and the damaged list is kept in the next backup.
    Scratch s;
    fs::create_directory(s.dir / "outside");
    writeFile(s.dir / "outside/precious", "precious");
    fs::create_symlink("outside/precious", s.dir / "highscores.txt.bak.1");
    std::string corrupt = "highscores v1\nnot an entry\n";
    writeFile(s.path, corrupt);
    addHighscore("Anna", 1.0, 10);
    RoundOutput r = round(s.path);
    CHECK(r.err.find("highscores.txt.bak.2") != std::string::npos);
    CHECK(readFile(s.dir / "highscores.txt.bak.2") == corrupt);
    CHECK_EQ(readFile(s.dir / "outside/precious"), std::string("precious"));
    CHECK(fs::is_symlink(s.dir / "highscores.txt.bak.1"));
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
}

TEST(aLinkAtTheLockFilesNameIsNeitherFollowedNorWaitedFor)
{
    // Whether its target exists or not, the game says at once that it cannot
    // lock the list, locks and creates nothing through the link, and leaves
    // the list and the target as they are.
    for (bool targetExists : {true, false}) {
        Scratch s;
        fs::create_directory(s.dir / "outside");
        if (targetExists)
            writeFile(s.dir / "outside/target", "");
        const std::string lock = highscore::lockFileName(s.path);
        fs::create_symlink("outside/target", lock);
        writeFile(s.path, "highscores v1\n");
        addHighscore("Anna", 1.0, 10);
        auto started = std::chrono::steady_clock::now();
        RoundOutput r = round(s.path);
        auto took = std::chrono::steady_clock::now() - started;
        bool ok = CHECK(r.err.find(lock + ": it is a symbolic link") != std::string::npos);
        ok = CHECK(r.err.find("your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK(took < std::chrono::seconds(2)) && ok;
        ok = CHECK(fs::is_symlink(lock)) && ok;
        ok = CHECK_EQ(fs::exists(s.dir / "outside/target"), targetExists) && ok;
        ok = CHECK_EQ(readFile(s.path), std::string("highscores v1\n")) && ok;
        if (!ok)
            std::cout << "    target exists: " << targetExists << "\n    said: " << r.err;
    }
}

TEST(aFileOfThePlayersAtTheLockFilesNameKeepsItsMode)
{
    // Someone who may write the folder moves one of the player's files to
    // the lock file's name, or links an empty one there. The game locks on
    // it as on any file, but never opens it to those the list is open to.
    struct Case {
        const char *what;
        const char *bytes;
        bool link; // a second name of the file, else the file moved there
    };
    for (const Case &c :
         {Case{"moved there", "private notes\n", false}, Case{"linked there, empty", "", true}}) {
        Scratch s;
        const std::string lock = highscore::lockFileName(s.path);
        const std::string notes = s.dir / "notes";
        writeFile(notes, c.bytes);
        ::chmod(notes.c_str(), 0600);
        if (c.link)
            fs::create_hard_link(notes, lock);
        else
            fs::rename(notes, lock);
        writeFile(s.path, "highscores v1\n");
        ::chmod(s.path.c_str(), 0664); // a lock file made for it would be 0660
        addHighscore("Anna", 1.0, 10);
        round(s.path);
        struct stat st {};
        ::stat(lock.c_str(), &st);
        bool ok = CHECK_EQ(st.st_mode & 07777, mode_t{0600});
        ok = CHECK_EQ(readFile(lock), std::string(c.bytes)) && ok;
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(aStoppedGameHoldsUpNoOther)
{
    // One game stops for good right after it showed the table, before its
    // save; another finishes meanwhile, at once, and both entries are kept.
    Scratch s;
    int loaded[2];
    REQUIRE(::pipe(loaded) == 0);
    pid_t stopped = spawn([&] {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        addHighscore("stopped", 1.0, 10);
        loadHighscores(s.path.c_str());
        showHighscores();
        if (::write(loaded[1], "x", 1) != 1)
            ::_exit(1);
        ::pause();
    });
    ::close(loaded[1]);
    char byte;
    REQUIRE(::read(loaded[0], &byte, 1) == 1);
    ::close(loaded[0]);
    auto started = std::chrono::steady_clock::now();
    REQUIRE(exitedCleanly(spawn([&] { quietGame(s.path, "other", 1.0, 20); })));
    auto took = std::chrono::steady_clock::now() - started;
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, nullptr, 0);
    CHECK(took < std::chrono::seconds(2));
    std::vector<std::string> expected = {"other", "stopped"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(allWaitsOfAGameShareOneBound)
{
    // Another game holds the lock throughout: this one gives up after one
    // bound in all (shortened to a second here), says plainly that its entry
    // is not stored, and does not show it as kept. The list, missing or
    // there, stays as it was, so the blame goes to the one game.
    for (bool listExists : {false, true}) {
        Scratch s;
        const std::string list =
            "highscores v1\n" +
            entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
        if (listExists)
            writeFile(s.path, list);
        highscore::testing::setWaitBound(std::chrono::seconds(1));
        int held = ::open((s.path + ".lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
        int out[2], err[2];
        REQUIRE(::pipe(out) == 0 && ::pipe(err) == 0);
        auto started = std::chrono::steady_clock::now();
        pid_t game = spawn([&] {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            addHighscore("Anna", 1.0, 10);
            loadHighscores(s.path.c_str());
            showHighscores();
            saveHighscores(s.path.c_str());
            clearHighscores();
        });
        highscore::testing::setWaitBound(std::chrono::seconds(10));
        ::close(out[1]);
        ::close(err[1]);
        std::string shown = readAll(out[0]);
        std::string said = readAll(err[0]);
        bool ok = CHECK(exitedCleanly(game));
        auto took = std::chrono::steady_clock::now() - started;
        ::close(held);
        ok = CHECK(took >= std::chrono::milliseconds(900)) && ok;
        ok = CHECK(took < std::chrono::milliseconds(1900)) && ok;
        std::vector<std::string> lines = splitLines(said);
        ok = CHECK_EQ(lines.size(), std::size_t{2}) && ok;
        if (lines.size() == 2) {
            // The load and the save each say why of their own wait.
            for (const std::string &line : lines)
                ok =
                    CHECK(line.find("cannot lock " + s.path + ".lck: ") != std::string::npos) && ok;
            ok = CHECK(lines[0].find("another game held it too long") != std::string::npos) && ok;
            ok = CHECK(lines[0].find("not stored yet") != std::string::npos) && ok;
            ok = CHECK(lines[1].find("your entry is not stored") != std::string::npos) && ok;
        }
        ok = CHECK(shown.find("Anna") == std::string::npos) && ok;
        ok = CHECK(shown.find('*') == std::string::npos) && ok;
        if (listExists)
            ok = CHECK_EQ(readFile(s.path), list) && ok;
        else
            ok = CHECK(!fs::exists(s.path)) && ok;
        if (!ok)
            std::cout << "    list exists: " << listExists << "\n    said: " << said;
    }
}

TEST(aGameOutOfTimeStillTakesAFreeLock)
{
    // Once a game's bound is spent, each call still tries the lock once: the
    // save after a load that waited in vain stores the entry, as the load
    // promised, and so does a game whose bound is none at all.
    struct Case {
        const char *what;
        std::chrono::milliseconds bound;
        bool heldForTheLoad;
        std::vector<std::string> said; // what each line of standard error holds
    };
    const Case cases[] = {
        {"the load waited out the bound",
         std::chrono::milliseconds(300),
         true,
         {"not stored yet, trying again after the table", "your entry is now stored in"}},
        {"no time to wait at all", std::chrono::milliseconds(0), false, {}},
    };
    for (const Case &c : cases) {
        Scratch s;
        highscore::testing::setWaitBound(c.bound);
        clearHighscores();
        int held = ::open((s.path + ".lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        REQUIRE(held >= 0);
        if (c.heldForTheLoad)
            REQUIRE(::flock(held, LOCK_EX) == 0);
        addHighscore("Anna", 1.0, 10);
        std::string said;
        {
            Capture err(2);
            Capture out(1);
            loadHighscores(s.path.c_str());
            ::close(held); // another game is done
            showHighscores();
            saveHighscores(s.path.c_str());
            said = err.text();
        }
        highscore::testing::setWaitBound(std::chrono::seconds(10));
        clearHighscores();
        std::vector<std::string> lines = splitLines(said);
        bool ok = CHECK_EQ(lines.size(), c.said.size());
        for (std::size_t i = 0; ok && i < lines.size(); ++i)
            ok = CHECK(lines[i].find(c.said[i]) != std::string::npos) && ok;
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << said;
    }
}

TEST(aStallBetweenTheCallsDoesNotCountAsWaiting)
{
    // The load finds the lock free; the player then stalls longer than the
    // bound, and the save finds the lock taken: the save still has the whole
    // bound to wait (300 ms here), and says it waited only once it did.
    struct Case {
        const char *what;
        std::chrono::milliseconds held; // by another game from before the save; 0: throughout
        std::string said;               // on standard error, if anything
    };
    const Case cases[] = {
        {"let go during the save's wait", std::chrono::milliseconds(100), ""},
        {"held throughout", std::chrono::milliseconds(0), "another game held it too long"},
    };
    for (const Case &c : cases) {
        Scratch s;
        highscore::testing::setWaitBound(std::chrono::milliseconds(300));
        std::string said;
        std::chrono::steady_clock::duration saving{};
        {
            Capture err(2);
            Capture out(1);
            addHighscore("Anna", 1.0, 10);
            loadHighscores(s.path.c_str());
            showHighscores();
            ::usleep(400 * 1000); // the terminal stalls
            addHighscore("Bert", 1.0, 20);
            pid_t holder = holdLock(s.path, c.held);
            auto started = std::chrono::steady_clock::now();
            saveHighscores(s.path.c_str());
            saving = std::chrono::steady_clock::now() - started;
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            said = err.text();
        }
        highscore::testing::setWaitBound(std::chrono::seconds(10));
        clearHighscores();
        bool ok = true;
        if (c.said.empty()) {
            ok = CHECK_EQ(said, std::string()) && ok;
            ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Bert\nAnna")) && ok;
        } else {
            ok = CHECK(said.find(c.said) != std::string::npos) && ok;
            ok = CHECK(saving >= std::chrono::milliseconds(280)) && ok;
            ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        }
        ok = CHECK(said.find("waited long enough") == std::string::npos) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n" << said;
    }
}

namespace {

volatile sig_atomic_t programsAlarms = 0;

void countAlarm(int)
{
    programsAlarms = programsAlarms + 1;
}

// What a program that has its own SIGALRM handler and alarm (at 100 ms)
// finds after a game gave up a wait for the lock at a bound of 300 ms,
// with SIGALRM blocked by the program or not: the words for what is not as
// it should be, none when all is well.
std::string signalsAfterAWait(const std::string &path, bool blocked)
{
    std::string wrong;
    struct sigaction own {};
    own.sa_handler = countAlarm;
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGALRM, &own, nullptr);
    sigset_t alarm, before, after, pending;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &alarm, nullptr);
    ::sigprocmask(SIG_BLOCK, nullptr, &before);
    itimerval programs{};
    programs.it_value.tv_usec = 100 * 1000;
    ::setitimer(ITIMER_REAL, &programs, nullptr);
    highscore::testing::setWaitBound(std::chrono::milliseconds(300));
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    auto started = std::chrono::steady_clock::now();
    addHighscore("Anna", 1.0, 10);
    loadHighscores(path.c_str());
    auto took = std::chrono::steady_clock::now() - started;
    if (took < std::chrono::milliseconds(280) || took > std::chrono::milliseconds(900))
        wrong += " bound";
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    if (now.sa_handler != countAlarm)
        wrong += " disposition";
    ::sigprocmask(SIG_BLOCK, nullptr, &after);
    if (sigismember(&after, SIGALRM) != sigismember(&before, SIGALRM))
        wrong += " mask";
    // The program's alarm reached it once (or waits for it, blocked), and
    // nothing else comes: a read of the console sleeps on undisturbed.
    ::sigpending(&pending);
    if (programsAlarms != (blocked ? 0 : 1) || sigismember(&pending, SIGALRM) != (blocked ? 1 : 0))
        wrong += " alarms";
    int line[2];
    if (::pipe(line) == 0 && spawn([&] {
                                 ::usleep(50 * 1000);
                                 if (::write(line[1], "x", 1) != 1)
                                     ::_exit(1);
                             }) > 0) {
        char byte;
        if (::read(line[0], &byte, 1) != 1)
            wrong += " read";
    }
    return wrong;
}

} // namespace

TEST(aWaitForTheLockLeavesTheProgramsSignalsAsItFoundThem)
{
    Scratch s;
    int held = ::open((s.path + ".lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    for (bool blocked : {false, true}) {
        int report[2];
        REQUIRE(::pipe(report) == 0);
        pid_t game = spawn([&] {
            std::string wrong = signalsAfterAWait(s.path, blocked);
            if (::write(report[1], wrong.data(), wrong.size()) < 0)
                ::_exit(1);
        });
        ::close(report[1]);
        std::string wrong = readAll(report[0]);
        CHECK(exitedCleanly(game));
        if (!CHECK_EQ(wrong, std::string()))
            std::cout << "    with SIGALRM " << (blocked ? "blocked" : "unblocked") << "\n";
    }
    ::close(held);
}

// Whether the process pid sleeps in the kernel waiting for a file lock.
bool waitsForALock(pid_t pid)
{
    std::string where = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return where.find("lock") != std::string::npos;
}

// Whether the process pid is seen asleep on a lock within half a second.
bool seenWaitingForALock(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        if (waitsForALock(pid))
            return true;
        ::usleep(1000);
    }
    return false;
}

namespace {

// The pipe that alarmSeen() writes to.
int alarmSeenPipe = -1;

void alarmSeen(int)
{
    if (::write(alarmSeenPipe, "x", 1) != 1)
        return;
}

// Whether a byte arrives on fd within limit.
bool arrivesWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, static_cast<int>(limit.count())) == 1;
}

} // namespace

TEST(aSigalrmFromOutsideReachesAWaitingGameAtOnce)
{
    // A game waits for a lock another game holds, with a bound of 5 s, and
    // gets a SIGALRM from outside (timeout -s ALRM, say): the program gets
    // it at once, as it would anywhere else. By default it ends the game; a
    // program that catches it sees it at once and the game goes on waiting,
    // as one that ignores it does, and stores its entry once the lock is
    // let go.
    enum class Disposition { byDefault, caught, ignored };
    for (Disposition d : {Disposition::byDefault, Disposition::caught, Disposition::ignored}) {
        Scratch s;
        pid_t holder = holdLock(s.path, std::chrono::milliseconds(0));
        REQUIRE(holder > 0);
        int seen[2];
        REQUIRE(::pipe(seen) == 0);
        highscore::testing::setWaitBound(std::chrono::seconds(5));
        pid_t game = spawn([&] {
            alarmSeenPipe = seen[1];
            if (d != Disposition::byDefault)
                ::signal(SIGALRM, d == Disposition::caught ? alarmSeen : SIG_IGN);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            quietGame(s.path, "Anna", 1.0, 10);
        });
        highscore::testing::setWaitBound(std::chrono::seconds(10));
        ::close(seen[1]);
        bool ok = CHECK(seenWaitingForALock(game));
        auto sent = std::chrono::steady_clock::now();
        ::kill(game, SIGALRM);
        if (d == Disposition::byDefault) {
            int status = 0;
            ok = CHECK(::waitpid(game, &status, 0) == game) && ok;
            ok = CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) && ok;
            ok = CHECK(std::chrono::steady_clock::now() - sent < std::chrono::seconds(1)) && ok;
        } else {
            if (d == Disposition::caught)
                ok = CHECK(arrivesWithin(seen[0], std::chrono::milliseconds(1000))) && ok;
            ok = CHECK(seenWaitingForALock(game)) && ok;
            ::kill(holder, SIGKILL);
            ok = CHECK(exitedCleanly(game)) && ok;
            ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        }
        ::close(seen[0]);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        if (!ok)
            std::cout << "    disposition: " << static_cast<int>(d) << "\n";
    }
}

TEST(theProgramsOwnTimerReachesItsHandlerDuringAWait)
{
    // A program with a POSIX timer of its own that signals SIGALRM, as the
    // game's alarm does, has it go off 100 ms into a wait for a lock that
    // another game lets go at 400 ms: the program's handler gets it once,
    // and the wait goes on to take the lock and store the entry.
    Scratch s;
    pid_t holder = holdLock(s.path, std::chrono::milliseconds(400));
    REQUIRE(holder > 0);
    int err[2], report[2];
    REQUIRE(::pipe(err) == 0 && ::pipe(report) == 0);
    highscore::testing::setWaitBound(std::chrono::seconds(2));
    pid_t game = spawn([&] {
        ::dup2(err[1], 2);
        ::signal(SIGALRM, countAlarm);
        static int owner = 0; // the program's own tag for its timer's signals
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        event.sigev_value.sival_ptr = &owner;
        timer_t timer{};
        itimerspec when{};
        when.it_value.tv_nsec = 100 * 1000 * 1000;
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
            ::timer_settime(timer, 0, &when, nullptr) != 0)
            ::_exit(2);
        quietGame(s.path, "Anna", 1.0, 10);
        const std::string alarms = std::to_string(programsAlarms);
        if (::write(report[1], alarms.data(), alarms.size()) < 0)
            ::_exit(1);
    });
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    ::close(err[1]);
    ::close(report[1]);
    std::string said = readAll(err[0]);
    CHECK_EQ(readAll(report[0]), std::string("1"));
    CHECK(exitedCleanly(game));
    CHECK_EQ(said, std::string());
    CHECK_EQ(joined(namesOf(s.path)), std::string("Anna"));
    ::waitpid(holder, nullptr, 0);
}

namespace {

void sayAlarm(int)
{
    if (::write(2, "alarm\n", 6) != 6)
        return;
}

} // namespace

TEST(aClosedStandardErrorGetsNoFileDuringAWait)
{
    // Standard error is closed, and the program's own SIGALRM handler writes
    // to it 100 ms into a wait for the lock: what it writes goes nowhere,
    // never into the lock file that the game has open meanwhile.
    Scratch s;
    const std::string lock = highscore::lockFileName(s.path);
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    highscore::testing::setWaitBound(std::chrono::milliseconds(300));
    pid_t game = spawn([&] {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::close(null);
        ::close(2);
        ::signal(SIGALRM, sayAlarm);
        itimerval programs{};
        programs.it_value.tv_usec = 100 * 1000;
        ::setitimer(ITIMER_REAL, &programs, nullptr);
        addHighscore("Anna", 1.0, 10);
        loadHighscores(s.path.c_str());
    });
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK(exitedCleanly(game));
    ::close(held);
    CHECK_EQ(readFile(lock), std::string());
    CHECK(!fs::exists(s.path));
}

TEST(aWaitWhileOtherGamesComeAndGoBlamesNoSingleGame)
{
    // The lock stays taken while games come and go: the list is replaced
    // while this game waits, so the game that runs out of time says the lock
    // was busy with other games, never that one game held it too long. The
    // replacement is made only once the game is seen asleep on the lock, so
    // a slow start cannot make the list look unchanged to it.
    Scratch s;
    writeFile(s.path, "highscores v1\n" +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    int held = ::open((s.path + ".lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    REQUIRE(held >= 0 && ::flock(held, LOCK_EX) == 0);
    int err[2];
    REQUIRE(::pipe(err) == 0);
    pid_t game = spawn([&] {
        ::dup2(err[1], 2);
        quietGame(s.path, "Anna", 1.0, 10);
    });
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    ::close(err[1]);
    CHECK(seenWaitingForALock(game));
    writeFile(s.path + ".new",
              "highscores v1\n" +
                  entryLine(950, "1.000000", 10, "2020-01-01T00:00:01.000000Z", "Bert"));
    REQUIRE(::rename((s.path + ".new").c_str(), s.path.c_str()) == 0);
    std::string said = readAll(err[0]);
    CHECK(exitedCleanly(game));
    ::close(held);
    std::vector<std::string> lines = splitLines(said);
    bool ok = CHECK(!lines.empty());
    if (!lines.empty())
        ok = CHECK(lines[0].find("other games kept it busy too long") != std::string::npos) && ok;
    ok = CHECK(said.find("another game held it too long") == std::string::npos) && ok;
    if (!ok)
        std::cout << "    said: " << said;
}

TEST(gamesOnTheLargestFileKeepAllEntries)
{
    // The largest file players can make: a full list of entries whose names
    // are as long as the command line allows and escape to four bytes per byte.
    Scratch s;
    for (std::size_t i = 0; i < highscore::keptEntries; ++i) {
        std::string name(200 * 1024, '\x01');
        name += std::to_string(i);
        addHighscore(name.c_str(), 100.0, 3);
    }
    CHECK_EQ(round(s.path).err, std::string());
    // Each line: the fields, at most 70 bytes, and the escaped name.
    CHECK(fs::file_size(s.path) < highscore::keptEntries * (4 * highscore::maxNameBytes + 70));
    // Each game reads and writes two megabytes under the lock: a slow or busy
    // machine (the sanitizers, other builds beside this one) can take longer
    // for the crowd than a game waits, and what is checked here is that no
    // entry is lost.
    highscore::testing::setWaitBound(std::chrono::minutes(1));
    const int games = crowdOf(32);
    CHECK(playTogether(games, [&](int i) {
        quietGame(s.path, "game " + std::to_string(i), 1.0 + i * 0.01, 1000);
    }));
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    std::vector<std::string> names = namesOf(s.path);
    CHECK_EQ(names.size(), highscore::keptEntries);
    for (int i = 0; i < games; ++i)
        CHECK(contains(names, "game " + std::to_string(i)));
}

TEST(aBackupNameIsFoundThoughACoPlayerTakesTheNextFreeOne)
{
    // A co-player watches the folder and, the moment a temporary file
    // appears, takes the lowest free backup name with a link. Each save of
    // a damaged list still keeps it, under another name, and stores the
    // entry.
    Scratch s;
    const std::string temporary = "highscores.txt.tmp." + std::to_string(::geteuid());
    int ready[2];
    REQUIRE(::pipe(ready) == 0);
    pid_t watcher = spawn([&] {
        int events = ::inotify_init1(IN_CLOEXEC);
        if (events < 0 || ::inotify_add_watch(events, s.dir.path.c_str(), IN_CREATE) < 0 ||
            ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(events, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->len == 0 || temporary != event->name)
                    continue;
                for (int n = 1;
                     ::symlink("taken", (s.path + ".bak." + std::to_string(n)).c_str()) != 0; ++n) {
                }
            }
        }
    });
    char byte;
    REQUIRE(::read(ready[0], &byte, 1) == 1);
    for (int game = 0; game < 3; ++game) {
        const std::string damaged = "highscores v1\nnot an entry " + std::to_string(game) + "\n";
        writeFile(s.path, damaged);
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        std::size_t at = r.err.find(" kept as ");
        bool ok = CHECK(at != std::string::npos);
        ok = CHECK(r.err.find("exists") == std::string::npos) && ok;
        if (at != std::string::npos) {
            std::string backup = r.err.substr(at + 9, r.err.find('\n', at) - at - 9);
            ok = CHECK_EQ(readFileIfExists(backup).value_or(""), damaged) && ok;
        }
        ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
        if (!ok)
            std::cout << "    game " << game << "\n    said: " << r.err;
    }
    // The co-player did take names, so the race was run. It may still be
    // working through the last events on a busy machine, and whether it won
    // the first name or a later one depends on who ran first.
    const auto tookAName = [&] {
        for (int n = 1; n <= 64; ++n)
            if (fs::is_symlink(s.path + ".bak." + std::to_string(n)))
                return true;
        return false;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!tookAName() && std::chrono::steady_clock::now() < giveUp)
        ::usleep(10 * 1000);
    ::kill(watcher, SIGKILL);
    ::waitpid(watcher, nullptr, 0);
    CHECK(tookAName());
}

TEST(aFileThatIsNoListGetsNothingBesideIt)
{
    // A socket, a FIFO or a directory at the list's name: the game says
    // what it is and whose, stores nothing, and makes no lock file beside it.
    for (const char *kind : {"socket", "FIFO", "directory"}) {
        Scratch s;
        const std::string what = kind;
        if (what == "socket") {
            int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            REQUIRE(s.path.size() < sizeof address.sun_path);
            s.path.copy(address.sun_path, s.path.size());
            REQUIRE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(server);
        } else if (what == "FIFO") {
            REQUIRE(::mkfifo(s.path.c_str(), 0600) == 0);
        } else {
            fs::create_directory(s.path);
        }
        addHighscore("Anna", 1.0, 10);
        RoundOutput r = round(s.path);
        bool ok = CHECK(
            r.err.find(
                "cannot read " + s.path +
                ": not a regular file; it is your own: move it away, or play in another folder") !=
            std::string::npos);
        ok = CHECK(r.err.find("your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK_EQ(filesIn(s.dir.path), std::string("highscores.txt")) && ok;
        if (!ok)
            std::cout << "    a " << kind << "\n    said: " << r.err;
    }
}

namespace {

// A round played in a child with resource limited to most: its output, and
// the words for what went wrong in the child itself.
struct Limited {
    RoundOutput said;
    bool clean = false;
    std::string wrong;
};

// Output goes through pipes, which no file size limit bounds. With
// sizeSignalBlocked the program blocks SIGXFSZ throughout, and unblocks it
// at the end, where one left pending would end it.
Limited playLimited(const std::string &path, int resource, rlim_t most,
                    bool sizeSignalBlocked = false)
{
    int out[2], err[2], wrong[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(wrong) != 0)
        return {};
    pid_t game = spawn([&] {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::dup2(wrong[1], 3);
        for (int fd = 4; fd < 1024; ++fd)
            ::close(fd);
        const rlimit limit{most, most};
        if (::setrlimit(resource, &limit) != 0)
            ::_exit(2);
        sigset_t size, mask;
        sigemptyset(&size);
        sigaddset(&size, SIGXFSZ);
        if (sizeSignalBlocked)
            ::sigprocmask(SIG_BLOCK, &size, nullptr);
        addHighscore("Anna", 1.0, 10);
        loadHighscores(path.c_str());
        showHighscores();
        saveHighscores(path.c_str());
        struct sigaction now {};
        ::sigaction(SIGXFSZ, nullptr, &now);
        if (now.sa_handler != SIG_DFL && ::write(3, "disposition", 11) != 11)
            ::_exit(1);
        ::sigprocmask(SIG_BLOCK, nullptr, &mask);
        if (sigismember(&mask, SIGXFSZ) != (sizeSignalBlocked ? 1 : 0) &&
            ::write(3, "mask", 4) != 4)
            ::_exit(1);
        std::fflush(nullptr);
        // A signal left pending for the program ends it here.
        ::sigprocmask(SIG_UNBLOCK, &size, nullptr);
        ::_exit(0);
    });
    ::close(out[1]);
    ::close(err[1]);
    ::close(wrong[1]);
    Limited played;
    played.said.out = readAll(out[0]);
    played.said.err = readAll(err[0]);
    played.wrong = readAll(wrong[0]);
    played.clean = exitedCleanly(game);
    return played;
}

} // namespace

TEST(aWritePastTheFileSizeLimitIsAFailureThatLeavesNothing)
{
    // A list larger than the player may write: the game is not ended by the
    // signal, says why the entry is not stored, leaves the list as it was
    // and no temporary file, and puts the signal's disposition and mask
    // back. A program that blocks the signal is not ended either, when it
    // unblocks it later.
    for (bool blocked : {false, true}) {
        Scratch s;
        std::string list = "highscores v1\n";
        for (int i = 0; i < 5; ++i)
            list += entryLine(900 - i, "1.000000", 10, "2020-01-01T00:00:00.000000Z",
                              "player " + std::to_string(i));
        REQUIRE(list.size() > 100);
        writeFile(s.path, list);
        Limited game = playLimited(s.path, RLIMIT_FSIZE, 100, blocked);
        bool ok = CHECK(game.clean);
        ok = CHECK_EQ(game.wrong, std::string()) && ok;
        ok = CHECK(game.said.err.find("File too large; your entry is not stored\n") !=
                   std::string::npos) &&
             ok;
        ok = CHECK(readFile(s.path) == list) && ok;
        ok = CHECK_EQ(filesIn(s.dir.path), listAndLockFile) && ok;
        if (!ok)
            std::cout << "    SIGXFSZ blocked: " << blocked << "\n    said: " << game.said.err;
    }
}

TEST(aListThatCannotBeOpenedIsNotShownAsEmpty)
{
    // With no descriptor to spare, the list cannot be read: the table says
    // so instead of showing no entries, and the list stays as it was.
    Scratch s;
    const std::string list =
        "highscores v1\n" + entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    writeFile(s.path, list);
    Limited game = playLimited(s.path, RLIMIT_NOFILE, 4);
    bool ok = CHECK(game.clean);
    ok = CHECK(game.said.out.find("Die Liste konnte nicht gelesen werden.") != std::string::npos) &&
         ok;
    ok = CHECK(game.said.out.find("Noch keine") == std::string::npos) && ok;
    ok = CHECK(game.said.err.find("Too many open files") != std::string::npos) && ok;
    ok = CHECK(readFile(s.path) == list) && ok;
    if (!ok)
        std::cout << "    shown: " << game.said.out << "    said: " << game.said.err;
}

namespace {

// Sets or clears the append-only flag of the directory dir; false where it
// cannot be set.
bool appendOnly(const std::string &dir, bool on)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

} // namespace

TEST(aFolderWhereNothingCanBeRemovedKeepsAtMostOneTemporaryFile)
{
    // Files can be made in the folder but never removed or renamed away:
    // every round says why the entry is not stored, and however many rounds
    // there are, one temporary file at most stays beside the list.
    Scratch s;
    writeFile(s.path, "highscores v1\n");
    if (!appendOnly(s.dir.path, true)) {
        std::cout << "    skipped: the folder cannot be made append-only here\n";
        return;
    }
    std::vector<std::string> said;
    for (int game = 0; game < 3; ++game) {
        addHighscore(("game " + std::to_string(game)).c_str(), 1.0, 10);
        said.push_back(round(s.path).err);
    }
    std::string left = filesIn(s.dir.path);
    appendOnly(s.dir.path, false);
    for (const std::string &text : said)
        if (!CHECK(text.find("your entry is not stored\n") != std::string::npos))
            std::cout << "    said: " << text;
    if (!CHECK(countLines(left + "\n") <= 3))
        std::cout << "    left:\n" << left << "\n";
    CHECK_EQ(readFile(s.path), std::string("highscores v1\n"));
}

TEST(aFifoRenamedOverTheListWhileAGameWaitsIsNeitherWaitedForNorReplaced)
{
    // Another game holds the lock while this one waits for it, and a FIFO is
    // renamed over the list meanwhile. Once the lock is free, the game
    // neither waits for a writer of the FIFO nor takes it for an empty list:
    // it says what is at the name, and the FIFO stays.
    Scratch s;
    writeFile(s.path, std::string("highscores v1\n") +
                          entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
    LockHolder holder([&] {
        return ::open(highscore::lockFileName(s.path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    });
    REQUIRE(holder.taken());
    const std::string fifo = s.dir / "fifo";
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    TempDir caught;
    const std::string said = caught / "err";
    pid_t game = spawn([&] {
        int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        quietGame(s.path, "Anna", 1.0, 10);
    });
    // A game that never ends is cut off after 3 s.
    pid_t cutOff = spawn([&] {
        ::usleep(3 * 1000 * 1000);
        ::kill(game, SIGKILL);
    });
    const std::string wchan = "/proc/" + std::to_string(game) + "/wchan";
    const auto started = std::chrono::steady_clock::now();
    while (readFileIfExists(wchan).value_or("").find("lock") == std::string::npos &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(2))
        ::usleep(1000);
    REQUIRE(::rename(fifo.c_str(), s.path.c_str()) == 0);
    bool ok = CHECK(holder.release());
    ok = CHECK(exitedCleanly(game)) && ok;
    ::kill(cutOff, SIGKILL);
    ::waitpid(cutOff, nullptr, 0);
    struct stat st {};
    ok = CHECK(::lstat(s.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) && ok;
    ok = CHECK(readFile(said).find("not a regular file") != std::string::npos) && ok;
    if (!ok)
        std::cout << "    said: " << readFile(said);
}

CHECK_MAIN
