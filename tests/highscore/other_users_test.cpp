// The Highscore component in directories that several players share, each
// game played by a forked process that has become another user (numeric
// users and groups that need no account): lists of a group, symbolic links
// at the list's name, a folder players may write but not read, and a lock
// file that players who may not write the list cannot open. Acting as other
// users needs root: without it the program says so in one line and exits
// with the status that CTest counts as skipped.

#include "highscore/access.h"
#include "highscore/file.h"
#include "highscore/lock.h"
#include "highscore/support.h"
#include "highscore/testing.h"
#include "skip.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t anna = 4101, bert = 4102, cleo = 4103;
constexpr gid_t games = 4200, others = 4201;

// Checks the result of a chown() that sets a case up: without it the case
// would test something else, so the program stops.
void giveTo(int result)
{
    if (result != 0) {
        std::perror("highscore_other_users_test: cannot set a case up: chown");
        std::exit(1);
    }
}

// A player: a user with a group of its own and further groups.
struct Player {
    uid_t uid;
    std::vector<gid_t> groups; // the first is the player's own group
};

const Player annaIn{anna, {anna, games}};
const Player bertIn{bert, {bert, games}};
const Player cleoIn{cleo, {cleo, games}};
const Player annaAlone{anna, {anna}};
const Player bertAlone{bert, {bert}};

// Becomes player in a forked child; false if that fails.
bool become(const Player &player)
{
    return ::setgroups(player.groups.size(), player.groups.data()) == 0 &&
           ::setresgid(player.groups[0], player.groups[0], player.groups[0]) == 0 &&
           ::setresuid(player.uid, player.uid, player.uid) == 0;
}

// What a game played as a player said and left.
struct Played {
    bool clean = false;
    std::string out;
    std::string err;
};

// Plays the component's part of a round as player under umask mask, with an
// entry for name. A child that could not become the player says so.
Played playAs(const Player &player, const std::string &path, const std::string &name,
              mode_t mask = 022)
{
    TempDir caught;
    std::string out = caught / "out";
    std::string err = caught / "err";
    bool clean = exitedCleanly(spawn([&] {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (!become(player)) {
            std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(player.uid));
            ::_exit(3);
        }
        ::umask(mask);
        addHighscore(name.c_str(), 1.0, 10);
        loadHighscores(path.c_str());
        showHighscores();
        saveHighscores(path.c_str());
        clearHighscores();
    }));
    return {clean, readFile(out), readFile(err)};
}

// A scratch directory that other users can pass through, with the shared
// directory inside it and the list in that.
struct Shared {
    Shared(mode_t mode, gid_t group)
    {
        ::chmod(root.path.c_str(), 0711);
        fs::create_directory(dir);
        giveTo(::chown(dir.c_str(), 0, group));
        ::chmod(dir.c_str(), mode);
    }
    // Puts bytes as the list, owned by owner:group with mode.
    void list(const std::string &bytes, uid_t owner, gid_t group, mode_t mode) const
    {
        writeFile(path, bytes);
        giveTo(::chown(path.c_str(), owner, group));
        ::chmod(path.c_str(), mode);
    }

    Scratch scratch; // the component's own state, cleared
    TempDir &root = scratch.dir;
    std::string dir = root / "shared";
    std::string path = dir + "/highscores.txt";
};

struct stat statusOf(const std::string &path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

const std::string stored =
    "highscores v1\n" + entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");

mode_t modeOf(const std::string &path)
{
    return statusOf(path).st_mode & 07777;
}

} // namespace

TEST(aGroupSharedListStaysShared)
{
    // Members take turns on a list of their group: it keeps its group and
    // mode, so that every next member can still write it.
    Shared s(0770, games);
    s.list(stored, anna, games, 0660);
    for (const auto &[player, name] :
         {std::pair{bertIn, "Bert"}, {cleoIn, "Cleo"}, {annaIn, "Anna"}, {bertIn, "Bert again"}}) {
        std::string said = playAs(player, s.path, name).err;
        struct stat st = statusOf(s.path);
        bool ok = CHECK_EQ(said, std::string());
        ok = CHECK_EQ(st.st_gid, games) && ok;
        ok = CHECK_EQ(st.st_mode & 07777, mode_t{0660}) && ok;
        if (!ok)
            std::cout << "    player: " << name << "\n";
    }
    std::vector<std::string> names = namesOf(s.path);
    for (const char *name : {"Alice", "Bert", "Cleo", "Anna", "Bert again"})
        CHECK(contains(names, name));
}

