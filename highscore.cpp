// The highscore list of one game and the five functions the round calls.
//
// Implementation details
//
// The pieces, top down. Each includes only those below it, and file and
// lock do not include each other:
//   - this file keeps the game's state and waitBound, makes the standard
//     streams safe (openStandardStreams()) and runs each turn (syncList());
//   - file handles the list on disk as bytes, its backups and the player's
//     temporary file;
//   - lock owns the lock file beside the list, from its making to its
//     release, the wait for it, and the mark of the list its last holder left;
//   - access answers who may read, write and own what (access.h), and makes
//     no file;
//   - status tells whether a file is still the one that was seen, by its times;
//   - io holds descriptors, the list's Place (its folder held open and its
//     name), the system calls, pauses and retries, how failures travel up,
//     and the watchdog that speaks for a game its share keeps asleep;
//   - format turns the file's bytes into entries and back, with no I/O;
//   - table, with columns, lays out the list as the table the player sees,
//     with no I/O;
//   - entry defines an entry, the list's order, points, time stamps and the
//     bound on a name;
//   - testing.h holds the hook that only the component's tests call.
//
// The state kept between calls is this file's State and waitBound, io's
// random spread of pauses, the flags of lock's deadline alarm, and access's
// player id (thisPlayer()); there is no other. State holds the Place of the
// last sync, so that a save can look at whether the list changed since.
//
// A path is walked once a sync, by file's resolveList(). Every call after
// the walk, in file, lock and access alike, goes by name from the folder's
// descriptor that the walk opened, so that a folder on the way that is
// swapped since is never followed. Messages still name the files by their
// paths.
//
// Data only goes down. This file gets the bytes from file, parses them with
// format, merges them, and hands format's bytes back to file, under lock's
// lock; syncList() makes these calls, and nothing else does. file and lock
// ask access what they may do and give, and call the system through io.
//
// Where each rule lives:
//   who the player is (asked once a game)  access.cpp:thisPlayer
//   who may replace the list               access.cpp:mayReplace
//   who may make the lock file             access.cpp:whyNoLockFile
//   what a reader who may not write does   lock.cpp:ListLock::lock (readOnly()),
//                                          highscore.cpp:syncList (reads unlocked)
//   how the path is walked to the folder   file.cpp:resolveList (into io.h:Place)
//   which links are followed               access.cpp:mayFollow
//   which list is no regular file          file.cpp:resolveList, readList
//   which lock file is no regular file     lock.cpp:mayUse
//   which files are this player's          access.cpp:madeByThisPlayersGames
//                                          (through ownBackup, ownTemporary)
//   what a new file beside the list gets   access.cpp:giveAccess, keptFor, and
//                                          accessAtCreation where it is made with it
//   which owner and group a new file gets  access.cpp:takeOwnerAndGroup
//   what the lock file gets                access.cpp:giveLockFileAccess, lockPermissions
//   which lock file may be used            access.cpp:lockFileUsable
//   when the lock file is renewed          access.cpp:lockFileUnmatched (ownButUnmatched)
//   how the lock file is made or renewed   lock.cpp:makeLockFile, freshLockFile
//   when a game starts over on a new lock  lock.cpp:whyNotAtName
//   how long a game waits                  highscore.cpp:waitBound, inWait
//   how it waits for the lock              lock.cpp:takeLock
//   whether it sleeps in flock or polls    lock.cpp:signalEndsWait, DeadlineAlarm, pollForLock
//   when a stop (Ctrl-Z) takes effect      lock.cpp:HeldStops
//   which failures are tried again         io.cpp:mayPass, Retries::again
//   which calls are tried again            lock.cpp:ListLock::lock, file.cpp:readAfresh,
//                                          access.cpp:mayReplace
//   whether the folder is local or shared  file.cpp:servedHereOnly (asked once a game)
//   where the folder is read first         highscore.cpp:syncList, file.cpp:refreshFolder
//   how a stale handle is mended           file.cpp:readAfresh, lookUpAgain
//   why the list's status is forced fresh  file.cpp:freshStatus (statx)
//   how much a read of the list asks for   file.cpp:readUpTo
//   how large a list, line and name may be format.h:maxFileBytes, maxLineBytes,
//                                          entry.h:maxNameBytes
//   which list read may be written back    highscore.cpp:caughtUp (ListLock::marked)
//   when a silent share is told            highscore.cpp:silenceAfter, io.h:Watchdog
//   what a damaged line does               format.cpp:parse, highscore.cpp:writeList,
//                                          file.cpp:keepBackup
//   where a backup goes, and how many      file.cpp:placeBackup (counted by findSlots)
//   how backups are named and dated        file.cpp:findSlots, backupTime
//   which name a temporary file takes      file.cpp:temporaryAt
//   when a temporary file gets its name    file.cpp:writeTemporary (none until it is whole)
//   what a killed save leaves              file.cpp:clearName
//   how a rename survives a crash          io.cpp:flushDirectoryOf
//   what a write past the size limit does  file.cpp:writeWithoutSizeSignal (SIGXFSZ)
//   when the list is written               highscore.cpp:syncList
//   when a save does nothing at all        highscore.cpp:saveHighscores
//   which failures give the list up        highscore.cpp:syncList, giveUp
//   which entries are kept                 entry.cpp:keepBest
//   which entries of this game go in again highscore.cpp:merged
//   what a list of another version does    highscore.cpp:syncList
//   what the table shows                   highscore.cpp:showHighscores, table.cpp:formatTable
//   how a name is cut and shown            entry.cpp:boundedName, columns.cpp
//   what a closed standard stream gets     highscore.cpp:openStandardStreams
//   what running out of memory does        highscore.cpp:guarded
//   when users and groups are named        highscore.cpp:report (withNames), after
//                                          the lock is released

