// Tests of the Highscore component among other users' files: symbolic links
// at the list's name, a folder players may write but not read, and a lock
// file that players who may not write the list cannot open. Games run in
// forked processes as other users (set as setpriv --reuid --regid
// --clear-groups would); without root the program says so in one line and
// exits with the status that CTest counts as skipped.

#include "highscore/support.h"
#include "highscore/testing.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int skipped = 77;
constexpr uid_t anna = 4711; // the player
constexpr uid_t bert = 4712; // another user

// What a game played as a user said and left.
struct Played {
    bool clean = false;
    std::string out;
    std::string err;
};

// Plays the component's part of a round as user (with that user's group and
// no other) under umask mask, with an entry for name.
Played playAs(uid_t user, const std::string &path, const std::string &name, mode_t mask = 022)
{
    TempDir caught;
    std::string out = caught / "out";
    std::string err = caught / "err";
    bool clean = exitedCleanly(spawn([&] {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
            ::setresuid(user, user, user) != 0)
            ::_exit(3);
        ::umask(mask);
        addHighscore(name.c_str(), 1.0, 10);
        loadHighscores(path.c_str());
        showHighscores();
        saveHighscores(path.c_str());
        clearHighscores();
    }));
    return {clean, readFile(out), readFile(err)};
}

// A scratch directory that other users may enter.
struct Shared : Scratch {
    Shared()
    {
        fs::permissions(dir.path, fs::perms(0755));
    }
};

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(onlyTheOwnersLinksAreFollowed)
{
    // The list's name is a link to a list in another folder: the player's
    // own link and root's are followed, and the list is replaced where it
    // lives, with its lock file there, so the link stays and every folder
    // that links to it shares one list. Another user's link is not followed.
    struct Case {
        const char *what;
        uid_t linkOwner;
        bool followed;
    };
    for (const Case &c : {Case{"own link", anna, true}, Case{"root's link", 0, true},
                          Case{"another user's link", bert, false}}) {
        Shared s;
        std::string shared = s.dir / "shared";
        fs::create_directory(shared);
        ::chown(shared.c_str(), anna, anna);
        std::string list = shared + "/highscores.txt";
        writeFile(list, std::string("highscores v1\n") +
                            entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
        ::chown(list.c_str(), anna, anna);
        fs::create_symlink("shared/highscores.txt", s.path);
        ::lchown(s.path.c_str(), c.linkOwner, c.linkOwner);
        ::chown(s.dir.path.c_str(), anna, anna);
        Played p = playAs(anna, s.path, "Anna");
        bool ok = CHECK(p.clean);
        ok = CHECK(fs::is_symlink(s.path)) && ok;
        std::vector<std::string> expected = {"Anna", "Alice"};
        if (c.followed) {
            ok = CHECK_EQ(p.err, std::string()) && ok;
            ok = CHECK_EQ(joined(namesOf(list)), joined(expected)) && ok;
            ok = CHECK(fs::exists(list + ".lck")) && ok;
        } else {
            ok = CHECK(p.err.find("belongs to another user; it is not followed") !=
                       std::string::npos) &&
                 ok;
            ok = CHECK_EQ(joined(namesOf(list)), std::string("Alice")) && ok;
            ok = CHECK(!fs::exists(list + ".lck")) && ok;
        }
        ok = CHECK(!fs::exists(s.path + ".lck")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(anotherUsersLinkNeverDisclosesWhatItPointsTo)
{
    // Bert's folder, sticky and open to all; Bert plants the list's name as a
    // link to Anna's private file. Anna's game reads nothing through it, so
    // no copy of her file appears that Bert could read.
    Shared s;
    std::string home = s.dir / "anna";
    fs::create_directory(home);
    ::chown(home.c_str(), anna, anna);
    std::string secret = home + "/secret";
    writeFile(secret, "not for bert\n");
    ::chown(secret.c_str(), anna, anna);
    ::chmod(secret.c_str(), 0600);
    std::string drop = s.dir / "drop";
    fs::create_directory(drop);
    ::chown(drop.c_str(), bert, bert);
    ::chmod(drop.c_str(), 01777);
    std::string list = drop + "/highscores.txt";
    fs::create_symlink(secret, list);
    ::lchown(list.c_str(), bert, bert);
    Played p = playAs(anna, list, "Anna");
    CHECK(p.clean);
    CHECK(p.err.find("not followed") != std::string::npos);
    CHECK_EQ(readFile(secret), std::string("not for bert\n"));
    CHECK(fs::is_symlink(list));
    CHECK_EQ(filesIn(drop), std::string("highscores.txt"));
}

TEST(aFolderPlayersMayWriteButNotReadKeepsEntries)
{
    // A drop box (mode 0333): the games of two players store their entries,
    // and the second player, who may write the list (umask 0), also may
    // open its lock file.
    Shared s;
    ::chmod(s.dir.path.c_str(), 0333);
    Played first = playAs(anna, s.path, "Anna", 0);
    Played second = playAs(bert, s.path, "Bert", 0);
    CHECK(first.clean && second.clean);
    CHECK_EQ(first.err, std::string());
    CHECK_EQ(second.err, std::string());
    CHECK(second.out.find("Anna") != std::string::npos);
    std::vector<std::string> expected = {"Anna", "Bert"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(aUserWhoMayNotWriteTheListCannotHoldUpAGame)
{
    // Anna's list (0644) in Anna's folder: Bert may read both, and takes
    // every lock he can get on them and on the lock file. Anna's next game is
    // not held up; Bert's game shows the list and says it cannot store his.
    Shared s;
    ::chown(s.dir.path.c_str(), anna, anna);
    REQUIRE(playAs(anna, s.path, "Anna").clean);
    CHECK_EQ(modeOf(s.path + ".lck"), mode_t{0600});
    int held[2];
    REQUIRE(::pipe(held) == 0);
    int release[2];
    REQUIRE(::pipe(release) == 0);
    pid_t holder = spawn([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(bert, bert, bert) != 0 ||
            ::setresuid(bert, bert, bert) != 0)
            ::_exit(3);
        char held_any = 0;
        for (const std::string &name : {s.dir.path.string(), s.path, s.path + ".lck"}) {
            int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                held_any = name == s.path + ".lck" ? 2 : 1;
        }
        ::write(held[1], &held_any, 1);
        char byte;
        ::read(release[0], &byte, 1);
    });
    char heldAny = 0;
    REQUIRE(::read(held[0], &heldAny, 1) == 1);
    CHECK(heldAny != 2); // not the lock file: Bert cannot even open it
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    auto started = std::chrono::steady_clock::now();
    Played again = playAs(anna, s.path, "Anna again");
    auto took = std::chrono::steady_clock::now() - started;
    Played his = playAs(bert, s.path, "Bert");
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    ::write(release[1], "x", 1);
    CHECK(exitedCleanly(holder));
    CHECK(again.clean && his.clean);
    CHECK_EQ(again.err, std::string());
    CHECK(took < std::chrono::milliseconds(900));
    CHECK(his.out.find("Anna again") != std::string::npos);
    CHECK(his.err.find("cannot be written by this player") != std::string::npos);
    CHECK_EQ(countLines(his.err), std::size_t{1});
    std::vector<std::string> expected = {"Anna", "Anna again"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(theLockFileMayBeOpenedByExactlyThoseWhoMayWriteTheList)
{
    // Read and write for each class the list gives write to; for a list that
    // does not exist yet, the classes the umask gives write to.
    struct Case {
        int list; // -1: none yet
        mode_t mask;
        mode_t lock;
    };
    for (const Case &c : {Case{0644, 022, 0600}, Case{0664, 022, 0660}, Case{0666, 022, 0666},
                          Case{0640, 022, 0600}, Case{0620, 022, 0660}, Case{0600, 0, 0600},
                          Case{0444, 022, 0}, Case{-1, 022, 0600}, Case{-1, 002, 0660},
                          Case{-1, 0, 0666}, Case{-1, 077, 0600}, Case{-1, 044, 0666}}) {
        Shared s;
        ::chown(s.dir.path.c_str(), anna, anna);
        if (c.list >= 0) {
            writeFile(s.path, "highscores v1\n");
            ::chown(s.path.c_str(), anna, anna);
            ::chmod(s.path.c_str(), static_cast<mode_t>(c.list));
        }
        playAs(anna, s.path, "Anna", c.mask);
        if (!CHECK_EQ(modeOf(s.path + ".lck"), c.lock))
            std::cout << "    list " << std::oct << c.list << ", umask " << c.mask << std::dec
                      << "\n";
    }
}

int main(int argc, char **argv)
{
    if (::geteuid() != 0) {
        std::cout << "users_test: skipped: acting as other users needs root\n";
        return skipped;
    }
    return check::runAll(argc, argv);
}
