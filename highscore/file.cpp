// The highscore file on disk, through POSIX calls: O_EXCL | O_NOFOLLOW so
// that nothing planted beside the list is followed or replaced, fsync and
// rename so that the file is never torn.

#include "highscore/file.h"

#include "highscore/access.h"
#include "highscore/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace highscore {

namespace {

// How much of a file one read takes: few calls even for the largest list,
// and little memory beside the bytes kept.
constexpr std::size_t readChunk = 64 * 1024;

// The clock's part of a temporary file's name is its ticks modulo this
// prime: at most ten digits, and still different from one save to the next.
constexpr unsigned long long tickModulus = 1000000007ULL;

// How many names createTemporary() tries before it gives up: another name
// is taken only while one is held already, and two in a row are unlikely.
constexpr int temporaryNameTries = 10;

// The most symbolic links that resolveList() follows one after another: as
// many as Linux follows in a path, so that a chain the system would open
// is followed, and a loop ends.
constexpr int maxLinks = 40;

// A name for this game's temporary file that no other game, running now or
// before, is likely to have chosen.
std::string temporaryName(const std::string &path)
{
    static std::atomic<unsigned> counter{0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return path + ".tmp." + std::to_string(::getpid()) + "." +
           std::to_string(static_cast<unsigned long long>(ticks) % tickModulus) + "." +
           std::to_string(counter++);
}

// Flushes the directory of path (see flushDirectoryOf()), with file a
// descriptor on its file system or -1.
bool flushed(const std::string &path, int file, std::string *error)
{
    Failure why = flushDirectoryOf(directoryOf(path), path, file);
    return !why || fail(error, path + " is written, but it could not be flushed to disk", why);
}

// A new, private temporary file beside path, with a name no other game uses.
Fd createTemporary(const std::string &path, std::string *temp, std::string *error)
{
    Fd fd;
    for (int attempt = 0; attempt < temporaryNameTries && !fd; ++attempt) {
        *temp = temporaryName(path);
        fd = createPrivate(*temp);
        if (!fd && fd.why().code() != EEXIST)
            break;
    }
    if (!fd)
        fail(error, "cannot create " + *temp, fd.why());
    return fd;
}

} // namespace

namespace {

// Puts the components of path onto *todo, the first one last, so that it
// is taken next.
void pushComponents(const std::string &path, std::vector<std::string> *todo)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    todo->insert(todo->end(), parts.rbegin(), parts.rend());
}

// The path that is component part of the folder at done ("" for the
// current folder, "/" for the root), which holds no link: "..", then,
// goes up by name.
std::string joined(const std::string &done, const std::string &part)
{
    std::size_t slash = done.rfind('/');
    std::string last = slash == std::string::npos ? done : done.substr(slash + 1);
    if (part != ".." || done.empty() || last == "..")
        return done.empty() ? part : done == "/" ? "/" + part : done + "/" + part;
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : done.substr(0, slash);
}

// The target of the link at name, whose status is st.
bool linkTarget(const std::string &name, const struct stat &st, std::string *target,
                std::string *error)
{
    std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t size = ::readlink(name.c_str(), text.data(), text.size());
    if (Failure why = failure(size))
        return fail(error, "cannot follow " + name, why);
    if (size == 0 || static_cast<std::size_t>(size) >= text.size())
        return fail(error, "cannot follow " + name, Failure::because(size == 0 ? ENOENT : ELOOP));
    target->assign(text.data(), static_cast<std::size_t>(size));
    return true;
}

} // namespace