#include "highscore.h"

#include "highscore/access.h"
#include "highscore/file.h"
#include "highscore/format.h"
#include "highscore/io.h"
#include "highscore/lock.h"
#include "highscore/status.h"
#include "highscore/table.h"
#include "highscore/testing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace highscore;

// How long one game may wait in all; only tests change it. It bounds the
// calls that wait, not the round: taking the lock (asleep while another game
// holds it), and the read and permission check under it, which retry after
// pauses. Each gets the deadline the rest of the bound gives as it starts
// (inWait()), and its time, own short work included, is taken off; a
// player's stall, the table, the merge and the write do not count. Once it
// is spent, a call still tries the lock once.
std::chrono::milliseconds waitBound = std::chrono::seconds(10);

// The list that the last sync read or wrote, at the path where it lives.
struct Seen {
    std::string path;
    struct stat status;
};

struct State {
    std::vector<Entry> list;           // ranked, at most keptEntries
    std::vector<Entry> pending;        // this game's entries that no file has seen yet
    std::vector<Entry> stored;         // this game's entries that a file has taken
    std::optional<std::string> inSync; // the path whose file holds exactly the list
    std::optional<Place> place;        // where the last sync that ended well found it
    std::optional<Seen> seen;
    std::optional<std::pair<std::string, bool>> local; // a real path and its servedHereOnly()
    std::optional<std::string> unflushed; // the path whose last rename may not survive a crash
    std::set<std::string> untouchable;    // paths given up (giveUp())
    std::chrono::steady_clock::duration waited{}; // in the calls that wait, against waitBound
    bool promisedRetry = false;                   // the player was told the entry is not stored yet
    bool unread = false; // the load could not read the file: the table says so
};

State state;

// Tells the player message, its users and groups named now (withNames()).
void report(const std::string &message)
{
    std::fprintf(stderr, "highscores: %s\n", withNames(message).c_str());
    std::fflush(stderr);
}

// Makes call(deadline) in the wait that waitBound bounds (see there).
template <typename Call> auto inWait(Call call)
{
    const auto started = std::chrono::steady_clock::now();
    const auto left = std::max(std::chrono::steady_clock::duration(waitBound) - state.waited,
                               std::chrono::steady_clock::duration::zero());
    auto result = call(started + left);
    state.waited += std::chrono::steady_clock::now() - started;
    return result;
}

// The note on why the file's bytes had to be kept before it was rewritten.
std::string backupNote(const std::string &path, const Contents &contents, std::size_t kept,
                       const std::string &backup, bool made)
{
    std::string what = made ? " kept as " : " already kept as ";
    if (contents.cutShort)
        return path + " is too large, its end was not read; its first " + std::to_string(kept) +
               " bytes are" + what + backup;
    std::string why = contents.badLines > 0
                          ? std::to_string(contents.badLines) + " unreadable line(s)"
                          : std::to_string(contents.cutNames) + " name(s) longer than " +
                                std::to_string(maxNameBytes) + " bytes, now cut";
    return path + " has " + why + "; the original is" + what + backup;
}