TEST(aListThePlayerMayNotShareIsLeftAsItIs)
{
    // Each would take the list away from those it is shared with: it is
    // left byte for byte, with its owner, group and mode, and standard error
    // says why the entry is not stored.
    struct Case {
        const char *what;
        mode_t dirMode;
        gid_t dirGroup;
        uid_t owner;
        gid_t group;
        mode_t mode;
        Player player;
        std::string why;
        mode_t lockMode = 0; // of a lock file left from when the list was open to more; 0: none
    };
    const Case cases[] = {
        {"a member who may only read it", 0770, games, anna, games, 0640, bertIn,
         "cannot be written by this player"},
        {"a member who may only read it, and may open its lock file", 0770, games, anna, games,
         0640, bertIn, "this player may not write it", 0660},
        {"its owner, who made it read-only", 0777, games, anna, anna, 0444, annaAlone,
         "this player may not write it", 0600},
        {"a player who may not read it either", 0777, games, anna, games, 0600, bertIn,
         "cannot read"},
        {"its owner, outside its group", 0777, games, bert, others, 0660, bertAlone,
         "cannot give a new file its group 4201"},
        {"its owner, outside its group that may write more than others", 0777, games, bert, others,
         0664, bertAlone, "cannot give a new file its group 4201"},
        {"its owner, outside its group, in a folder of that group that does not hand it on", 0777,
         others, bert, others, 0660, bertAlone, "cannot give a new file its group 4201"},
    };
    for (const Case &c : cases) {
        Shared s(c.dirMode, c.dirGroup);
        std::string damaged = stored + "not an entry\n";
        s.list(damaged, c.owner, c.group, c.mode);
        if (c.lockMode != 0) {
            std::string lock = s.path + ".lck";
            writeFile(lock, "");
            giveTo(::chown(lock.c_str(), c.owner, c.group));
            ::chmod(lock.c_str(), c.lockMode);
        }
        std::string said = playAs(c.player, s.path, "Bert").err;
        struct stat st = statusOf(s.path);
        bool ok = CHECK(readFile(s.path) == damaged);
        ok = CHECK_EQ(st.st_uid, c.owner) && ok;
        ok = CHECK_EQ(st.st_gid, c.group) && ok;
        ok = CHECK_EQ(st.st_mode & 07777, c.mode) && ok;
        ok = CHECK_EQ(countLines(said), std::size_t{1}) && ok;
        ok = CHECK(said.find(c.why) != std::string::npos) && ok;
        ok = CHECK(said.find("; your entry is not stored\n") != std::string::npos) && ok;
        // No backup, and a lock file only where the player may write the list.
        std::string left = filesIn(s.dir);
        ok = CHECK(left == "highscores.txt" || left == listAndLockFile) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << said;
    }
}

