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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
              mode_t mask = 022, bool won = true)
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
        if (won)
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

// While it lives, the user database (/etc/passwd and /etc/group, as the
// system has them) also knows anna, bert and cleo, all three in games, and
// dora (4104) in no group but her own, as a game asks it for the groups of
// a lock file's owner. It is put over the system's in this program's own
// mount namespace (main() makes it), so that nothing outside sees it.
struct KnownUsers {
    KnownUsers()
    {
        std::string passwd = readFile("/etc/passwd"), group = readFile("/etc/group");
        for (const auto &[name, id] :
             {std::pair{"anna", 4101}, {"bert", 4102}, {"cleo", 4103}, {"dora", 4104}}) {
            const std::string ids = std::to_string(id) + ":" + std::to_string(id);
            passwd += std::string(name) + ":x:" + ids + "::/:/bin/false\n";
            group += std::string(name) + ":x:" + std::to_string(id) + ":\n";
        }
        group += "games:x:4200:anna,bert,cleo\nothers:x:4201:\n";
        writeFile(files / "passwd", passwd);
        writeFile(files / "group", group);
        ::chmod(files.path.c_str(), 0755);
        for (const char *name : {"passwd", "group"}) {
            const std::string file = files / name, over = std::string("/etc/") + name;
            ::chmod(file.c_str(), 0644);
            if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                std::perror("highscore_other_users_test: cannot set a case up: mount");
                std::exit(1);
            }
        }
    }
    ~KnownUsers()
    {
        ::umount("/etc/group");
        ::umount("/etc/passwd");
    }
    KnownUsers(const KnownUsers &) = delete;
    KnownUsers &operator=(const KnownUsers &) = delete;

    TempDir files;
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
    KnownUsers users;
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
         "you cannot write "},
        {"a member who may only read it, and may open its lock file", 0770, games, anna, games,
         0640, bertIn, "you may not write it", 0660},
        {"its owner, who made it read-only", 0777, games, anna, anna, 0444, annaAlone,
         "you may not write it", 0600},
        {"a player who may not read it either", 0777, games, anna, games, 0600, bertIn,
         "Permission denied; it belongs to uid 4101: ask uid 4101 to let you read and write it, "
         "by its group or an ACL; your entry"},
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
        ok = CHECK_EQ(said.find("remove"), std::string::npos) && ok; // the list others share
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
    CHECK(playAs(bertIn, s.path, "Bert").err.find("you cannot write ") != std::string::npos);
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

TEST(aRoundWithNothingToStoreLeavesAnotherUsersListAsItIs)
{
    // Root's list is open to all (0666) in a folder open to all. Bert plays
    // a round with nothing to store: the list is not rewritten, so it stays
    // root's file, with its mode.
    Shared s(0777, 0);
    s.list(stored, 0, 0, 0666);
    const struct stat before = statusOf(s.path);
    Played p = playAs(bertAlone, s.path, "Bert", 022, false);
    bool ok = CHECK_EQ(p.err, std::string());
    struct stat after = statusOf(s.path);
    ok = CHECK(after.st_ino == before.st_ino && after.st_uid == 0) && ok;
    ok = CHECK_EQ(after.st_mode & 07777, mode_t{0666}) && ok;
    ok = CHECK(readFile(s.path) == stored) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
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
        highscore::Place place;
        highscore::ListFile file;
        std::string error;
        highscore::KeptBackup kept;
        highscore::Replaced done;
        bool ok = highscore::resolveList(s.path, &place, &error) &&
                  highscore::readList(place, 1 << 20, {}, &file, &error) &&
                  (!file.exists || highscore::mayReplace(place, file.status, {}, &error)) &&
                  highscore::keepBackup(place, file, &kept, &error) && kept.made &&
                  highscore::replaceFile(place, "highscores v1\n", file, &done, &error);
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
                           "is a symbolic link that is not followed; it belongs to uid 4102, and "
                           "only your own links and root's are followed: play in the folder it "
                           "leads to;") != std::string::npos) &&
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
    CHECK(his.err.find("you cannot write ") != std::string::npos);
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

constexpr const char *hardLinks = "/proc/sys/fs/protected_hardlinks";
constexpr const char *symbolicLinks = "/proc/sys/fs/protected_symlinks";

// Switches one of the kernel's protections of links off while it lives:
// the one of hard links, so that anyone may link any file, or the one of
// symbolic links, so that a link in a sticky folder is followed whoever
// owns it; ok() tells whether it could.
struct Unprotected {
    explicit Unprotected(const char *what) : setting(what)
    {
        std::string was = readFileIfExists(setting).value_or("");
        ok_ = !was.empty() && set("0\n");
        before_ = was;
    }
    ~Unprotected()
    {
        if (ok_)
            set(before_);
    }
    Unprotected(const Unprotected &) = delete;
    Unprotected &operator=(const Unprotected &) = delete;
    bool ok() const
    {
        return ok_;
    }