// Leaves path alone for the rest of the game (highscore.h says when); false.
bool giveUp(const std::string &path)
{
    state.untouchable.insert(path);
    return false;
}

// This game's list merged with entries, those of file (the list at real).
// A file that is not the one the last sync left (replaced, removed or
// rewritten since) holds the list: only this game's entries go in again.
std::vector<Entry> merged(const std::string &real, const ListFile &file, std::vector<Entry> entries)
{
    std::vector<Entry> list = state.list;
    if (state.seen && state.seen->path == real &&
        (!file.exists || !unchanged(state.seen->status, file.status))) {
        list = state.stored;
        list.insert(list.end(), state.pending.begin(), state.pending.end());
        keepBest(list);
    }
    mergeInto(list, std::move(entries));
    return list;
}

// Why a player who could not take the lock of the list at place (lockError)
// may not write it. Where the list itself may not be written, its owner is
// whom to ask, not the lock file, which is rightly closed to this player.
std::string notWritable(const Place &place, const ListFile &file, const std::string &lockError)
{
    const std::string &real = place.path;
    std::string error = "you cannot write " + real + " (" + lockError + ")";
    if (Failure why = file.exists ? whyNoWrite(place) : Failure()) {
        fail(&error, "you cannot write " + real, why);
        error += shareAdvice(file.status.st_uid, "write");
    }
    return error;
}

// How long a game on a share reads the list again while it is not the one
// that the last holder of the lock marked (caughtUp()): longer than a
// client's caches keep a replaced file (1 s by default), so that a mark
// unmatched for longer is of a list replaced since by a program that leaves
// no mark (an older game, an editor) or by a save killed before its mark.
constexpr std::chrono::seconds staleWindow(3);

// Whether file, the list at place read under lock, may be merged and written
// back: on a share it must be the list that the last holder marked, else it
// is read again past the client's caches until it is, or staleWindow has
// passed (then it is taken as read). A client may go on showing a file that
// another client has replaced (seen on GlusterFS while a volume heals), and
// a list merged from it would drop every entry stored since. False with
// *error when deadline comes first or a read fails.
bool caughtUp(const Place &place, const ListLock &lock, Deadline deadline, ListFile *file,
              std::string *error)
{
    const auto started = std::chrono::steady_clock::now();
    Backoff gaps(std::chrono::milliseconds(2), std::chrono::milliseconds(100));
    while (lock.marked(file->bytes) == ListLock::Marked::other &&
           std::chrono::steady_clock::now() - started < staleWindow) {
        if (!gaps.pause(deadline)) {
            *error = place.path + " is shown by the share as it was before the last game stored "
                                  "in it, and this game has waited long enough";
            return false;
        }
        lookAgain(place);
        if (!readList(place, maxFileBytes, deadline, file, error))
            return false;
    }
    return true;
}

// Writes bytes over file, the list at place, keeping its bytes first when
// contents says they would be lost; *notes gets what else to tell. lock is
// marked with the bytes once they are in place, also where this machine
// alone serves the folder: other machines may reach it through a share,
// whose games would otherwise wait for a mark that never comes.
bool writeList(const Place &place, const ListFile &file, const Contents &contents,
               const std::string &bytes, const ListLock &lock, std::vector<std::string> *notes,
               std::string *error)
{
    const std::string &real = place.path;
    if (contents.lossy()) {
        KeptBackup backup;
        if (!keepBackup(place, file, &backup, error)) {
            *error =
                "not writing " + real + ", its unreadable part could not be kept (" + *error + ")";
            return false;
        }
        notes->push_back(backupNote(real, contents, file.bytes.size(), backup.name, backup.made));
    }
    Replaced done;
    bool ok = replaceFile(place, bytes, file, &done, error);
    if (!done.warning.empty())
        notes->push_back(real + ": " + done.warning);
    if (done.renamed)
        lock.mark(bytes);
    if (done.renamed)
        state.seen = Seen{real, done.status};
    if (done.renamed && !ok)
        state.unflushed = real;
    return ok;
}