bool resolveList(const std::string &path, std::string *real, std::string *error)
{
    // Every component is looked at, of path and of every link's target, so
    // that no link of anyone else's is followed anywhere on the way.
    std::vector<std::string> todo;
    pushComponents(path, &todo);
    std::string done = !path.empty() && path.front() == '/' ? "/" : "";
    struct stat st {};
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        std::string next = part == "." ? done : joined(done, part);
        // Whatever cannot be looked at is read by readList(), which says why.
        bool found = !next.empty() && ::lstat(next.c_str(), &st) == 0;
        if (!found || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (!mayFollow(st)) {
            *error = next + " is a symbolic link that is not followed; " + removalAdvice(st.st_uid);
            return false;
        }
        std::string target;
        if (!linkTarget(next, st, &target, error))
            return false;
        if (++links > maxLinks)
            return fail(error, "cannot follow " + next, Failure::because(ELOOP));
        if (target.front() == '/')
            done = "/";
        pushComponents(target, &todo);
    }
    // A link to a device, a directory or a FIFO leads to no list, and its
    // lock file would be made beside it, in /dev for /dev/null.
    if (links > 0 && ::lstat(done.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = path + " is a symbolic link to " + done +
                 ", which is not a regular file; it is not followed";
        return false;
    }
    *real = done.empty() ? "." : done;
    return true;
}

void removeTemporaries(const std::string &path)
{
    std::string dir = directoryOf(path);
    std::string prefix = std::filesystem::path(path).filename().string() + ".tmp.";
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr)
        return;
    // temporaryName() makes prefix + three dot-separated decimal numbers.
    auto ours = [&prefix](const std::string &entry) {
        if (entry.compare(0, prefix.size(), prefix) != 0)
            return false;
        int numbers = 0;
        for (std::size_t at = prefix.size(); at <= entry.size(); ++numbers) {
            std::size_t end = std::min(entry.find('.', at), entry.size());
            if (end == at || entry.find_first_not_of("0123456789", at) < end)
                return false;
            at = end + 1;
        }
        return numbers == 3;
    };
    const OwnTemporaries own(path);
    int fd = ::dirfd(listing);
    std::vector<std::string> names;
    std::size_t seen = 0;
    std::size_t examined = 0;
    for (const dirent *item; seen < sweptEntries && examined < sweptTemporaries &&
                             (item = ::readdir(listing)) != nullptr;
         ++seen) {
        struct stat st {};
        if (!ours(item->d_name))
            continue;
        ++examined;
        if (::fstatat(fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && own.couldHaveMade(st))
            names.push_back(item->d_name);
    }
    for (const std::string &entry : names)
        ::unlinkat(fd, entry.c_str(), 0);
    ::closedir(listing);
}

namespace {

// One try of readList(): 0, or why it failed (see withRetries()), with
// *error set.
int readOnce(const std::string &path, std::uint64_t limit, ListFile *file, std::string *error)
{
    // The code of why a call failed, with *error saying so.
    auto failed = [&](Failure why) {
        fail(error, "cannot read " + path, why);
        return why.code();
    };
    *file = ListFile{};
    Fd fd = openForReading(path);
    if (!fd && fd.why().code() == ELOOP) {
        *error = "cannot read " + path + ": it became a symbolic link";
        return -1;
    }
    if (!fd)
        return fd.why().code() == ENOENT ? 0 : failed(fd.why());
    file->exists = true;
#ifdef AT_STATX_FORCE_SYNC
    // A share may hold the size of the file that had this name before another
    // client replaced it, and reading stops there: ask for it afresh.
    struct statx fresh {};
    ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh);
#endif
    struct stat st {};
    if (Failure why = failure(::fstat(fd.get(), &st)))
        return failed(why);
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot read " + path + ": not a regular file; " + removalAdvice(st.st_uid);
        return -1;
    }
    file->status = st;
    std::vector<char> buffer(readChunk);
    while (file->bytes.size() <= limit) {
        std::uint64_t wanted =
            std::min<std::uint64_t>(buffer.size(), limit + 1 - file->bytes.size());
        std::size_t got = 0;
        if (Failure why = readFull(fd.get(), buffer.data(), static_cast<std::size_t>(wanted), &got))
            return failed(why);
        file->bytes.append(buffer.data(), got);
        if (got < wanted)
            break; // readFull() stops short only at the end of the file
    }
    return 0;
}

} // namespace

