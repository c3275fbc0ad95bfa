// Many games answering at the same moment in one folder: for each crowd size
// given, that many processes play the Highscore component's part of a round
// (add an entry, load, show, save, clear) on one list, all released together.
// Prints per size the time until every game is done, how many of the best
// 100 entries the list kept, how many games said anything on standard error,
// and the first such line.
//
//   crowd [--dir DIR]... [--stored DIR] [--floor | --pairs N] [--planted N] SIZE...
//   e.g. crowd 16 64 200
//
// With --planted N (root only), the folder is sticky and open to all, as a
// shared folder is, and holds N empty files named like temporary files of
// the list (highscores.txt.tmp.N.1.1, none of them a player's own name),
// owned by another user (uid 65534) who may not write the list; the games
// play as uid 4101, who may not remove them.
//
// Game i answers in 1 + i/1000 s among 50 numbers, so the best 100 entries
// are those of games 0 ... 99. Each crowd starts on an empty list in a new
// folder under DIR (default: the system's temporary folder), which is
// removed afterwards; DIR may be a view of a share. Each further --dir is
// another view of the first one (a second mount of the same share, as a
// second machine has it): the crowd's folder, made under the first, is found
// there by its name, and game i plays in the view i modulo the number of
// views. The entries are counted in the list under --stored DIR, where the
// share keeps the files of the first view (e.g. the brick of a GlusterFS
// volume), and by default in the first view.
//
// --floor plays the floor of a game's turn at the list instead
// (bench/lockfloor.h): the fastest correct critical section, one per game.
// --pairs N races the two, N rounds per size, the component and the floor
// one crowd each, the one to start a round changing from round to round,
// and prints per size the median, the quartiles and the range of the
// rounds' ratios component/floor, and the median times: a change in the
// machine's load hits both crowds of a round alike.
#include "lockfloor.h"
#include "quantile.h"

#include "highscore.h"
#include "highscore/entry.h"
#include "highscore/format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What each game of a crowd plays.
enum class Subject { component, floor };

// How many temporary names another user plants beside each crowd's list
// (--planted); 0 for none.
long planted = 0;

// The player of the games beside planted files, and the planter.
constexpr uid_t player = 4101, planter = 65534;

void play(Subject subject, const std::string &list, int i, int start, const std::string &said)
{
    if (planted > 0 &&
        (::setresgid(player, player, player) != 0 || ::setresuid(player, player, player) != 0)) {
        std::perror("crowd: cannot become the player");
        ::_exit(1);
    }
    int null = ::open("/dev/null", O_WRONLY);
    int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, 1);
    ::dup2(err, 2);
    char go;
    while (::read(start, &go, 1) < 0) {
    }
    std::string name = "game " + std::to_string(i);
    double seconds = 1.0 + i / 1000.0;
    if (subject == Subject::floor) {
        // The line the component would write, made before the lock is taken.
        using namespace highscore;
        std::uint64_t micros = toMicros(seconds);
        std::string line = std::to_string(pointsFor(micros, 50)) + '\t' + secondsText(micros) +
                           "\t50\t" + timestamp() + '\t' + name + '\n';
        fs::path path = list;
        std::string error;
        if (!lockfloor::play(list, path.parent_path().string(), list + ".lck", line, &error))
            std::fprintf(stderr, "floor: %s: %s\n", name.c_str(), error.c_str());
        return;
    }
    addHighscore(name.c_str(), seconds, 50);
    loadHighscores(list.c_str());
    showHighscores();
    saveHighscores(list.c_str());
    clearHighscores();
}

// Makes folder sticky and open to all and plants count empty files of the
// planter there, named like the temporary files of the list at list.
bool plant(const fs::path &folder, const std::string &list, long count)
{
    if (::chmod(folder.c_str(), 01777) != 0) {
        std::perror(folder.c_str());
        return false;
    }
    for (long n = 0; n < count; ++n) {
        std::string name = list + ".tmp." + std::to_string(n) + ".1.1";
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool given = fd >= 0 && ::fchown(fd, planter, planter) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!given) {
            std::perror(("crowd: cannot plant " + name + " as another user").c_str());
            return false;
        }
    }
    return true;
}

// What one crowd came to.
struct Result {
    double seconds = 0;
    bool ok = false; // every one of the best kept, nothing said, no crash
};

// Where the games play and the list is counted (see the opening comment).
struct Places {
    std::vector<fs::path> views; // game i plays in views[i % views.size()]
    fs::path stored;             // where the list is counted; empty for the first view
};

// How many of the best entries of a crowd of size the list at path kept.
// The folder is read before the list, as the floor reads it, so that a view
// of a share opens the list that is there now.
int keptOfTheBest(const fs::path &path, int size)
{
    lockfloor::readFolder(path.parent_path().string());
    std::set<std::string> kept;
    for (const highscore::Entry &entry : highscore::parse(readFile(path)).entries)
        kept.insert(entry.name);
    int keptBest = 0;
    for (int i = 0; i < std::min(size, 100); ++i)
        keptBest += kept.count("game " + std::to_string(i)) > 0 ? 1 : 0;
    return keptBest;
}