// file, the list at place, already holds the list: this game goes by it
// from now, once the rename that put it there survives a crash, should its
// flush have failed.
bool holds(const Place &place, const ListFile &file, std::string *error)
{
    if (file.exists)
        state.seen = Seen{place.path, file.status};
    return state.unflushed != place.path || flushDirectory(place, error);
}

// How long past the rest of its bound a game on a share may be silent
// before it tells the player that the share does not answer: the write,
// which the bound leaves out, takes milliseconds.
constexpr std::chrono::seconds silenceGrace(2);

// When a game on a share that stopped answering tells its player (Watchdog
// in io.h): once the rest of its bound and silenceGrace have passed.
std::chrono::milliseconds silenceAfter()
{
    const auto left = std::max(std::chrono::steady_clock::duration(waitBound) - state.waited,
                               std::chrono::steady_clock::duration::zero());
    return std::chrono::duration_cast<std::chrono::milliseconds>(left + silenceGrace);
}

// What the player is told when the share of the list at path stops
// answering: the game cannot end a call that waits for it.
std::string silenceLine(const std::string &path)
{
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(silenceAfter()).count();
    return "highscores: " + path + ": the share has not answered for " + std::to_string(seconds) +
           " s; this game waits for it" +
           (state.pending.empty() ? "" : ", and your entry is stored only if it answers") + "\n";
}

// What a syncList() saw besides its failure: whether the file was read or
// found missing, and what else the player is to be told.
struct Synced {
    bool read = false;
    std::vector<std::string> notes;
};

// Reads the list at path, merges it and, unless the file holds exactly its
// bytes, writes it back, under its lock (a missing file is made only for a
// save or entries to store). The calls to file and lock are made here, and
// only here, in their order. False with *error; a failure
// that retrying cannot mend also gives up path. *synced gets what it saw.
//
// Only here is the lock held, never while printing: a game whose terminal
// stalls, or that is stopped between the calls, holds up no other; a stop
// that comes while it is held waits for the release (HeldStops in lock.h). Load
// stores an entry before the table is shown, whatever befalls stdout then.
//
// The file is read only under the lock, even on turns that write nothing:
// on a share, a read made while another client replaces the file can return
// parts of both (seen with two FUSE views of one folder), and a list merged
// from it would drop entries.
bool syncList(const std::string &path, bool saving, Synced *synced, std::string *error)
{
    state.inSync.reset();
    Place place;
    // A folder on the way that is missing now may be there for the save.
    if (!resolveList(path, &place, error))
        return place.dir.why() && place.dir.why().code() != EACCES ? false : giveUp(path);
    const std::string &real = place.path;
    if (!state.local || state.local->first != real) // asked once a game: it asks a share's server
        state.local = std::make_pair(real, servedHereOnly(place));
    const bool local = state.local->second;
    std::optional<Watchdog> silence;
    if (!local)
        silence.emplace(silenceLine(path), silenceAfter());
    ListLock lock;
    const bool locked =
        inWait([&](Deadline deadline) { return lock.lock(place, deadline, error); });
    // A player who may not write the list may still read it: it is only
    // ever replaced whole, so it is never seen half written.
    if (!locked && !lock.readOnly())
        return false;
    const std::string lockError = locked ? "" : *error;
    if (locked && !local)
        refreshFolder(place);
    ListFile file;
    if (!inWait([&](Deadline deadline) {
            return readList(place, maxFileBytes, deadline, &file, error);
        }))
        return giveUp(path);
    if (locked && !local &&
        !inWait([&](Deadline deadline) { return caughtUp(place, lock, deadline, &file, error); }))
        return false;
    synced->read = true;
    Contents contents = parse(file.bytes);
    if (!contents.otherVersion.empty()) {
        *error = real + " is from another version of the game (\"" + contents.otherVersion +
                 "\"); it is left as it is" + whoseFile(file.status.st_uid);
        return giveUp(path);
    }
    state.list = merged(real, file, std::move(contents.entries));
    const std::string bytes = serialize(state.list);
    // A player who may not write the list and has nothing to store in it
    // has nothing to be told: the list stays as it is for the others.
    const bool write = (file.exists ? file.bytes != bytes : saving || !state.list.empty()) &&
                       (locked || !state.pending.empty());
    if (locked && !write)
        removeLeftover(place); // a write frees the name itself, should it be taken
    if (write && !locked) {
        *error = notWritable(place, file, lockError);
        return giveUp(path);
    }
    if (write && file.exists &&
        !inWait([&](Deadline deadline) { return mayReplace(place, file.status, deadline, error); }))
        return giveUp(path);
    if (write ? !writeList(place, file, contents, bytes, lock, &synced->notes, error)
              : !holds(place, file, error))
        return false;
    state.unflushed.reset();
    state.stored.insert(state.stored.end(), state.pending.begin(), state.pending.end());
    state.pending.clear();
    if (state.seen && state.seen->path == real)
        state.inSync = path;
    state.place = std::move(place);
    return true;
}