  private:
    bool set(const std::string &value) const
    {
        int fd = ::open(setting, O_WRONLY | O_CLOEXEC);
        bool done = fd >= 0 &&
                    ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    const char *setting;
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
        std::optional<Unprotected> unprotected;
        if (c.unprotected && !unprotected.emplace(hardLinks).ok()) {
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
    // and what to do, and leaves it as it is. A lock file that no game can
    // use is Bert's to remove; a list, which others may play on, is not.
    const std::string removal = "it belongs to uid 4102, and no game needs it: ask uid 4102 or "
                                "the folder's owner to remove it";
    struct Case {
        const char *what;
        bool atLockFile; // else at the list's name
        void (*plant)(const std::string &name);
        std::string why;
        std::string advice = "";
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
         [](const std::string &name) { writeFile(name, "highscores v2\n"); }, "another version",
         "it belongs to uid 4102: play that version here, or this one in another folder"},
        {"a list of his own open to everyone", false,
         [](const std::string &name) {
             writeFile(name, stored);
             ::chmod(name.c_str(), 0666);
         },
         "only its owner may replace it",
         "it belongs to uid 4102: ask uid 4102 to move it to a team folder, or play in another "
         "folder"},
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
        const std::string &advice = c.atLockFile ? removal : c.advice;
        ok = CHECK(p.err.find(advice) != std::string::npos) && ok;
        ok = CHECK(c.atLockFile || p.err.find("remove") == std::string::npos) && ok;
        ok = CHECK(p.err.find("your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK_EQ(after.st_ino, before.st_ino) && ok;
        ok = CHECK_EQ(after.st_mode, before.st_mode) && ok;
        ok = CHECK_EQ(after.st_uid, bert) && ok;
        ok = CHECK(readFile(s.path) == bytes) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << p.err;
    }
}

TEST(aSetGroupIdFoldersGroupMakesNoPlantedLockFileUsable)
{
    // A set-group-ID folder open to all hands its group to every new file:
    // Dora, who is in no group of the list's, makes its lock file, which so
    // gets the group that may write the list, and holds it. Her file is not
    // used: Anna's game does not wait for her, and says whose it is.
    KnownUsers users;
    Shared s(03777, games);
    s.list(stored, anna, games, 0660);
    const std::string lock = highscore::lockFileName(s.path);
    LockHolder holder([&] {
        int fd = become(Player{4104, {4104}})
                     ? ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                     : -1;
        return fd >= 0 && ::fchmod(fd, 0666) == 0 ? fd : -1;
    });
    REQUIRE(holder.taken());
    REQUIRE(statusOf(lock).st_gid == games);
    highscore::testing::setWaitBound(std::chrono::seconds(2));
    auto started = std::chrono::steady_clock::now();
    Played p = playAs(annaIn, s.path, "Anna");
    auto took = std::chrono::steady_clock::now() - started;
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK(holder.release());
    bool ok = CHECK(p.clean);
    ok = CHECK(took < std::chrono::seconds(1)) && ok;
    ok = CHECK(p.err.find("dora, who may not write") != std::string::npos) && ok;
    ok =
        CHECK(p.err.find("ask dora or the folder's owner to remove it") != std::string::npos) && ok;
    ok = CHECK(readFile(s.path) == stored) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(aLockFileOthersMayOpenNamesItsOwnerModeAndRemedy)
{
    // Anna's list has a lock file open to everyone, which Bert, who may not
    // write the list, holds. One he planted himself is not used at all: the
    // message says whose it is and to have it removed. Anna's own is used,
    // and her game waits until its deadline; as games may hold it, she is
    // told the command that closes it to Bert, never to remove it.
    struct Case {
        const char *what;
        uid_t owner;
        std::string said;
    };
    const Case cases[] = {
        {"Bert's", bert,
         "the lock file belongs to uid 4102 and has mode 0666, and no game needs it: ask uid 4102 "
         "or the folder's owner to remove it"},
        {"Anna's", anna,
         "the lock file belongs to uid 4101 and has mode 0666, more open than the list: ask uid "
         "4101 to run: chmod 0600 "},
    };
    for (const Case &c : cases) {
        Shared s(01777, 0);
        s.list(stored, anna, anna, 0644);
        const std::string lock = highscore::lockFileName(s.path);
        writeFile(lock, "");
        giveTo(::chown(lock.c_str(), c.owner, c.owner));
        ::chmod(lock.c_str(), 0666);
        LockHolder holder(
            [&] { return become(bertAlone) ? ::open(lock.c_str(), O_RDWR | O_CLOEXEC) : -1; });
        REQUIRE(holder.taken());
        highscore::testing::setWaitBound(std::chrono::milliseconds(300));
        Played p = playAs(annaAlone, s.path, "Anna");
        highscore::testing::setWaitBound(std::chrono::seconds(10));
        bool ok = CHECK(holder.release());
        ok = CHECK(p.clean) && ok;
        ok = CHECK(p.err.find(c.said) != std::string::npos) && ok;
        ok = CHECK(p.err.find("remove") == std::string::npos || c.owner == bert) && ok;
        ok = CHECK_EQ(modeOf(lock), mode_t{0666}) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << p.err;
    }
}

TEST(aGameRemovesOnlyTemporariesItsPlayerCouldHaveMade)
{
    // In a folder open to all, killed saves of Anna's and of root's left
    // their temporary files (root's games give theirs to the list's owner),
    // and Bert planted files at temporary names of his and of others'. A
    // game of Anna's or of root's removes only its own player's.
    for (const Player &player : {annaAlone, Player{0, {0}}}) {
        Shared s(0777, 0);
        s.list(stored, anna, anna, 0644);
        const std::string annasDebris = s.path + ".tmp." + std::to_string(anna);
        const std::string rootsDebris = s.path + ".tmp.0";
        for (const std::string &debris : {annasDebris, rootsDebris}) {
            writeFile(debris, "left by a killed save");
            giveTo(::chown(debris.c_str(), anna, anna));
        }
        const std::vector<std::string> berts = {s.path + ".tmp." + std::to_string(bert),
                                                s.path + ".tmp." + std::to_string(cleo),
                                                s.path + ".tmp.1.2.3"};
        REQUIRE(exitedCleanly(spawn([&] {
            if (!become(bertAlone))
                ::_exit(1);
            for (const std::string &name : berts)
                writeFile(name, "");
        })));
        Played p = playAs(player, s.path, "Player");
        bool ok = CHECK_EQ(p.err, std::string());
        ok = CHECK_EQ(fs::exists(annasDebris), player.uid != anna) && ok;
        ok = CHECK_EQ(fs::exists(rootsDebris), player.uid != 0) && ok;
        for (const std::string &name : berts)
            ok = CHECK(fs::exists(name)) && ok;
        if (!ok)
            std::cout << "    player: " << player.uid << "\n    said: " << p.err;
    }
}

namespace {

// Runs a shell command line that sets a case up; false when it fails.
bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The ACL of the file at path as getfacl shows it, without comments and
// with numbers for users and groups; "" when getfacl fails.
std::string aclOf(const std::string &path)
{
    std::string text;
    FILE *pipe = ::popen(("getfacl -cpn '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// Whether the file at path has an access ACL of its own.
bool hasAcl(const std::string &path)
{
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Whether ACLs can be set in cases here; if not, says so once per case.
bool aclsWork(const char *what)
{
    static const bool work = [] {
        TempDir probe;
        std::string file = probe / "probe";
        writeFile(file, "");
        return run("setfacl -m u:4102:r '" + file + "'");
    }();
    if (!work)
        std::cout << "    skipped: " << what << ": setfacl is missing or ACLs are not supported\n";
    return work;
}

// Whether player may open the file at path with flags.
bool mayOpen(const Player &player, const std::string &path, int flags)
{
    return exitedCleanly(spawn([&] {
        int fd = become(player) ? ::open(path.c_str(), flags | O_CLOEXEC) : -1;
        ::_exit(fd >= 0 ? 0 : 1);
    }));
}

} // namespace

TEST(aFileMadeWithTheAccessItGetsAtCreationNeedsNoMore)
{
    // Wherever accessAtCreation() says so, a file Anna's game makes with its
    // mode has what one made private and then given the list's access has:
    // the same owner, group, mode and no ACL. Elsewhere it says no.
    struct Case {
        const char *what;
        mode_t dirMode;
        uid_t listOwner; // 0: no list
        gid_t listGroup;
        mode_t listMode;
        const char *acl; // set on the list, or as the folder's default with no list
        bool atCreation;
    };
    const Case cases[] = {
        {"her own list", 0777, anna, anna, 0644, nullptr, true},
        {"her list of a team folder", 02775, anna, games, 0664, nullptr, true},
        {"a new list in a team folder", 02775, 0, 0, 0, nullptr, true},
        {"a new list in a private folder", 0777, 0, 0, 0, nullptr, true},
        {"her list in another group", 0777, anna, games, 0640, nullptr, false},
        {"her list with an ACL", 0777, anna, anna, 0640, "u:4102:r", false},
        {"a folder with a default ACL", 0777, 0, 0, 0, "u:4102:rw", false},
        {"Bert's list", 0777, bert, bert, 0666, nullptr, false},
    };
    for (const Case &c : cases) {
        if (c.acl && !aclsWork(c.what))
            continue;
        Shared s(c.dirMode, games);
        if (c.listOwner != 0)
            s.list(stored, c.listOwner, c.listGroup, c.listMode);
        if (c.acl)
            REQUIRE(run(std::string("setfacl ") + (c.listOwner ? "-m " : "-d -m ") + c.acl + " '" +
                        (c.listOwner ? s.path : s.dir) + "'"));
        const std::string made = s.path + ".made", given = s.path + ".given";
        // 0: as expected; 1: another answer; 2: the two files differ
        pid_t child = spawn([&] {
            if (!become(annaIn))
                ::_exit(3);
            ::umask(022);
            struct stat list {};
            const struct stat *like = ::stat(s.path.c_str(), &list) == 0 ? &list : nullptr;
            mode_t mode = 0;
            highscore::Place place;
            std::string walked;
            if (!highscore::resolveList(s.path, &place, &walked))
                ::_exit(3);
            if (highscore::accessAtCreation(place, like, &mode) != c.atCreation)
                ::_exit(1);
            if (!c.atCreation)
                ::_exit(0);
            ::umask(0);
            int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            ::umask(022);
            highscore::Fd other = highscore::createNew(AT_FDCWD, given, 0600);
            std::string warning, error;
            if (fd < 0 || !other ||
                !highscore::giveAccess(other.get(), place, like, &warning, &error))
                ::_exit(3);
            struct stat a = statusOf(made), b = statusOf(given);
            bool same = a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_mode == b.st_mode &&
                        ::getxattr(made.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
                        ::getxattr(given.c_str(), "system.posix_acl_access", nullptr, 0) < 0;
            ::_exit(same ? 0 : 2);
        });
        int status = 0;
        bool ok = CHECK(::waitpid(child, &status, 0) == child && WIFEXITED(status));
        ok = CHECK_EQ(WEXITSTATUS(status), 0) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(everyFileBesideAListWithAnAclHasItsAclLessReadersForTheLockFile)
{
    // Anna's list may be read by Bert and written by Cleo through ACL
    // entries, and not read by her group. Her game keeps a backup and
    // replaces the list: both carry that ACL, and the lock file the same
    // less Bert, who may only read, so that Cleo may open it and he may not.
    if (!aclsWork("a list with an ACL"))
        return;
    Shared s(0770, games);
    std::string damaged = stored + "not an entry\n";
    s.list(damaged, anna, games, 0640);
    REQUIRE(run("setfacl -m u:4102:r,u:4103:rw,g::-,m::rw '" + s.path + "'"));
    const std::string acl = aclOf(s.path);
    std::string said = playAs(annaIn, s.path, "Anna").err;
    CHECK(said.find("kept as") != std::string::npos);
    CHECK_EQ(aclOf(s.path), acl);
    CHECK_EQ(aclOf(s.dir + "/highscores.txt.bak.1"), acl);
    CHECK_EQ(modeOf(s.path), mode_t{0660});
    CHECK(mayOpen(bertIn, s.path, O_RDONLY));
    const Player member{4104, {4104, games}};
    CHECK(!mayOpen(member, s.path, O_RDONLY));
    const std::string lock = highscore::lockFileName(s.path);
    CHECK(!mayOpen(bertIn, lock, O_RDONLY));
    CHECK(!mayOpen(member, lock, O_RDONLY));
    CHECK(mayOpen(cleoIn, lock, O_RDWR));
    CHECK_EQ(playAs(cleoIn, s.path, "Cleo").err, std::string());
    std::vector<std::string> names = namesOf(s.path);
    CHECK(contains(names, "Cleo") && contains(names, "Anna") && contains(names, "Alice"));
}

TEST(aCoWriterKeepsEveryonesAccess)
{
    // The owner shares the list with a co-writer, who may write the folder
    // too, and a reader may only read it. The co-writer plays first: the
    // new list, its backup and the lock file are his, as only root can give
    // a file away, yet the owner may still do with each what she could, the
    // reader no more, and the owner's next game and his again store.
    struct Case {
        const char *what;
        Player owner, coWriter, reader;
        gid_t group;
        mode_t mode;
        const char *acl; // set on the list
    };
    const Player reader{4105, {4105}};
    const Case cases[] = {
        {"invited by an ACL entry", annaAlone, bertAlone, reader, anna, 0644, "u:4102:rw"},
        {"invited by an ACL entry of his group", annaAlone, bertIn, reader, anna, 0644,
         "g:4200:rw"},
        {"invited by an ACL entry, in the list's group that may read", annaAlone, bertIn, cleoIn,
         games, 0640, "u:4102:rw"},
        {"by the other bits, beside a reader whose entry the mask narrows", annaAlone, bertAlone,
         reader, anna, 0606, "u:4105:rw,m::r"},
    };
    for (const Case &c : cases) {
        if (!aclsWork(c.what))
            continue;
        KnownUsers users;
        Shared s(0777, 0);
        s.list(stored + "not an entry\n", c.owner.uid, c.group, c.mode);
        REQUIRE(run(std::string("setfacl -m ") + c.acl + " '" + s.path + "'"));
        const Player mate{4106, {4106, c.coWriter.groups[0]}};
        const bool mateMayWrite = mayOpen(mate, s.path, O_WRONLY);
        Played his = playAs(c.coWriter, s.path, "Co-writer");
        const std::string lock = highscore::lockFileName(s.path), backup = s.path + ".bak.1";
        bool ok = CHECK(his.err.find("kept as " + backup) != std::string::npos);
        ok = CHECK_EQ(countLines(his.err), std::size_t{1}) && ok;
        ok = CHECK_EQ(statusOf(s.path).st_uid, c.coWriter.uid) && ok;
        for (const std::string &file : {s.path, backup}) {
            ok = CHECK(mayOpen(c.owner, file, O_RDWR)) && ok;
            ok = CHECK(mayOpen(c.reader, file, O_RDONLY)) && ok;
            ok = CHECK(!mayOpen(c.reader, file, O_WRONLY)) && ok;
        }
        ok = CHECK(mayOpen(c.owner, lock, O_RDWR)) && ok;
        ok = CHECK(!mayOpen(c.reader, lock, O_RDONLY)) && ok;
        // Nor does one who shares only the co-writer's own group gain.
        ok = CHECK_EQ(mayOpen(mate, lock, O_RDWR), mateMayWrite) && ok;
        ok = CHECK_EQ(mayOpen(mate, s.path, O_WRONLY), mateMayWrite) && ok;
        ok = CHECK_EQ(playAs(c.owner, s.path, "Owner").err, std::string()) && ok;
        ok = CHECK_EQ(playAs(c.coWriter, s.path, "Co-writer again").err, std::string()) && ok;
        ok = CHECK_EQ(playAs(c.owner, s.path, "Owner again").err, std::string()) && ok;
        ok = CHECK(!mayOpen(c.reader, s.path, O_WRONLY)) && ok;
        std::vector<std::string> names = namesOf(s.path);
        for (const char *name : {"Alice", "Co-writer", "Owner", "Co-writer again", "Owner again"})
            ok = CHECK(contains(names, name)) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << his.err;
    }
}

TEST(aFoldersDefaultAclGivesNoReplacedListOrLockFileMoreThanTheList)
{
    // The folder gives Bert read and write, or read only, on every new file.
    // Anna's list has no ACL: her game's new list has none either, so Bert
    // may not write it, and its lock file is closed to him.
    struct Case {
        const char *what;
        const char *entry;
    };
    for (const Case &c : {Case{"Bert may write new files", "u:4102:rw"},
                          Case{"Bert may read new files", "u:4102:r"}}) {
        if (!aclsWork(c.what))
            return;
        Shared s(0777, 0);
        s.list(stored, anna, anna, 0644);
        REQUIRE(run(std::string("setfacl -d -m ") + c.entry + " '" + s.dir + "'"));
        bool ok = CHECK_EQ(playAs(annaAlone, s.path, "Anna").err, std::string());
        const std::string lock = highscore::lockFileName(s.path);
        ok = CHECK(!hasAcl(s.path)) && ok;
        ok = CHECK(!hasAcl(lock)) && ok;
        ok = CHECK_EQ(modeOf(s.path), mode_t{0644}) && ok;
        ok = CHECK_EQ(modeOf(lock), mode_t{0600}) && ok;
        ok = CHECK(!mayOpen(bertAlone, s.path, O_WRONLY)) && ok;
        ok = CHECK(!mayOpen(bertAlone, lock, O_RDONLY)) && ok;
        ok = CHECK(contains(namesOf(s.path), "Anna")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n";
    }
}

TEST(aTeamFolderLetsEveryMemberStoreAndTellsOthersWhyNot)
{
    // The team recipe: a set-group-ID folder of the group with group write.
    // Under umask 022 the first member's list and its lock file let the
    // group write, nothing is open to write for everyone else, 20 members'
    // games at once keep every entry, and someone outside is told why not.
    KnownUsers users;
    Shared s(02775, games);
    Played first = playAs(annaIn, s.path, "Anna");
    CHECK_EQ(first.err, std::string());
    const std::string lock = highscore::lockFileName(s.path);
    CHECK_EQ(modeOf(s.path), mode_t{0664});
    CHECK_EQ(modeOf(lock), mode_t{0660});
    CHECK_EQ(statusOf(lock).st_gid, games);
    const Player members[] = {annaIn, bertIn, cleoIn};
    TempDir said;
    CHECK(playTogether(20, [&](int i) {
        std::string err = said / std::to_string(i);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(e, 2);
        if (become(members[i % 3])) {
            ::umask(022);
            quietGame(s.path, "game " + std::to_string(i), 1.0 + i * 0.01, 50);
        }
    }));
    std::vector<std::string> names = namesOf(s.path);
    for (int i = 0; i < 20; ++i)
        if (!CHECK(contains(names, "game " + std::to_string(i))))
            std::cout << "    game " << i << " said: " << readFile(said / std::to_string(i));
    for (const std::string &file : {s.path, lock, s.dir + "/highscores.txt.bak.1"})
        CHECK_EQ(modeOf(file) & 0002, mode_t{0});
    Played outsider = playAs(Player{4104, {4104}}, s.path, "Outsider");
    if (!CHECK(outsider.err.find("you cannot write " + s.path) != std::string::npos))
        std::cout << "    said: " << outsider.err;
    CHECK(outsider.err.find("your entry is not stored") != std::string::npos);
}

TEST(aNewListElsewhereFollowsTheUmask)
{
    // Without set-group-ID, or without group write, the folder is no team's.
    for (mode_t dirMode : {mode_t{0775}, mode_t{02755}}) {
        Shared s(dirMode, games);
        giveTo(::chown(s.dir.c_str(), anna, games));
        bool ok = CHECK_EQ(playAs(annaIn, s.path, "Anna").err, std::string());
        ok = CHECK_EQ(modeOf(s.path), mode_t{0644}) && ok;
        ok = CHECK_EQ(modeOf(highscore::lockFileName(s.path)), mode_t{0600}) && ok;
        if (!ok)
            std::cout << "    folder: " << std::oct << dirMode << std::dec << "\n";
    }
}

TEST(aListOpenedLaterTellsTheExactCommandNeverToRemoveTheLockFile)
{
    // Anna opens her list to everyone after her games made its lock file
    // hers alone. Bert may write the list now, but not open the lock file,
    // which Anna's games may hold: he is told what Anna must run, and once
    // she has run it, his game stores.
    Shared s(0777, 0);
    giveTo(::chown(s.dir.c_str(), anna, anna));
    REQUIRE(playAs(annaAlone, s.path, "Anna").err.empty());
    ::chmod(s.path.c_str(), 0666);
    const std::string lock = highscore::lockFileName(s.path);
    std::string said = playAs(bertAlone, s.path, "Bert").err;
    CHECK(said.find("ask uid 4101 to run: chmod 0666 " + lock) != std::string::npos);
    CHECK_EQ(said.find("remove"), std::string::npos);
    CHECK(said.find("your entry is not stored") != std::string::npos);
    REQUIRE(exitedCleanly(
        spawn([&] { ::_exit(become(annaAlone) && ::chmod(lock.c_str(), 0666) == 0 ? 0 : 1); })));
    CHECK_EQ(playAs(bertAlone, s.path, "Bert").err, std::string());
    CHECK(contains(namesOf(s.path), "Bert"));
}

TEST(aLockFileThatShutsOutAWriterIsMendedByTheCommandItNames)
{
    // A writer of the list cannot open its lock file, which its owner's
    // games may hold. The command she is told changes only what stands in
    // the way, names who must run it, and once it has run, her game stores.
    struct Case {
        const char *what;
        uid_t lockOwner;
        gid_t group; // of the list and the lock file
        mode_t listMode, lockMode;
        const char *listAcl, *lockAcl; // for setfacl -m; null: none
        Player player;
        std::string command; // its path left out
    };
    const Case cases[] = {
        {"the folder owner's, of the list's mode", bert, anna, 0644, 0600, nullptr, nullptr,
         annaAlone, "ask root to run: chown 4101:4101 "},
        {"the folder owner's, of another mode", bert, anna, 0644, 0640, nullptr, nullptr, annaAlone,
         "ask root to run: chown 4101:4101 {} && chmod 0600 "},
        {"the list owner's, without the list's ACL", anna, games, 0644, 0600, "u:4102:rw", nullptr,
         bertIn, "ask uid 4101 to run: setfacl --set u::rw-,u:4102:rw-,g::---,m::rw-,o::--- "},
        {"the list owner's, with an ACL the list lacks", anna, anna, 0666, 0600, nullptr,
         "u:4103:rw", bertAlone, "ask uid 4101 to run: setfacl -b {} && chmod 0666 "},
    };
    for (const Case &c : cases) {
        if ((c.listAcl || c.lockAcl) && !aclsWork(c.what))
            continue;
        Shared s(0777, 0);
        giveTo(::chown(s.dir.c_str(), bert, bert));
        s.list(stored, anna, c.group, c.listMode);
        const std::string lock = highscore::lockFileName(s.path);
        writeFile(lock, "");
        giveTo(::chown(lock.c_str(), c.lockOwner, c.group));
        ::chmod(lock.c_str(), c.lockMode);
        if (c.listAcl)
            REQUIRE(run(std::string("setfacl -m ") + c.listAcl + " '" + s.path + "'"));
        if (c.lockAcl)
            REQUIRE(run(std::string("setfacl -m ") + c.lockAcl + ",m::- '" + lock + "'"));
        std::string expected = c.command + lock + ")";
        for (std::size_t at; (at = expected.find("{}")) != std::string::npos;)
            expected.replace(at, 2, lock);
        Played p = playAs(c.player, s.path, "Player");
        const std::size_t at = p.err.find(expected);
        bool ok = CHECK(at != std::string::npos);
        // Run as root, as the one it names may.
        const std::size_t start = p.err.find("to run: ") + 8;
        ok = ok && CHECK(run(p.err.substr(start, at + expected.size() - 1 - start)));
        Played again = playAs(c.player, s.path, "Player");
        ok = CHECK_EQ(again.err, std::string()) && ok;
        ok = CHECK(contains(namesOf(s.path), "Player")) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << p.err;
    }
}

TEST(aWriterShutOutLaterCannotHoldUpAGameByADescriptorFromBefore)
{
    // Anna's list was open to everyone, and so its lock file: Bert opened
    // the lock file then. Once she closes the list to him, her next game
    // shuts him out of the lock file too; the descriptor he kept locks a
    // file that is no longer the lock file, and her games do not wait for it.
    Shared s(0755, 0);
    giveTo(::chown(s.dir.c_str(), anna, anna));
    s.list(stored, anna, anna, 0666);
    REQUIRE(playAs(annaAlone, s.path, "Anna").err.empty());
    const std::string lock = highscore::lockFileName(s.path);
    REQUIRE(modeOf(lock) == 0666);
    int opened[2], narrowed[2], held[2], release[2];
    REQUIRE(::pipe(opened) == 0 && ::pipe(narrowed) == 0 && ::pipe(held) == 0 &&
            ::pipe(release) == 0);
    pid_t holder = spawn([&] {
        int fd = become(bertAlone) ? ::open(lock.c_str(), O_RDWR | O_CLOEXEC) : -1;
        char byte;
        if (fd < 0 || ::write(opened[1], "o", 1) != 1 || ::read(narrowed[0], &byte, 1) != 1)
            ::_exit(4);
        char taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        if (::write(held[1], &taken, 1) != 1 || ::read(release[0], &byte, 1) < 0)
            ::_exit(4);
    });
    char byte = 0;
    REQUIRE(::read(opened[0], &byte, 1) == 1);
    ::chmod(s.path.c_str(), 0644);
    Played narrowing = playAs(annaAlone, s.path, "Anna again");
    REQUIRE(::write(narrowed[1], "n", 1) == 1);
    char taken = 0;
    REQUIRE(::read(held[0], &taken, 1) == 1 && taken == 1);
    highscore::testing::setWaitBound(std::chrono::seconds(1));
    auto started = std::chrono::steady_clock::now();
    Played after = playAs(annaAlone, s.path, "Anna at last");
    auto took = std::chrono::steady_clock::now() - started;
    highscore::testing::setWaitBound(std::chrono::seconds(10));
    CHECK(::write(release[1], "x", 1) == 1);
    CHECK(exitedCleanly(holder));
    for (int fd :
         {opened[0], opened[1], narrowed[0], narrowed[1], held[0], held[1], release[0], release[1]})
        ::close(fd);
    CHECK_EQ(narrowing.err, std::string());
    CHECK_EQ(after.err, std::string());
    CHECK(took < std::chrono::milliseconds(900));
    CHECK_EQ(modeOf(lock), mode_t{0600});
    CHECK(!mayOpen(bertAlone, lock, O_RDONLY));
    std::vector<std::string> names = namesOf(s.path);
    CHECK(contains(names, "Anna again") && contains(names, "Anna at last"));
    CHECK_EQ(filesIn(s.dir), listAndLockFile);
}

TEST(aCrowdBesideALockFileANonWriterSwapsLosesNoEntrySilently)
{
    // In a sticky folder Bert, who may only read Anna's list, made its lock
    // file his own and open to all before her games came, and keeps
    // renaming fresh files of his over it. Each of her games either stores
    // its entry or says that it is not stored, naming the lock file.
    Shared s(01777, 0);
    s.list(stored, anna, anna, 0644);
    const std::string lock = highscore::lockFileName(s.path);
    pid_t vandal = spawn([&] {
        if (!become(bertAlone))
            ::_exit(3);
        for (unsigned n = 0;; ++n) {
            std::string fresh = s.dir + "/fresh" + std::to_string(n % 2);
            ::close(::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
            ::chmod(fresh.c_str(), 0666);
            ::rename(fresh.c_str(), lock.c_str());
        }
    });
    while (!fs::exists(lock))
        ::usleep(100);
    TempDir said;
    constexpr int crowd = 30;
    CHECK(playTogether(crowd, [&](int i) {
        std::string err = said / std::to_string(i);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(e, 2);
        if (become(annaAlone))
            quietGame(s.path, "game " + std::to_string(i), 1.0 + i * 0.01, 50);
    }));
    ::kill(vandal, SIGKILL);
    ::waitpid(vandal, nullptr, 0);
    std::vector<std::string> names = namesOf(s.path);
    for (int i = 0; i < crowd; ++i) {
        std::string err = readFile(said / std::to_string(i));
        bool told = err.find("your entry is not stored") != std::string::npos &&
                    err.find(lock) != std::string::npos;
        if (!CHECK(contains(names, "game " + std::to_string(i)) || told))
            std::cout << "    game " << i << " said: " << err;
    }
}

TEST(rootsLockFileAndBackupsAreTheListOwners)
{
    // root plays beside Anna's list: the lock file it makes, or one of its
    // own from before, is handed to Anna, whose next game stores. Its
    // backups are hers too and count as root's own: one for a damage seen
    // again, at most keptBackups for damages that differ.
    for (bool lockFromBefore : {false, true}) {
        Shared s(0755, 0);
        giveTo(::chown(s.dir.c_str(), anna, anna));
        s.list(stored, anna, anna, 0644);
        const std::string lock = highscore::lockFileName(s.path);
        if (lockFromBefore) {
            writeFile(lock, "");
            ::chmod(lock.c_str(), 0600);
        }
        bool ok = CHECK_EQ(playAs(Player{0, {0}}, s.path, "Root").err, std::string());
        ok = CHECK_EQ(statusOf(lock).st_uid, anna) && ok;
        ok = CHECK_EQ(playAs(annaAlone, s.path, "Anna").err, std::string()) && ok;
        ok = CHECK(contains(namesOf(s.path), "Anna")) && ok;
        if (!ok)
            std::cout << "    lock file from before: " << lockFromBefore << "\n";
    }
    for (bool sameDamage : {true, false}) {
        Shared s(0755, 0);
        giveTo(::chown(s.dir.c_str(), anna, anna));
        for (int round = 0; round < 13; ++round) {
            std::string bad = sameDamage ? "bad" : "bad " + std::to_string(round);
            s.list(stored + bad + "\n", anna, anna, 0644);
            playAs(Player{0, {0}}, s.path, "Root");
        }
        std::size_t backups = 0;
        for (const auto &entry : fs::directory_iterator(s.dir)) {
            bool backup = entry.path().string().find(".bak.") != std::string::npos;
            backups += backup ? 1 : 0;
            if (backup)
                CHECK_EQ(statusOf(entry.path()).st_uid, anna);
        }
        if (!CHECK_EQ(backups, sameDamage ? std::size_t{1} : std::size_t{highscore::keptBackups}))
            std::cout << "    same damage: " << sameDamage << "\n";
    }
}

TEST(aCoPlayersLinkAnywhereOnTheWayIsNotFollowed)
{
    // root's own link leads to games/highscores.txt in a public sticky
    // folder, where Bert made games a link to Cleo's private folder. Even
    // where the kernel would follow Bert's link, root's game does not: it
    // says so, and Cleo's list stays as it is, with nothing beside it.
    Unprotected unprotected(symbolicLinks);
    if (!unprotected.ok()) {
        std::cout << "    skipped: the protection of symbolic links cannot be switched off\n";
        return;
    }
    Shared s(0755, 0);
    std::string pub = s.dir + "/pub";
    std::string home = s.dir + "/cleo";
    fs::create_directory(pub);
    ::chmod(pub.c_str(), 01777);
    fs::create_directory(home);
    giveTo(::chown(home.c_str(), cleo, cleo));
    ::chmod(home.c_str(), 0700);
    std::string privateList = home + "/highscores.txt";
    writeFile(privateList, stored + "not an entry\n");
    giveTo(::chown(privateList.c_str(), cleo, cleo));
    fs::create_symlink(home, pub + "/games");
    giveTo(::lchown((pub + "/games").c_str(), bert, bert));
    fs::create_symlink("pub/games/highscores.txt", s.path);
    Played p = playAs(Player{0, {0}}, s.path, "Root");
    CHECK(p.err.find(pub + "/games is a symbolic link that is not followed") != std::string::npos);
    CHECK_EQ(readFile(privateList), stored + "not an entry\n");
    CHECK_EQ(filesIn(home), std::string("highscores.txt"));
}

TEST(aReaderWithNothingToStoreSaysNothing)
{
    // Bert may only read Anna's list, or finds none in a folder he may not
    // write. A lost round says nothing, also on a list read leniently; a won
    // one is told why not, naming the folder where it is the folder.
    struct Case {
        const char *what;
        const char *list; // null: none
        bool won;
        std::string said;
    };
    const std::string crlf = "highscores v1\r\n" +
                             entryLine(900, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Alice");
    const Case cases[] = {
        {"a lost round on a list he may only read", stored.c_str(), false, ""},
        {"a lost round on a CRLF list", crlf.c_str(), false, ""},
        {"a lost round, no list, a folder he may not write", nullptr, false, ""},
        {"a won round, no list, a folder he may not write", nullptr, true,
         "you may not write the folder "},
        {"a won round on a list he may only read", stored.c_str(), true,
         "/shared/highscores.txt: Permission denied; it belongs to uid 4101: ask uid 4101 to let "
         "you write it, by its group or an ACL; your entry is not stored\n"},
    };
    for (const Case &c : cases) {
        Shared s(0755, 0);
        giveTo(::chown(s.dir.c_str(), anna, anna));
        if (c.list)
            s.list(c.list, anna, anna, 0644);
        Played p = playAs(bertAlone, s.path, "Bert", 022, c.won);
        bool ok = CHECK(p.clean);
        if (c.said.empty())
            ok = CHECK_EQ(p.err, std::string()) && ok;
        else
            ok = CHECK(p.err.find(c.said) != std::string::npos) && ok;
        ok = CHECK(!c.list || readFile(s.path) == c.list) && ok;
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << p.err;
    }
}

TEST(anotherUsersFileAtThePlayersTemporaryNameStopsNoSave)
{
    // Bert plants a link or a file of his at the name of Anna's temporary
    // file, or of root's, in a folder open to all, sticky or not. Her game,
    // and root's, neither follows nor removes it, stores the entry all the
    // same, and leaves nothing else beside the list.
    for (const Player &player : {annaAlone, Player{0, {0}}})
        for (mode_t folder : {mode_t{0777}, mode_t{01777}})
            for (bool link : {true, false}) {
                Shared s(folder, 0);
                s.list(stored, anna, anna, 0644);
                const std::string target = s.root / "annas-notes";
                writeFile(target, "notes");
                giveTo(::chown(target.c_str(), anna, anna));
                const std::string planted = s.path + ".tmp." + std::to_string(player.uid);
                if (link)
                    fs::create_symlink(target, planted);
                else
                    writeFile(planted, "");
                giveTo(::lchown(planted.c_str(), bert, bert));
                struct stat before {};
                REQUIRE(::lstat(planted.c_str(), &before) == 0);
                Played p = playAs(player, s.path, "Anna");
                struct stat after {};
                bool ok = CHECK_EQ(p.err, std::string());
                ok = CHECK(::lstat(planted.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
                           after.st_uid == bert) &&
                     ok;
                ok = CHECK_EQ(readFile(target), std::string("notes")) && ok;
                ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna\nAlice")) && ok;
                ok = CHECK_EQ(statusOf(s.path).st_uid, anna) && ok;
                ok = CHECK_EQ(filesIn(s.dir), "highscores.txt\nhighscores.txt.lck\n" +
                                                  fs::path(planted).filename().string()) &&
                     ok;
                if (!ok)
                    std::cout << "    player " << player.uid << ", folder " << std::oct << folder
                              << std::dec << ", a link: " << link << "\n    said: " << p.err;
            }
}

TEST(anotherUsersFileAtABackupNameIsNeverTakenForABackup)
{
    // Bert put a file of his, holding exactly the damaged list's bytes, at
    // the first backup's name: Anna's game does not count it as her backup,
    // keeps the list in a backup of her own, and leaves his file alone.
    Shared s(0777, 0);
    const std::string damaged = stored + "not an entry\n";
    s.list(damaged, anna, anna, 0644);
    const std::string his = s.path + ".bak.1";
    writeFile(his, damaged);
    giveTo(::chown(his.c_str(), bert, bert));
    Played p = playAs(annaAlone, s.path, "Anna");
    bool ok =
        CHECK(p.err.find("; the original is kept as " + s.path + ".bak.2\n") != std::string::npos);
    ok = CHECK(readFile(s.path + ".bak.2") == damaged) && ok;
    ok = CHECK_EQ(statusOf(s.path + ".bak.2").st_uid, anna) && ok;
    ok = CHECK_EQ(statusOf(his).st_uid, bert) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(backupNamesFilledByAnotherUserNeverMakeMoreBackups)
{
    // Bert fills with files of his every name a game looks at for a backup
    // (.bak.1 to .32, then doubling numbers up to .2^37), in a sticky folder.
    // Anna's list has a damaged line, and she plays twelve rounds: with no
    // name free, the list is left as it is, no backup is made anywhere, and
    // she is told whose files are in the way. Had she one backup among those
    // names, each new damage would replace it, and her entry be stored.
    std::vector<std::string> names;
    for (unsigned long long n = 1; n <= 32; ++n)
        names.push_back(".bak." + std::to_string(n));
    for (unsigned long long n = 64; n <= (1ULL << 37); n *= 2)
        names.push_back(".bak." + std::to_string(n));
    const std::string damaged = stored + "not an entry\n";
    for (bool oneOfHers : {false, true}) {
        Shared s(01777, 0);
        s.list(damaged, anna, anna, 0644);
        REQUIRE(exitedCleanly(spawn([&] {
            if (!become(bertAlone))
                ::_exit(1);
            for (std::size_t i = oneOfHers ? 1 : 0; i < names.size(); ++i)
                writeFile(s.path + names[i], "Bert's");
        })));
        if (oneOfHers) {
            writeFile(s.path + names[0], "an old backup");
            giveTo(::chown((s.path + names[0]).c_str(), anna, anna));
        }
        const std::string before = filesIn(s.dir);
        bool ok = true;
        for (int game = 0; game < 12 && ok; ++game) {
            if (oneOfHers) // damaged again, as by a tool of another version
                s.list(damaged + "bad line " + std::to_string(game) + "\n", anna, anna, 0644);
            Played p = playAs(annaAlone, s.path, "Anna");
            if (oneOfHers) {
                ok = CHECK(p.err.find("; the original is kept as " + s.path + names[0]) !=
                           std::string::npos) &&
                     ok;
            } else {
                ok = CHECK(p.err.find("not writing " + s.path +
                                      ", its unreadable part could not "
                                      "be kept (every name looked at for a backup, " +
                                      s.path +
                                      ".bak.1 and 63 more, holds another file, of uid "
                                      "4102); your entry is not stored\n") != std::string::npos) &&
                     ok;
                ok = CHECK(readFile(s.path) == damaged) && ok;
            }
            ok = CHECK_EQ(filesIn(s.dir), before + (before.find(".lck") == std::string::npos
                                                        ? "\nhighscores.txt.lck"
                                                        : "")) &&
                 ok;
            if (!ok)
                std::cout << "    game " << game << ", one of hers: " << oneOfHers
                          << "\n    said: " << p.err;
        }
        for (std::size_t i = oneOfHers ? 1 : 0; i < names.size(); ++i)
            ok = CHECK_EQ(readFile(s.path + names[i]), std::string("Bert's")) && ok;
    }
}

TEST(anotherUsersListInAStickyFolderIsNamedWhateverItsMode)
{
    // In a sticky folder that Cleo owns, Bert's list is in Anna's way,
    // whatever its mode: her game names the list, whose it is and what to
    // do, blames no lock file, and leaves the list as it is. Root and Cleo,
    // who may replace it, store their entries in it, and it stays Bert's.
    const mode_t modes[] = {0600, 0000, 0644, 0666};
    for (mode_t mode : modes) {
        Shared s(01777, 0);
        giveTo(::chown(s.dir.c_str(), cleo, 0));
        ::chmod(s.dir.c_str(), 01777);
        s.list(stored, bert, bert, mode);
        Played p = playAs(annaAlone, s.path, "Anna");
        bool ok = CHECK(p.err.find(s.path) != std::string::npos);
        ok = CHECK(p.err.find("it belongs to uid 4102: ask uid 4102 ") != std::string::npos) && ok;
        ok = CHECK(p.err.find("remove") == std::string::npos) && ok; // a list others may share
        ok = CHECK(p.err.find("lock file") == std::string::npos) && ok;
        ok = CHECK(p.err.find("your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK(readFile(s.path) == stored) && ok;
        if (!ok)
            std::cout << "    mode: " << std::oct << mode << std::dec << "\n    said: " << p.err;
    }
    for (const Player &player : {Player{0, {0}}, Player{cleo, {cleo}}}) {
        Shared s(01777, 0);
        giveTo(::chown(s.dir.c_str(), cleo, 0));
        ::chmod(s.dir.c_str(), 01777);
        s.list(stored, bert, bert, 0666);
        Played p = playAs(player, s.path, "Player");
        bool ok = CHECK_EQ(p.err, std::string());
        ok = CHECK(contains(namesOf(s.path), "Player")) && ok;
        ok = CHECK_EQ(statusOf(s.path).st_uid, player.uid == 0 ? bert : cleo) && ok;
        if (!ok)
            std::cout << "    player: " << player.uid << "\n    said: " << p.err;
    }
}

TEST(aGameForkedAfterRootsGameIsTheNewUsers)
{
    // Root plays in this process first; a game forked from it that becomes
    // Anna is hers, not root's, so it may not replace Bert's list in a
    // sticky folder, and says so.
    Shared mine(0755, 0);
    round(mine.path);
    Shared s(01777, 0);
    s.list(stored, bert, bert, 0666);
    Played p = playAs(annaAlone, s.path, "Anna");
    bool ok = CHECK(p.err.find("only its owner may replace it") != std::string::npos);
    ok = CHECK(readFile(s.path) == stored) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(aListOnAReadOnlyMountIsStillShown)
{
    // The folder is mounted read-only (in a mount namespace of the game's
    // own): the game cannot make a lock file or store its entry, says so
    // once per call, and still shows the list.
    Shared s(0777, 0);
    s.list(stored, anna, anna, 0644);
    TempDir caught;
    const std::string out = caught / "out", err = caught / "err";
    bool clean = exitedCleanly(spawn([&] {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(s.dir.c_str(), s.dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, s.dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
            ::_exit(5);
        addHighscore("Anna", 1.0, 10);
        loadHighscores(s.path.c_str());
        showHighscores();
        saveHighscores(s.path.c_str());
        std::fflush(nullptr);
        ::_exit(0);
    }));
    std::string shown = readFile(out), said = readFile(err);
    bool ok = CHECK(clean);
    ok = CHECK(shown.find("Alice") != std::string::npos) && ok;
    ok = CHECK(said.find("Read-only file system") != std::string::npos) && ok;
    ok = CHECK(said.find("your entry is not stored\n") != std::string::npos) && ok;
    ok = CHECK(readFile(s.path) == stored) && ok;
    ok = CHECK_EQ(filesIn(s.dir), std::string("highscores.txt")) && ok;
    if (!ok)
        std::cout << "    shown: " << shown << "    said: " << said;
}

TEST(aListLoadedBeforeOneWhoseRewriteIsRefusedIsSavedWithWhatThatOneAdded)
{
    // Anna's game loads her list, then Bert's in a sticky folder, which she
    // may write but not replace. That second load adds his entries to the
    // game's list without storing them, so her list no longer holds it: her
    // save writes them there, and his list stays as it is.
    Shared s(0755, 0);
    giveTo(::chown(s.dir.c_str(), anna, anna));
    s.list(stored, anna, anna, 0644);
    const std::string sticky = s.root / "sticky";
    fs::create_directory(sticky);
    ::chmod(sticky.c_str(), 01777);
    const std::string his = sticky + "/highscores.txt";
    const std::string bytes =
        "highscores v1\n" + entryLine(800, "1.000000", 10, "2020-01-01T00:00:00.000000Z", "Bert");
    writeFile(his, bytes);
    giveTo(::chown(his.c_str(), bert, bert));
    ::chmod(his.c_str(), 0666);
    TempDir caught;
    const std::string err = caught / "err";
    bool clean = exitedCleanly(spawn([&] {
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, 2);
        if (!become(annaAlone))
            ::_exit(3);
        loadHighscores(s.path.c_str());
        loadHighscores(his.c_str());
        saveHighscores(s.path.c_str());
        clearHighscores();
    }));
    const std::string said = readFile(err);
    bool ok = CHECK(clean);
    ok = CHECK(said.find(his) != std::string::npos) && ok;
    ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Alice\nBert")) && ok;
    ok = CHECK(readFile(his) == bytes) && ok;
    if (!ok)
        std::cout << "    said: " << said;
}

TEST(aLockFileThePlayerMayNotOpenIsToldByTheOpensOwnReason)
{
    // No list yet, and Bert's private lock file in a sticky folder: Anna's
    // game is told why its open failed, not the reason a later look at the
    // missing list left behind.
    Shared s(01777, 0);
    const std::string lock = highscore::lockFileName(s.path);
    writeFile(lock, "");
    giveTo(::chown(lock.c_str(), bert, bert));
    ::chmod(lock.c_str(), 0600);
    Played p = playAs(annaAlone, s.path, "Anna");
    bool ok = CHECK(p.clean);
    ok = CHECK(p.err.find(lock) != std::string::npos) && ok;
    ok = CHECK(p.err.find("Permission denied") != std::string::npos) && ok;
    ok = CHECK(p.err.find("No such file or directory") == std::string::npos) && ok;
    ok = CHECK(p.err.find("your entry is not stored") != std::string::npos) && ok;
    ok = CHECK(!fs::exists(s.path)) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(aLockFileOfTheFoldersOwnerIsUsedThoughItsOwnerMayNotWriteTheList)
{
    // Cleo owns the folder and made the lock file of Anna's list, which she
    // may not write: she could replace the lock file anyway, so it is used,
    // and Anna's entry is stored.
    Shared s(0777, 0);
    giveTo(::chown(s.dir.c_str(), cleo, cleo));
    s.list(stored, anna, anna, 0644);
    const std::string lock = highscore::lockFileName(s.path);
    writeFile(lock, "");
    giveTo(::chown(lock.c_str(), cleo, cleo));
    ::chmod(lock.c_str(), 0666);
    Played p = playAs(annaAlone, s.path, "Anna");
    bool ok = CHECK(p.clean);
    ok = CHECK_EQ(p.err, std::string()) && ok;
    ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna\nAlice")) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(aReaderBesideALockFileANonWriterPlantedIsShownTheList)
{
    // Bert, who may not write Anna's list, planted its lock file. Cleo may
    // only read the list: her lost round shows it, and has nothing to say.
    Shared s(01777, 0);
    s.list(stored, anna, anna, 0644);
    const std::string lock = highscore::lockFileName(s.path);
    writeFile(lock, "");
    giveTo(::chown(lock.c_str(), bert, bert));
    ::chmod(lock.c_str(), 0666);
    Played p = playAs(cleoIn, s.path, "Cleo", 022, false);
    bool ok = CHECK(p.clean);
    ok = CHECK(p.out.find("Alice") != std::string::npos) && ok;
    ok = CHECK_EQ(p.err, std::string()) && ok;
    ok = CHECK(readFile(s.path) == stored) && ok;
    if (!ok)
        std::cout << "    shown: " << p.out << "    said: " << p.err;
}

TEST(aNewListInAFolderWhoseDefaultAclLetsAllExecuteIsNoProgram)
{
    // The folder's default ACL gives everyone execute, as new folders need:
    // a new list gets only read and write from it, like any new file there.
    if (!aclsWork("a default ACL with execute"))
        return;
    Shared s(0777, 0);
    REQUIRE(run("setfacl -d --set u::rwx,g::rwx,o::rx '" + s.dir + "'"));
    Played p = playAs(annaAlone, s.path, "Anna");
    bool ok = CHECK_EQ(p.err, std::string());
    ok = CHECK_EQ(modeOf(s.path), mode_t{0664}) && ok;
    ok = CHECK_EQ(joined(namesOf(s.path)), std::string("Anna")) && ok;
    if (!ok)
        std::cout << "    said: " << p.err;
}

TEST(aFolderOnTheWaySwappedForACoPlayersLinkIsNeverFollowed)
{
    // The list lies in games, a folder in pub, which Bert may write. While
    // the player's games run, Bert swaps games, as fast as he can, with his
    // link to a folder the player alone may write: Anna's private one, or
    // one of root's. A game that walked to games goes on in that folder
    // whatever is at its name since, and one that meets Bert's link on its
    // walk does not follow it: the private folder keeps its list's bytes,
    // and nothing is made beside it.
    struct Case {
        Player player;
        std::string list; // the private folder's list; "": none
    };
    for (const Case &c : {Case{annaAlone, stored + "not an entry\n"}, Case{Player{0, {0}}, ""}}) {
        Shared s(0755, 0);
        const std::string pub = s.dir + "/pub", games = pub + "/games", link = pub + "/link";
        const std::string home = s.dir + "/home";
        for (const std::string &dir : {pub, games, home})
            fs::create_directory(dir);
        ::chmod(pub.c_str(), 0777);
        ::chmod(games.c_str(), 0777);
        giveTo(::chown(home.c_str(), c.player.uid, c.player.uid));
        ::chmod(home.c_str(), 0700);
        if (!c.list.empty()) {
            writeFile(home + "/highscores.txt", c.list);
            giveTo(::chown((home + "/highscores.txt").c_str(), c.player.uid, c.player.uid));
        }
        const std::string before = filesIn(home);
        fs::create_symlink(home, link);
        giveTo(::lchown(link.c_str(), bert, bert));
        const pid_t swapper = spawn([&] {
            if (!become(bertAlone))
                ::_exit(2);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
            bool swapped = false;
            while (std::chrono::steady_clock::now() < end || swapped) {
                if (::renameat2(AT_FDCWD, games.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) !=
                    0)
                    ::_exit(1);
                swapped = !swapped;
            }
        });
        int rounds = 0, swapped = 0;
        for (; ::waitpid(swapper, &swapped, WNOHANG) == 0; ++rounds)
            playAs(c.player, games + "/highscores.txt", "Player " + std::to_string(rounds));
        // Once the swaps are over a round in games goes well and says
        // nothing, and no round read anything of the private list.
        const Played after = playAs(c.player, games + "/highscores.txt", "After");
        const std::vector<std::string> names = namesOf(games + "/highscores.txt");
        bool ok = CHECK(WIFEXITED(swapped) && WEXITSTATUS(swapped) == 0);
        ok = CHECK(after.clean && after.err.empty()) && ok;
        ok = CHECK(std::find(names.begin(), names.end(), "Alice") == names.end()) && ok;
        ok = CHECK_EQ(filesIn(home), before) && ok;
        if (!c.list.empty())
            ok = CHECK(readFile(home + "/highscores.txt") == c.list) && ok;
        if (!ok)
            std::cout << "    player " << c.player.uid << ", after " << rounds << " rounds\n";
    }
}

int main(int argc, char **argv)
{
    if (::geteuid() != 0)
        return skipTest("highscore_other_users_test: skipped: acting as other users needs root");
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return skipTest("highscore_other_users_test: skipped: no mount namespace of its own");
    return check::runAll(argc, argv);
}