TEST(aMemberWhoMayOnlyReadDoesNotLockTheOwnerOut)
{
    // The first game on a list that no game has locked yet is one of a
    // member who may only read it: the owner's next game still stores.
    Shared s(0770, games);
    s.list(stored, anna, games, 0640);
    CHECK(playAs(bertIn, s.path, "Bert").err.find("cannot be written") != std::string::npos);
    CHECK_EQ(playAs(annaIn, s.path, "Anna").err, std::string());
    std::vector<std::string> expected = {"Anna", "Alice"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(aListWhoseGroupGrantsNothingMoreNeedsNoGroup)
{
    // The group of the list may do just what everyone else may: a player
    // outside it replaces the list as before, with its permissions.
    struct Case {
        uid_t owner;
        mode_t mode;
    };
    for (const Case &c : {Case{anna, 0666}, Case{bert, 0644}, Case{bert, 0600}}) {
        Shared s(0777, games);
        s.list(stored, c.owner, others, c.mode);
        bool ok = CHECK_EQ(playAs(bertAlone, s.path, "Bert").err, std::string());
        ok = CHECK_EQ(statusOf(s.path).st_mode & 07777, c.mode) && ok;
        std::vector<std::string> expected = {"Bert", "Alice"};
        ok = CHECK_EQ(joined(namesOf(s.path)), joined(expected)) && ok;
        if (!ok)
            std::cout << "    mode: " << std::oct << c.mode << std::dec << "\n";
    }
}

TEST(aBackupIsNeverMoreOpenThanTheList)
{
    // Another member keeps the damaged list's bytes: the backup has the
    // list's group and mode, whatever the player's umask.
    for (mode_t mode : {mode_t{0660}, mode_t{0664}}) {
        Shared s(0770, games);
        std::string damaged = stored + "not an entry\n";
        s.list(damaged, anna, games, mode);
        std::string said = playAs(bertIn, s.path, "Bert", 0).err;
        std::string backup = s.dir + "/highscores.txt.bak.1";
        struct stat st = statusOf(backup);
        bool ok = CHECK(said.find("kept as " + backup) != std::string::npos);
        ok = CHECK(readFile(backup) == damaged) && ok;
        ok = CHECK_EQ(st.st_gid, games) && ok;
        ok = CHECK_EQ(st.st_mode & 07777, mode) && ok;
        ok = CHECK_EQ(st.st_uid, bert) && ok;
        if (!ok)
            std::cout << "    mode: " << std::oct << mode << std::dec << "\n    said: " << said;
    }
}

TEST(aDirectoryThePlayerMayNotListStillWorks)
{
    // Mode 0333: the player may create and look up names but not list them.
    // Backup and replace need no listing, and the directory flush that
    // cannot open the directory flushes the file system instead.
    Shared s(0333, 0);
    std::string damaged = stored + "not an entry\n";
    s.list(damaged, 0, 0, 0666);
    pid_t player = spawn([&] {
        if (!become(bertAlone))
            ::_exit(2);
        highscore::ListFile file;
        std::string name, error;
        bool made = false;
        highscore::Replaced done;
        bool ok = highscore::readList(s.path, 1 << 20, {}, &file, &error) &&
                  (!file.exists || highscore::mayReplace(s.path, file.status, {}, &error)) &&
                  highscore::keepBackup(s.path, file, &name, &made, &error) && made &&
                  highscore::replaceFile(s.path, "highscores v1\n", file, &done, &error);
        if (!ok)
            std::fprintf(stderr, "%s\n", error.c_str());
        ::_exit(ok ? 0 : 1);
    });
    CHECK(exitedCleanly(player));
    CHECK(readFile(s.dir + "/highscores.txt.bak.1") == damaged);
    CHECK_EQ(readFile(s.path), std::string("highscores v1\n"));
}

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
        Shared s(0755, 0);
        std::string shared = s.dir + "/shared";
        fs::create_directory(shared);
        giveTo(::chown(shared.c_str(), anna, anna));
        std::string list = shared + "/highscores.txt";
        writeFile(list, std::string("highscores v1\n") +
                            entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice"));
        giveTo(::chown(list.c_str(), anna, anna));
        fs::create_symlink("shared/highscores.txt", s.path);
        giveTo(::lchown(s.path.c_str(), c.linkOwner, c.linkOwner));
        giveTo(::chown(s.dir.c_str(), anna, anna));
        Played p = playAs(annaAlone, s.path, "Anna");
        bool ok = CHECK(p.clean);
        ok = CHECK(fs::is_symlink(s.path)) && ok;
        std::vector<std::string> expected = {"Anna", "Alice"};
        if (c.followed) {
            ok = CHECK_EQ(p.err, std::string()) && ok;
            ok = CHECK_EQ(joined(namesOf(list)), joined(expected)) && ok;
            ok = CHECK(fs::exists(list + ".lck")) && ok;
        } else {
            ok = CHECK(p.err.find(
                           "is a symbolic link that is not followed; it belongs to uid 4102") !=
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
    Shared s(0755, 0);
    std::string home = s.dir + "/anna";
    fs::create_directory(home);
    giveTo(::chown(home.c_str(), anna, anna));
    std::string secret = home + "/secret";
    writeFile(secret, "not for bert\n");
    giveTo(::chown(secret.c_str(), anna, anna));
    ::chmod(secret.c_str(), 0600);
    std::string drop = s.dir + "/drop";
    fs::create_directory(drop);
    giveTo(::chown(drop.c_str(), bert, bert));
    ::chmod(drop.c_str(), 01777);
    std::string list = drop + "/highscores.txt";
    fs::create_symlink(secret, list);
    giveTo(::lchown(list.c_str(), bert, bert));
    Played p = playAs(annaAlone, list, "Anna");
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
    Shared s(0333, 0);
    Played first = playAs(annaAlone, s.path, "Anna", 0);
    Played second = playAs(bertAlone, s.path, "Bert", 0);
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
    Shared s(0755, 0);
    giveTo(::chown(s.dir.c_str(), anna, anna));
    REQUIRE(playAs(annaAlone, s.path, "Anna").clean);
    CHECK_EQ(modeOf(s.path + ".lck"), mode_t{0600});
    int held[2];
    REQUIRE(::pipe(held) == 0);
    int release[2];
    REQUIRE(::pipe(release) == 0);
    pid_t holder = spawn([&] {
        if (!become(bertAlone))
            ::_exit(3);
        char held_any = 0;
        for (const std::string &name : {s.dir, s.path, s.path + ".lck"}) {
            int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                held_any = name == s.path + ".lck" ? 2 : 1;
        }
        if (::write(held[1], &held_any, 1) != 1)
            ::_exit(4);
        char byte;
        if (::read(release[0], &byte, 1) < 0)
            ::_exit(4);
    });
    char heldAny = 0;
    REQUIRE(::read(held[0], &heldAny, 1) == 1);
    CHECK(heldAny != 2); // not the lock file: Bert cannot even open it
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    auto started = std::chrono::steady_clock::now();
    Played again = playAs(annaAlone, s.path, "Anna again");
    auto took = std::chrono::steady_clock::now() - started;
    Played his = playAs(bertAlone, s.path, "Bert");
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK(::write(release[1], "x", 1) == 1);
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
        Shared s(0755, 0);
        giveTo(::chown(s.dir.c_str(), anna, anna));
        if (c.list >= 0) {
            writeFile(s.path, "highscores v1\n");
            giveTo(::chown(s.path.c_str(), anna, anna));
            ::chmod(s.path.c_str(), static_cast<mode_t>(c.list));
        }
        playAs(annaAlone, s.path, "Anna", c.mask);
        if (!CHECK_EQ(modeOf(s.path + ".lck"), c.lock))
            std::cout << "    list " << std::oct << c.list << ", umask " << c.mask << std::dec
                      << "\n";
    }
}

TEST(aListSharedWithAGroupLaterLetsTheGroupIn)
{
    // Anna's list and its lock file are hers alone at first; then she gives
    // the list to her group. Her next game gives the lock file the same
    // access, so that a member's game may lock and store.
    Shared s(0770, games);
    REQUIRE(playAs(annaIn, s.path, "Anna").err.empty());
    REQUIRE(modeOf(s.path + ".lck") == 0600);
    giveTo(::chown(s.path.c_str(), anna, games));
    ::chmod(s.path.c_str(), 0660);
    CHECK_EQ(playAs(annaIn, s.path, "Anna again").err, std::string());
    CHECK_EQ(modeOf(s.path + ".lck"), mode_t{0660});
    CHECK_EQ(statusOf(s.path + ".lck").st_gid, games);
    CHECK_EQ(playAs(bertIn, s.path, "Bert").err, std::string());
    CHECK(contains(namesOf(s.path), "Bert"));
}

TEST(aListGivenAnotherModeOrGroupAloneLetsTheGroupIn)
{
    // As above, with only the list's mode or only its group changed: either
    // one is enough for the lock file to follow.
    struct Case {
        const char *what;
        gid_t group; // of the list at first; later games
        mode_t mode; // of the list at first; later 0660
    };
    for (const Case &c : {Case{"mode only", games, 0640}, Case{"group only", anna, 0660}}) {
        Shared s(0770, games);
        s.list(stored, anna, c.group, c.mode);
        bool ok = CHECK_EQ(playAs(annaIn, s.path, "Anna").err, std::string());
        giveTo(::chown(s.path.c_str(), anna, games));
        ::chmod(s.path.c_str(), 0660);
        ok = CHECK_EQ(playAs(annaIn, s.path, "Anna again").err, std::string()) && ok;
        ok = CHECK_EQ(modeOf(s.path + ".lck"), mode_t{0660}) && ok;
        ok = CHECK_EQ(statusOf(s.path + ".lck").st_gid, games) && ok;
        ok = CHECK_EQ(playAs(bertIn, s.path, "Bert").err, std::string()) && ok;
        ok = CHECK(contains(namesOf(s.path), "Bert")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

namespace {

// Makes target, as planter, also reachable as name: a hard link.
bool hardLinkAs(const Player &planter, const std::string &target, const std::string &name)
{
    return exitedCleanly(spawn(
        [&] { ::_exit(become(planter) && ::link(target.c_str(), name.c_str()) == 0 ? 0 : 1); }));
}

// Switches the kernel's protection of hard links off while it lives, so
// that anyone may link any file; ok() tells whether it could.
struct HardLinksUnprotected {
    HardLinksUnprotected()
    {
        std::string was = readFileIfExists(setting).value_or("");
        ok_ = !was.empty() && set("0\n");
        before_ = was;
    }
    ~HardLinksUnprotected()
    {
        if (ok_)
            set(before_);
    }
    HardLinksUnprotected(const HardLinksUnprotected &) = delete;
    HardLinksUnprotected &operator=(const HardLinksUnprotected &) = delete;
    bool ok() const
    {
        return ok_;
    }

  private:
    static bool set(const std::string &value)
    {
        int fd = ::open(setting, O_WRONLY | O_CLOEXEC);
        bool done = fd >= 0 &&
                    ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    static constexpr const char *setting = "/proc/sys/fs/protected_hardlinks";
    bool ok_ = false;
    std::string before_;
};

} // namespace

TEST(aFileLinkedAtTheLockFilesNameKeepsItsModeAndGroup)
{
    // Bert hard-links another's file at the lock file's name in a sticky
    // folder that everyone may write. The games use it as it is, and never
    // give it another mode, group or owner.
    struct Case {
        const char *what;
        Player player;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t mask;
        int rounds;
        bool unprotected; // the link needs the kernel's protection switched off
    };
    const Case cases[] = {
        {"Anna's group file, Anna plays twice", annaIn, anna, games, 0660, 0, 2, false},
        {"root's own file, root plays once", Player{0, {0}}, 0, 0, 0640, 022, 1, true},
    };
    for (const Case &c : cases) {
        Shared s(01777, 0);
        std::string file = s.dir + "/notes";
        writeFile(file, "not a lock file\n");
        giveTo(::chown(file.c_str(), c.owner, c.group));
        ::chmod(file.c_str(), c.mode);
        // Bert's own list, open to everyone, so that the lock file would
        // be made as open as it.
        s.list(stored, bert, bert, 0666);
        std::optional<HardLinksUnprotected> unprotected;
        if (c.unprotected && !unprotected.emplace().ok()) {
            std::cout << "    skipped: " << c.what
                      << ": the protection of hard links cannot be switched off\n";
            continue;
        }
        REQUIRE(hardLinkAs(bertIn, file, highscore::lockFileName(s.path)));
        unprotected.reset(); // protected again at once
        for (int round = 0; round < c.rounds; ++round)
            playAs(c.player, s.path, "Player", c.mask);
        struct stat st = statusOf(file);
        bool ok = CHECK_EQ(st.st_mode & 07777, c.mode);
        ok = CHECK_EQ(st.st_uid, c.owner) && ok;
        ok = CHECK_EQ(st.st_gid, c.group) && ok;
        ok = CHECK_EQ(readFile(file), std::string("not a lock file\n")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(aNamePlantedInAStickyFolderSaysWhoseItIsAndWhatToDo)
{
    // Bert, who may not write Anna's list, plants a name first in a sticky
    // folder that everyone may write: no game of Anna's can use it or
    // remove it. Her game says which file stands in the way, whose it is
    // and what to do, and leaves it as it is.
    const std::string advice = "it belongs to uid 4102: ask uid 4102 or the folder's owner to "
                               "remove it";
    struct Case {
        const char *what;
        bool atLockFile; // else at the list's name
        void (*plant)(const std::string &name);
        std::string why;
    };
    const Case cases[] = {
        {"a private lock file", true,
         [](const std::string &name) {
             writeFile(name, "");
             ::chmod(name.c_str(), 0600);
         },
         "Permission denied"},
        {"a link at the lock file's name", true,
         [](const std::string &name) { fs::create_symlink("elsewhere", name); },
         "it is a symbolic link"},
        {"a FIFO at the lock file's name", true,
         [](const std::string &name) {
             REQUIRE(::mkfifo(name.c_str(), 0600) == 0);
             ::chmod(name.c_str(), 0666);
         },
         "not a regular file"},
        {"a directory at the lock file's name", true,
         [](const std::string &name) { fs::create_directory(name); }, "Is a directory"},
        {"a list of another version", false,
         [](const std::string &name) { writeFile(name, "highscores v2\n"); }, "another version"},
        {"a list of his own open to everyone", false,
         [](const std::string &name) {
             writeFile(name, stored);
             ::chmod(name.c_str(), 0666);
         },
         "only its owner may replace it"},
    };
    for (const Case &c : cases) {
        Shared s(01777, 0);
        std::string planted = c.atLockFile ? highscore::lockFileName(s.path) : s.path;
        if (c.atLockFile)
            s.list(stored, anna, anna, 0644);
        c.plant(planted);
        giveTo(::lchown(planted.c_str(), bert, bert));
        struct stat before = statusOf(planted);
        std::string bytes = readFileIfExists(s.path).value_or("");
        Played p = playAs(annaAlone, s.path, "Anna");
        struct stat after = statusOf(planted);
        bool ok = CHECK(p.clean);
        ok = CHECK(p.err.find(planted) != std::string::npos) && ok;
        ok = CHECK(p.err.find(c.why) != std::string::npos) && ok;
        ok = CHECK(p.err.find(advice) != std::string::npos) && ok;
        ok = CHECK(p.err.find("your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK_EQ(after.st_ino, before.st_ino) && ok;
        ok = CHECK_EQ(after.st_mode, before.st_mode) && ok;
        ok = CHECK_EQ(after.st_uid, bert) && ok;
        ok = CHECK(readFile(s.path) == bytes) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << p.err;
    }
}

TEST(aWaitForALockFileOthersMayOpenNamesItsOwnerAndMode)
{
    // Bert, who may not write Anna's list, planted its lock file open to
    // everyone and holds it. Anna's game waits until its deadline and then
    // says whose the lock file is and how open.
    Shared s(01777, 0);
    s.list(stored, anna, anna, 0644);
    const std::string lock = highscore::lockFileName(s.path);
    writeFile(lock, "");
    giveTo(::chown(lock.c_str(), bert, bert));
    ::chmod(lock.c_str(), 0666);
    int held[2], release[2];
    REQUIRE(::pipe(held) == 0 && ::pipe(release) == 0);
    pid_t holder = spawn([&] {
        int fd = become(bertAlone) ? ::open(lock.c_str(), O_RDWR | O_CLOEXEC) : -1;
        char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        char byte;
        if (::write(held[1], &taken, 1) != 1 || ::read(release[0], &byte, 1) < 0)
            ::_exit(4);
    });
    char taken = 0;
    REQUIRE(::read(held[0], &taken, 1) == 1 && taken == 1);
    highscore::testing::setWaitBound(std::chrono::milliseconds(300));
    Played p = playAs(annaAlone, s.path, "Anna");
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK(::write(release[1], "x", 1) == 1);
    CHECK(exitedCleanly(holder));
    CHECK(p.clean);
    CHECK(p.err.find("the lock file belongs to uid 4102 and has mode 0666") != std::string::npos);
    CHECK_EQ(modeOf(lock), mode_t{0666});
}

TEST(aSaveRemovesOnlyTemporariesItsPlayerCouldHaveMade)
{
    // In a folder open to all, Bert, who may not write Anna's list, plants
    // files named like its temporaries, beside ones that killed saves of
    // Anna's and of root's left. A save of Anna's or of root's removes
    // theirs and leaves Bert's alone (as few of his as a save looks at in
    // all, so that it reaches the others).
    const std::size_t planted = highscore::sweptTemporaries - 2;
    for (const Player &player : {annaAlone, Player{0, {0}}}) {
        Shared s(0777, 0);
        s.list(stored, anna, anna, 0644);
        const std::string debris = s.path + ".tmp.1.2.3";
        writeFile(debris, "left by a killed save");
        giveTo(::chown(debris.c_str(), anna, anna));
        const std::string rootsDebris = s.path + ".tmp.4.5.6";
        writeFile(rootsDebris, "left by a killed save of root's");
        REQUIRE(exitedCleanly(spawn([&] {
            if (!become(bertAlone))
                ::_exit(1);
            for (std::size_t n = 0; n < planted; ++n)
                writeFile(s.path + ".tmp." + std::to_string(1000 + n) + ".1.1", "");
        })));
        Played p = playAs(player, s.path, "Player");
        std::size_t left = 0;
        for (const auto &entry : fs::directory_iterator(s.dir))
            left += statusOf(entry.path()).st_uid == bert ? 1 : 0;
        bool ok = CHECK_EQ(p.err, std::string());
        ok = CHECK(!fs::exists(debris)) && ok;
        ok = CHECK_EQ(fs::exists(rootsDebris), player.uid != 0) && ok;
        ok = CHECK_EQ(left, planted) && ok;
        if (!ok)
            std::cout << "    player: " << player.uid << "\n";
    }
}

int main(int argc, char **argv)
{
    if (::geteuid() != 0)
        return skipTest("highscore_other_users_test: skipped: acting as other users needs root");
    return check::runAll(argc, argv);
}