// Opens /dev/null on whichever of 0, 1 and 2 is closed, so that no file
// opened later becomes one of them and receives what is meant for the terminal.
void openStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (failure(::fcntl(fd, F_GETFD)).code() != EBADF)
            continue;
        // The lowest free descriptor is fd itself, as those below it are open.
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd); // cannot fail on two open descriptors
            ::close(null);
        }
    }
}

// Runs body; if it throws, reports what as out of memory in C strings only:
// a std::string would need the memory that ran out, and throw unhandled.
template <typename Body> void guarded(const char *what, Body body)
{
    try {
        body();
    } catch (...) {
        std::fprintf(stderr, "highscores: %s failed: out of memory\n", what);
    }
}

// syncList() on path once the standard streams are safe; then tells what it
// noted and, on failure, why and whether this game's entry is stored.
bool synced(const char *path, bool saving, bool *read)
{
    openStandardStreams();
    const bool entryWaiting = !state.pending.empty();
    Synced seen;
    std::string error;
    const bool ok = syncList(path, saving, &seen, &error);
    *read = seen.read;
    for (const std::string &note : seen.notes)
        report(note);
    if (ok)
        return true;
    if (!saving && entryWaiting && state.untouchable.count(path) == 0) {
        report(error + "; your entry is not stored yet, trying again after the table");
        state.promisedRetry = true;
    } else if (entryWaiting) {
        report(error + "; your entry is not stored");
    } else {
        // A save that fails after the load stored the entry leaves it
        // stored, which the player should not have to guess.
        report(error + (state.stored.empty() ? "" : "; your entry is already stored"));
    }
    return false;
}

} // namespace

unsigned int addHighscore(const char *name, double seconds, unsigned int len)
{
    std::uint64_t micros = toMicros(seconds);
    unsigned int points = pointsFor(micros, len);
    guarded("adding an entry", [&] {
        Entry entry{points, micros, len, timestamp(), boundedName(name != nullptr ? name : "")};
        state.pending.push_back(entry);
        keepBest(state.pending);
        state.list.push_back(std::move(entry));
        keepBest(state.list);
        state.inSync.reset();
    });
    return points;
}

void loadHighscores(const char *path)
{
    if (path == nullptr)
        return;
    guarded("loading", [&] {
        bool read = false;
        synced(path, false, &read);
        state.unread = !read;
    });
}

void showHighscores()
{
    guarded("showing", [] {
        // The table shows what the file holds: an entry no file has taken
        // is not shown as if it had been kept.
        std::vector<Entry> shown;
        for (const Entry &entry : state.list)
            if (!contains(state.pending, entry))
                shown.push_back(entry);
        std::string table =
            state.unread && shown.empty() ? formatUnreadTable() : formatTable(shown, state.stored);
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
    });
}

void saveHighscores(const char *path)
{
    if (path == nullptr)
        return;
    guarded("saving", [&] {
        if (state.untouchable.count(path) > 0)
            return; // not this game's to write
        if (state.inSync == path && state.seen && state.place &&
            unchangedSince(state.place->dir.get(), state.place->name, state.seen->status))
            return;
        const bool entryWaiting = !state.pending.empty();
        bool read = false;
        if (synced(path, true, &read) && state.promisedRetry && entryWaiting)
            report("your entry is now stored in " + std::string(path));
        state.promisedRetry = false;
    });
}

void clearHighscores()
{
    state = State{};
}

void highscore::testing::setWaitBound(std::chrono::milliseconds bound)
{
    waitBound = bound;
}