bool readList(const std::string &path, std::uint64_t limit,
              std::chrono::steady_clock::time_point deadline, ListFile *file, std::string *error)
{
    return withRetries(deadline, [&] { return readOnce(path, limit, file, error); }) == 0;
}

namespace {

// Whether the time a is before b.
bool earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The time one nanosecond after t.
timespec later(timespec t)
{
    if (++t.tv_nsec == 1000 * 1000 * 1000L) { // a second
        t.tv_nsec = 0;
        ++t.tv_sec;
    }
    return t;
}

// Whether the regular file at path, not a link, holds exactly bytes; it
// reads no more of the file than bytes holds.
bool holdsBytes(const std::string &path, const std::string &bytes)
{
    Fd fd = openForReading(path);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    std::vector<char> buffer(readChunk);
    std::size_t got = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t wanted = std::min(buffer.size(), bytes.size() - at);
        if (readFull(fd.get(), buffer.data(), wanted, &got) || got != wanted ||
            std::memcmp(buffer.data(), bytes.data() + at, wanted) != 0)
            return false;
        at += wanted;
    }
    char more;
    return !readFull(fd.get(), &more, 1, &got) && got == 0; // grown since the fstat: not the same
}

// What writeNewFile() makes.
struct NewFile {
    const std::string &bytes;
    const struct stat *like;  // the list whose access it gets (giveAccess()); null: none yet
    const timespec *written;  // the time it is dated; null: when it is written
    const std::string *shown; // the name a failed write is told by; null: the temporary file's
    std::string *warning;     // why it could not be given the list's permissions
};

// Writes file.bytes to a new private temporary file beside path, gives it
// the list's access, dates it, flushes it to disk and hands its name to
// place(temp, &moved), which gives it its own name and says whether it
// renamed the temporary file there. The temporary file is then removed,
// unless it was renamed; no other file is ever removed. *fd is left on the
// new file, for its status and for flushing its directory.
template <typename Place>
bool writeNewFile(const std::string &path, const NewFile &file, Place place, Fd *fd,
                  std::string *error)
{
    std::string temp;
    *fd = createTemporary(path, &temp, error);
    if (!*fd)
        return false;
    const std::string &shown = file.shown ? *file.shown : temp;
    Failure why;
    bool ok = giveAccess(fd->get(), path, file.like, file.warning, error);
    if (ok && (why = writeAll(fd->get(), file.bytes.data(), file.bytes.size())))
        ok = fail(error, "cannot write " + shown, why);
    timespec stamps[2]{};
    if (file.written)
        stamps[0] = stamps[1] = *file.written;
    if (ok && file.written && (why = failure(::futimens(fd->get(), stamps))))
        ok = fail(error, "cannot date " + shown, why);
    if (ok && (why = failure(::fsync(fd->get()))))
        ok = fail(error, "cannot write " + shown, why);
    bool moved = false;
    ok = ok && place(temp, &moved);
    if (!moved)
        ::unlink(temp.c_str()); // our own temporary file, and only that
    return ok;
}

// The names of backups of the list that this player may use: free ones,
// and this player's backups.
struct Slot {
    std::string name;
    bool isFree;
    timespec written;
};

// The first keptBackups names path.bak.N that are free or this player's
// backups, into *slots.
bool findSlots(const std::string &path, uid_t listOwner, std::vector<Slot> *slots,
               std::string *error)
{
    const std::string prefix = path + ".bak.";
    for (unsigned long long n = 1; slots->size() < keptBackups; ++n) {
        std::string candidate = prefix + std::to_string(n);
        struct stat st {};
        if (Failure why = failure(::lstat(candidate.c_str(), &st))) {
            if (why.code() != ENOENT)
                return fail(error, "cannot keep a backup of " + path, why);
            slots->push_back({candidate, true, {}});
        } else if (ownBackup(st, listOwner)) {
            slots->push_back({candidate, false, st.st_mtim});
        }
    }
    return true;
}