// The list's path in each view, given the crowd's folder in the first;
// empty when another view does not show that folder.
std::vector<std::string> listsIn(const Places &places, const fs::path &folder)
{
    std::vector<std::string> lists;
    for (const fs::path &view : places.views) {
        fs::path there = view / folder.filename();
        std::error_code missing;
        if (!fs::is_directory(there, missing)) {
            std::fprintf(stderr, "crowd: %s is not there in %s\n", folder.filename().c_str(),
                         view.c_str());
            return {};
        }
        lists.push_back((there / "highscores.txt").string());
    }
    return lists;
}

// Plays one crowd of the given size in a new folder under the views, beside
// planted names when --planted asks for them; prints its line when show is
// set, and otherwise only when something went wrong.
Result crowd(Subject subject, const Places &places, int size, bool show)
{
    std::string pattern = (places.views[0] / "crowd.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        return {};
    }
    fs::path folder = pattern;
    std::string list = (folder / "highscores.txt").string();
    std::vector<std::string> lists = listsIn(places, folder);
    if (lists.empty() || (planted > 0 && !plant(folder, list, planted))) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return {};
    }
    std::string said =
        (fs::temp_directory_path() / ("crowd-said." + std::to_string(::getpid()))).string();
    fs::remove(said);

    int start[2];
    if (::pipe(start) != 0)
        return {};
    std::vector<pid_t> games;
    std::fflush(nullptr);
    for (int i = 0; i < size; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            play(subject, lists[static_cast<std::size_t>(i) % lists.size()], i, start[0], said);
            ::_exit(0);
        }
        if (pid < 0) {
            std::perror("fork");
            break;
        }
        games.push_back(pid);
    }
    ::close(start[0]);
    auto began = std::chrono::steady_clock::now();
    ::close(start[1]); // every game reads the end of the pipe at once
    int crashed = 0;
    for (pid_t pid : games) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        crashed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    int best = std::min(size, 100);
    int keptBest =
        keptOfTheBest(places.stored.empty() ? fs::path(list)
                                            : places.stored / folder.filename() / "highscores.txt",
                      size);
    std::string messages = readFile(said);
    long lines = std::count(messages.begin(), messages.end(), '\n');
    std::string first = messages.substr(0, messages.find('\n'));
    bool ok = keptBest == best && lines == 0 && crashed == 0;
    if (show || !ok)
        std::printf("%5d games%s: all done in %6.3f s, kept %3d of the best %3d, %ld line(s) on "
                    "stderr%s%s%s\n",
                    size,
                    (std::string(subject == Subject::floor ? " (floor)" : "") +
                     (planted > 0 ? " beside " + std::to_string(planted) + " planted" : ""))
                        .c_str(),
                    seconds, keptBest, best, lines, crashed > 0 ? ", games crashed: " : "",
                    crashed > 0 ? std::to_string(crashed).c_str() : "",
                    lines > 0 ? ("; first: " + first).c_str() : "");
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove(said, ignored);
    return {seconds, ok};
}

// Races the component against the floor, rounds crowds of size each, and
// prints the line of the ratios, and how many crowds of each went wrong;
// false when one did.
bool pairs(const Places &places, int size, int rounds)
{
    std::vector<double> ratios, component, floor;
    int wrong[2] = {0, 0}; // component, floor
    for (int round = 0; round < rounds; ++round) {
        Result first, second;
        if (round % 2 == 0) {
            first = crowd(Subject::component, places, size, false);
            second = crowd(Subject::floor, places, size, false);
        } else {
            second = crowd(Subject::floor, places, size, false);
            first = crowd(Subject::component, places, size, false);
        }
        wrong[0] += first.ok ? 0 : 1;
        wrong[1] += second.ok ? 0 : 1;
        component.push_back(first.seconds);
        floor.push_back(second.seconds);
        ratios.push_back(first.seconds / second.seconds);
    }
    std::printf("%5d games: component/floor %.2f (IQR %.2f-%.2f, range %.2f-%.2f, %d pairs); "
                "median %.3f s against %.3f s\n",
                size, paired::quantile(ratios, 0.5), paired::quantile(ratios, 0.25),
                paired::quantile(ratios, 0.75), paired::quantile(ratios, 0),
                paired::quantile(ratios, 1), rounds, paired::quantile(component, 0.5),
                paired::quantile(floor, 0.5));
    if (wrong[0] + wrong[1] > 0)
        std::printf("%5d games: crowds that lost one of the best or said anything: component %d, "
                    "floor %d, of %d each\n",
                    size, wrong[0], wrong[1], rounds);
    std::fflush(stdout);
    return wrong[0] + wrong[1] == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Places places;
    std::vector<int> sizes;
    Subject subject = Subject::component;
    int rounds = 0;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            places.views.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--stored") == 0 && i + 1 < argc)
            places.stored = argv[++i];
        else if (std::strcmp(argv[i], "--floor") == 0)
            subject = Subject::floor;
        else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--planted") == 0 && i + 1 < argc)
            planted = std::atol(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            sizes.push_back(std::atoi(argv[i]));
        else
            usage = true;
    }
    if (usage || sizes.empty() || (rounds > 0 && subject == Subject::floor)) {
        std::fprintf(stderr,
                     "usage: %s [--dir DIR]... [--stored DIR] [--floor | --pairs N] [--planted N] "
                     "SIZE...\n",
                     argv[0]);
        return 1;
    }
    if (places.views.empty())
        places.views.push_back(fs::temp_directory_path());
    bool ok = true;
    for (int size : sizes)
        ok = (rounds > 0 ? pairs(places, size, rounds) : crowd(subject, places, size, true).ok) &&
             ok;
    return ok ? 0 : 1;
}
