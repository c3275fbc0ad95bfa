// The Highscore component in directories that several players share, each
// game played by a forked process that has become another user (numeric
// users and groups that need no account). Acting as other users needs root:
// without it the program says so in one line and reports itself skipped.

#include "highscore/file.h"
#include "highscore/support.h"

#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t anna = 4101, bert = 4102, cleo = 4103;
constexpr gid_t games = 4200, others = 4201;

// A player: a user with a group of its own and further groups.
struct Player {
    uid_t uid;
    std::vector<gid_t> groups; // the first is the player's own group
};

const Player annaIn{anna, {anna, games}};
const Player bertIn{bert, {bert, games}};
const Player cleoIn{cleo, {cleo, games}};
const Player bertAlone{bert, {bert}};

// Becomes player in a forked child; false if that fails.
bool become(const Player &player)
{
    return ::setgroups(player.groups.size(), player.groups.data()) == 0 &&
           ::setresgid(player.groups[0], player.groups[0], player.groups[0]) == 0 &&
           ::setresuid(player.uid, player.uid, player.uid) == 0;
}

// One game of player: an entry named name, the round, and what it said on
// standard error. A child that could not become the player says so.
std::string playAs(const Player &player, const std::string &path, const std::string &name)
{
    int err[2];
    if (::pipe(err) != 0)
        return "pipe failed";
    pid_t game = spawn([&] {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        if (!become(player)) {
            std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(player.uid));
            return;
        }
        quietGame(path, name, 1.0, 10);
    });
    ::close(err[1]);
    std::string said = readAll(err[0]);
    exitedCleanly(game);
    return said;
}

// A scratch directory that other users can pass through, with the shared
// directory inside it and the list in that.
struct Shared {
    Shared(mode_t mode, gid_t group)
    {
        ::chmod(root.path.c_str(), 0711);
        fs::create_directory(dir);
        ::chown(dir.c_str(), 0, group);
        ::chmod(dir.c_str(), mode);
    }
    // Puts bytes as the list, owned by owner:group with mode.
    void list(const std::string &bytes, uid_t owner, gid_t group, mode_t mode) const
    {
        writeFile(path, bytes);
        ::chown(path.c_str(), owner, group);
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

} // namespace

TEST(aGroupSharedListStaysShared)
{
    // Members take turns on a list of their group: it keeps its group and
    // mode, so that every next member can still write it.
    Shared s(0770, games);
    s.list(stored, anna, games, 0660);
    for (const auto &[player, name] :
         {std::pair{bertIn, "Bert"}, {cleoIn, "Cleo"}, {annaIn, "Anna"}, {bertIn, "Bert again"}}) {
        std::string said = playAs(player, s.path, name);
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
    };
    const Case cases[] = {
        {"a member who may only read it", 0770, games, anna, games, 0640, bertIn,
         "this player may not write it: Permission denied"},
        {"a player who may not read it either", 0777, games, anna, games, 0600, bertIn,
         "cannot read"},
        {"its owner, outside its group", 0777, games, bert, others, 0660, bertAlone,
         "cannot give a new file its group 4201"},
    };
    for (const Case &c : cases) {
        Shared s(c.dirMode, c.dirGroup);
        std::string damaged = stored + "not an entry\n";
        s.list(damaged, c.owner, c.group, c.mode);
        std::string said = playAs(c.player, s.path, "Bert");
        struct stat st = statusOf(s.path);
        bool ok = CHECK(readFile(s.path) == damaged);
        ok = CHECK_EQ(st.st_uid, c.owner) && ok;
        ok = CHECK_EQ(st.st_gid, c.group) && ok;
        ok = CHECK_EQ(st.st_mode & 07777, c.mode) && ok;
        ok = CHECK_EQ(countLines(said), std::size_t{1}) && ok;
        ok = CHECK(said.find(c.why) != std::string::npos) && ok;
        ok = CHECK(said.find("; your entry is not stored\n") != std::string::npos) && ok;
        ok = CHECK_EQ(filesIn(s.dir), std::string("highscores.txt")) && ok; // no backup
        if (!ok)
            std::cout << "    case: " << c.what << "\n    said: " << said;
    }
}

TEST(aListOpenToEveryoneNeedsNoGroup)
{
    // The group of a list that everyone may write grants nothing more: a
    // player outside it replaces the list as before.
    Shared s(0777, games);
    s.list(stored, anna, others, 0666);
    CHECK_EQ(playAs(bertAlone, s.path, "Bert"), std::string());
    CHECK_EQ(statusOf(s.path).st_mode & 07777, mode_t{0666});
    std::vector<std::string> expected = {"Bert", "Alice"};
    CHECK_EQ(joined(namesOf(s.path)), joined(expected));
}

TEST(aBackupIsNeverMoreOpenThanTheList)
{
    // Another member keeps the damaged list's bytes: the backup has the
    // list's group and mode, whatever the player's umask.
    for (mode_t mode : {mode_t{0660}, mode_t{0664}}) {
        Shared s(0770, games);
        std::string damaged = stored + "not an entry\n";
        s.list(damaged, anna, games, mode);
        ::umask(0);
        std::string said = playAs(bertIn, s.path, "Bert");
        ::umask(022);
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
        bool ok = highscore::readList(s.path, 1 << 20, &file, &error) &&
                  highscore::mayReplace(s.path, file, &error) &&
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

int main(int argc, char **argv)
{
    if (::geteuid() != 0) {
        std::cout << "SKIP: acting as other users needs root\n";
        return 77;
    }
    return check::runAll(argc, argv);
}