// Among slots: the newest and the oldest backup, and the first free name;
// null where there is none.
struct Chosen {
    const Slot *newest = nullptr;
    const Slot *oldest = nullptr;
    const Slot *firstFree = nullptr;
};

Chosen choose(const std::vector<Slot> &slots)
{
    Chosen chosen;
    for (const Slot &slot : slots) {
        if (slot.isFree) {
            chosen.firstFree = chosen.firstFree ? chosen.firstFree : &slot;
            continue;
        }
        if (!chosen.newest || !earlier(slot.written, chosen.newest->written))
            chosen.newest = &slot;
        if (!chosen.oldest || earlier(slot.written, chosen.oldest->written))
            chosen.oldest = &slot;
    }
    return chosen;
}

// When a new backup is dated: now, or, should the file system's clock be
// too coarse for that, just after the newest backup, so that the new one is
// dated after every other.
timespec backupTime(const Slot *newest)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return newest && !earlier(newest->written, now) ? later(newest->written) : now;
}

// Puts the temporary file temp at the backup's name. A free name is taken
// only if it is still free; an own backup is replaced in one step, so that
// it is never lost before its successor is whole.
bool placeBackup(const std::string &temp, const Slot &target, bool *moved, std::string *error)
{
    Failure why;
    if (!target.isFree) {
        why = failure(::rename(temp.c_str(), target.name.c_str()));
        *moved = !why;
        return !why || fail(error, "cannot replace " + target.name, why);
    }
    // Where links cannot be made, a rename does, as the name was free.
    if ((why = failure(::link(temp.c_str(), target.name.c_str()))) && why.code() != EEXIST) {
        why = failure(::rename(temp.c_str(), target.name.c_str()));
        *moved = !why;
    }
    return !why || fail(error, "cannot create " + target.name, why);
}

} // namespace

bool keepBackup(const std::string &path, const ListFile &file, std::string *name, bool *made,
                std::string *error)
{
    *made = false;
    std::vector<Slot> slots;
    if (!findSlots(path, file.status.st_uid, &slots, error))
        return false;
    const Chosen chosen = choose(slots);
    if (chosen.newest && holdsBytes(chosen.newest->name, file.bytes)) {
        *name = chosen.newest->name;
        return flushed(*name, -1, error); // it may be one whose flush failed
    }
    const Slot &target = chosen.firstFree ? *chosen.firstFree : *chosen.oldest;
    *name = target.name;
    // Backups are told apart by the time they were written.
    const timespec written = backupTime(chosen.newest);
    std::string ignored; // a backup that stays private is no harm
    Fd fd;
    bool ok = writeNewFile(
        path, NewFile{file.bytes, &file.status, &written, nullptr, &ignored},
        [&](const std::string &temp, bool *moved) {
            return placeBackup(temp, target, moved, error);
        },
        &fd, error);
    *made = ok && flushed(*name, fd.get(), error);
    return *made;
}

bool replaceFile(const std::string &path, const std::string &bytes, const ListFile &old,
                 Replaced *done, std::string *error)
{
    *done = Replaced{};
    Fd fd;
    auto toPath = [&](const std::string &temp, bool *moved) {
        Failure why = failure(::rename(temp.c_str(), path.c_str()));
        *moved = !why;
        return !why || fail(error, "cannot write " + path, why);
    };
    if (!writeNewFile(
            path,
            NewFile{bytes, old.exists ? &old.status : nullptr, nullptr, &path, &done->warning},
            toPath, &fd, error))
        return false;
    done->renamed = true;
    ::fstat(fd.get(), &done->status);
    return flushed(path, fd.get(), error);
}

bool flushDirectory(const std::string &path, std::string *error)
{
    return flushed(path, -1, error);
}

} // namespace highscore
