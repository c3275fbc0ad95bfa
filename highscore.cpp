#include "highscore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file format, version 1. The first line is versionLine; every further
// line is one entry of five fields separated by single tabs:
//   points  seconds (digits, '.', six digits)  length  date (UTC)  name
// The name is escaped: backslash, tab, LF, CR as \\ \t \n \r, the other bytes
// below 0x20 and 0x7f as \xhh; every other byte stands as it is.
constexpr const char *versionLine = "highscores v1";

constexpr std::size_t keptEntries = 100; // the list keeps this many best entries
constexpr std::size_t shownEntries = 10; // showHighscores shows this many
constexpr std::size_t maxNameBytes = 128 * 1024;
// A name escapes to at most four bytes per byte; the other fields and the
// tabs take less than 128 bytes.
constexpr std::size_t maxLineBytes = 4 * maxNameBytes + 128;
// Enough for a file of keptEntries entries of the longest lines; more is not
// read.
constexpr std::uint64_t maxFileBytes = keptEntries * (maxLineBytes + 1) + 64;
constexpr std::uint64_t maxMicros = 1000000000ULL * 1000000ULL; // 1e9 seconds
constexpr unsigned int maxPointsLength = 1000000;
constexpr int lockWaitSeconds = 15;
constexpr int maxBackups = 9999;

// One entry of the list.
struct Entry {
    unsigned int points = 0;
    std::uint64_t micros = 0; // the seconds in microseconds
    unsigned int len = 0;
    std::string date; // when it was added, "YYYY-MM-DDThh:mm:ss.uuuuuuZ"
    std::string name; // any bytes
};

bool operator==(const Entry &a, const Entry &b)
{
    return a.points == b.points && a.micros == b.micros && a.len == b.len && a.date == b.date &&
           a.name == b.name;
}

// The order of the list: more points first, then the faster time, then the
// older entry. Equal entries keep their order (the sorts are stable).
bool better(const Entry &a, const Entry &b)
{
    if (a.points != b.points)
        return a.points > b.points;
    if (a.micros != b.micros)
        return a.micros < b.micros;
    return a.date < b.date;
}

void keepBest(std::vector<Entry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), better);
    if (entries.size() > keptEntries)
        entries.resize(keptEntries);
}

// A file descriptor that is closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        reset();
    }

    int get() const
    {
        return fd_;
    }
    explicit operator bool() const
    {
        return fd_ >= 0;
    }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports whether the close succeeded (it can report a late
    // write error).
    bool close()
    {
        int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

// What the last read of the locked file found.
struct FileState {
    bool read = false;       // the file was read while the lock was held
    bool unreadable = false; // it exists but could not be read
    std::size_t badLines = 0;
    bool cutShort = false; // it is larger than maxFileBytes; the rest was not read
};

// The state of the component in this process.
struct State {
    std::vector<Entry> list; // sorted, at most keptEntries
    std::vector<Entry> own;  // the entries added by this process
    Fd lock;                 // the held lock file, if any
    dev_t lockDev = 0;
    ino_t lockIno = 0;
    FileState file; // of the file whose lock is held
};

State state;

void report(const std::string &message)
{
    std::fprintf(stderr, "highscores: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

void pause(long milliseconds)
{
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void releaseLock()
{
    state.lock.reset();
    state.file = FileState{};
}

// Takes the exclusive lock on path + ".lock", or keeps it if it is already
// held (whatever path named it). Another held lock is released first, so that
// the process never waits while holding one. Returns "" or the reason of the
// failure.
std::string takeLock(const std::string &path)
{
    std::string lockPath = path + ".lock";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lockWaitSeconds);
    for (;;) {
        Fd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
        if (!fd) // a read-only directory: an existing lock file can still be locked
            fd = Fd(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd)
            return "cannot open " + lockPath + ": " + errorText(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return "cannot open " + lockPath + ": " + errorText(errno);
        if (!S_ISREG(st.st_mode))
            return lockPath + " is not a regular file";
        if (state.lock && st.st_dev == state.lockDev && st.st_ino == state.lockIno)
            return "";
        releaseLock();

        long wait = 1;
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return "cannot lock " + lockPath + ": " + errorText(errno);
            if (std::chrono::steady_clock::now() >= deadline)
                return "cannot lock " + lockPath + ": another game holds it";
            pause(wait);
            wait = std::min(wait * 2, 50L);
        }
        // Someone may have removed or replaced the lock file meanwhile; then
        // this lock protects nothing and the new file must be locked.
        struct stat now {};
        if (::stat(lockPath.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            state.lock = std::move(fd);
            state.lockDev = st.st_dev;
            state.lockIno = st.st_ino;
            return "";
        }
    }
}

// Reading the file.

bool parseNumber(const std::string &text, std::uint64_t max, std::uint64_t &value)
{
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= max;
}

bool parseSeconds(const std::string &text, std::uint64_t &micros)
{
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    std::uint64_t seconds = 0;
    std::uint64_t part = 0;
    if (!parseNumber(whole, 9999999999ULL, seconds))
        return false;
    if (dot != std::string::npos) {
        if (fraction.empty() || fraction.size() > 6 || !parseNumber(fraction, 999999, part))
            return false;
        for (std::size_t i = fraction.size(); i < 6; ++i)
            part *= 10;
    }
    micros = seconds * 1000000 + part;
    return true;
}

bool isDate(const std::string &text)
{
    const char *pattern = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (text.size() != std::strlen(pattern))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string &text, std::string &name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c != '\\') {
            name += static_cast<char>(c);
        } else if (++i == text.size()) {
            return false;
        } else if (text[i] == '\\') {
            name += '\\';
        } else if (text[i] == 't') {
            name += '\t';
        } else if (text[i] == 'n') {
            name += '\n';
        } else if (text[i] == 'r') {
            name += '\r';
        } else if (text[i] == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            name += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return name.size() <= maxNameBytes;
}

bool parseEntry(const std::string &line, Entry &entry)
{
    std::string fields[5];
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        std::size_t tab = line.find('\t', start);
        if ((tab == std::string::npos) != (i == 4))
            return false;
        fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab + 1;
    }
    std::uint64_t points = 0;
    std::uint64_t len = 0;
    if (!parseNumber(fields[0], 0xffffffffULL, points) || !parseSeconds(fields[1], entry.micros) ||
        !parseNumber(fields[2], 0xffffffffULL, len) || !isDate(fields[3]) ||
        !unescape(fields[4], entry.name))
        return false;
    entry.points = static_cast<unsigned int>(points);
    entry.len = static_cast<unsigned int>(len);
    entry.date = std::move(fields[3]);
    return true;
}

// Splits the bytes of the file into lines and keeps the best entries of
// them, with bounded memory: a line longer than maxLineBytes is skipped.
class Reader {
  public:
    Reader(std::vector<Entry> &entries, FileState &file) : entries_(entries), file_(file) {}

    void feed(const char *data, std::size_t size)
    {
        while (size > 0) {
            const void *found = std::memchr(data, '\n', size);
            std::size_t part =
                found ? static_cast<std::size_t>(static_cast<const char *>(found) - data) : size;
            if (!skipping_) {
                if (line_.size() + part > maxLineBytes) {
                    ++file_.badLines;
                    skipping_ = true;
                    line_.clear();
                    line_.shrink_to_fit();
                } else {
                    line_.append(data, part);
                }
            }
            if (!found)
                return;
            if (!skipping_)
                takeLine();
            skipping_ = false;
            line_.clear();
            data += part + 1;
            size -= part + 1;
        }
    }

    void finish()
    {
        if (!skipping_ && !line_.empty())
            takeLine();
        line_.clear();
    }

  private:
    void takeLine()
    {
        bool first = lines_++ == 0;
        if (first && line_ == versionLine)
            return;
        Entry entry;
        if (!parseEntry(line_, entry)) {
            ++file_.badLines;
            return;
        }
        entries_.push_back(std::move(entry));
        if (entries_.size() >= 2 * keptEntries)
            keepBest(entries_);
    }

    std::vector<Entry> &entries_;
    FileState &file_;
    std::string line_;
    bool skipping_ = false;
    std::size_t lines_ = 0;
};

// Reads the entries of the file at path into entries. A missing file has no
// entries. Returns what it found; error tells why an unreadable file could
// not be read.
FileState readFile(const std::string &path, std::vector<Entry> &entries, std::string &error)
{
    FileState file;
    file.read = true;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (errno != ENOENT) {
            file.unreadable = true;
            error = errorText(errno);
        }
        return file;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.unreadable = true;
        error = S_ISREG(st.st_mode) ? errorText(errno) : "not a regular file";
        return file;
    }
    Reader reader(entries, file);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.unreadable = true;
            error = errorText(errno);
            return file;
        }
        if (got == 0)
            break;
        auto size = static_cast<std::uint64_t>(got);
        if (total + size > maxFileBytes) {
            size = maxFileBytes - total;
            file.cutShort = true;
        }
        reader.feed(buffer.data(), static_cast<std::size_t>(size));
        total += size;
        if (file.cutShort)
            break;
    }
    reader.finish();
    return file;
}

// Adds the entries that are not in the list yet, and keeps the best.
void merge(std::vector<Entry> &entries)
{
    std::size_t known = state.list.size();
    for (Entry &entry : entries) {
        auto end = state.list.begin() + static_cast<std::ptrdiff_t>(known);
        if (std::find(state.list.begin(), end, entry) == end)
            state.list.push_back(std::move(entry));
    }
    keepBest(state.list);
}

// Reads the file at path and merges it into the list; reports an unreadable
// file.
FileState readAndMerge(const std::string &path)
{
    std::vector<Entry> entries;
    std::string error;
    FileState file = readFile(path, entries, error);
    if (file.unreadable)
        report("cannot read " + path + ": " + error);
    merge(entries);
    return file;
}

// Writing the file.

std::string escape(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += ch;
    }
    return out;
}

std::string secondsText(std::uint64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu",
                  static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

std::string serialize(const std::vector<Entry> &entries)
{
    std::string out = std::string(versionLine) + "\n";
    for (const Entry &e : entries) {
        out += std::to_string(e.points) + '\t' + secondsText(e.micros) + '\t' +
               std::to_string(e.len) + '\t' + e.date + '\t' + escape(e.name) + '\n';
    }
    return out;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Makes a rename or link in the directory of path durable; best effort.
void syncDirectory(const std::string &path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

// Copies the file at from to the new file to; false with errno when it fails
// (EEXIST when to exists).
bool copyFile(const std::string &from, const std::string &to)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in)
        return false;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!out)
        return false;
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (!ok) {
        int error = errno;
        ::unlink(to.c_str());
        errno = error;
    }
    return ok;
}

// Keeps the file at path, unchanged, under the first free name path.bak.N.
// A hard link costs no copy; where links are not possible the bytes are
// copied. Neither ever replaces an existing file.
bool keepBackup(const std::string &path, std::string &name, std::string &error)
{
    for (int n = 1; n <= maxBackups; ++n) {
        name = path + ".bak." + std::to_string(n);
        bool done = ::link(path.c_str(), name.c_str()) == 0;
        if (!done && errno != EEXIST)
            done = copyFile(path, name);
        if (done) {
            syncDirectory(path);
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create " + name + ": " + errorText(errno);
            return false;
        }
    }
    error = "no free backup name up to " + path + ".bak." + std::to_string(maxBackups);
    return false;
}

// Replaces the file at path by one with the given bytes, through a temporary
// file beside it. Returns "" or the reason of the failure; then the old file
// is unchanged.
std::string replaceFile(const std::string &path, const std::string &bytes)
{
    std::string temp = path + ".tmp";
    // The lock is held, so a temporary file is a leftover of a crashed game.
    ::unlink(temp.c_str());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd)
        return "cannot create " + temp + ": " + errorText(errno);
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 07777);
    bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        syncDirectory(path);
        return "";
    }
    int error = errno;
    ::unlink(temp.c_str());
    return errorText(error);
}

void save(const std::string &path)
{
    std::string error = takeLock(path);
    if (!error.empty()) {
        releaseLock();
        report("cannot save " + path + ": " + error);
        return;
    }
    struct Unlock {
        ~Unlock()
        {
            releaseLock();
        }
    } unlock;
    if (!state.file.read)
        state.file = readAndMerge(path);
    if (state.file.unreadable) {
        report("not saving " + path + ": it could not be read");
        return;
    }
    if (state.file.badLines > 0 || state.file.cutShort) {
        std::string backup;
        if (!keepBackup(path, backup, error)) {
            report("not saving " + path + ", its unreadable content could not be kept: " + error);
            return;
        }
        std::string what = state.file.cutShort ? " is too large, its end was not read"
                                               : " has " + std::to_string(state.file.badLines) +
                                                     " unreadable line(s)";
        report(path + what + "; the original is kept as " + backup);
    }
    error = replaceFile(path, serialize(state.list));
    if (!error.empty())
        report("cannot save " + path + ": " + error);
}

// The points and the entry of a round.

std::uint64_t toMicros(double seconds)
{
    if (std::isnan(seconds) || seconds >= static_cast<double>(maxMicros / 1000000))
        return maxMicros;
    if (!(seconds > 0))
        return 0;
    return std::min(static_cast<std::uint64_t>(std::llround(seconds * 1e6)), maxMicros);
}

unsigned int pointsFor(std::uint64_t micros, unsigned int len)
{
    double length = std::min(len, maxPointsLength);
    double seconds = static_cast<double>(micros) / 1e6;
    return static_cast<unsigned int>(std::floor(1000.0 * length / (1.0 + seconds) + 0.5));
}

std::string now()
{
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    if (micros < 0)
        micros = 0;
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr || utc.tm_year + 1900 > 9999)
        return "9999-12-31T23:59:59.999999Z";
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(micros % 1000000));
    return text;
}

// The name cut to maxNameBytes, not inside a UTF-8 character.
std::string cutName(const char *name)
{
    std::string text = name ? name : "";
    if (text.size() > maxNameBytes) {
        std::size_t cut = maxNameBytes;
        for (int back = 0;
             back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back)
            --cut;
        text.resize(cut);
    }
    return text;
}

// Showing the list.

// The length of the valid UTF-8 character at text[i], or 0 if there is none.
std::size_t utf8Length(const std::string &text, std::size_t i, std::uint32_t &code)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = at(i);
    std::size_t length = c < 0x80                 ? 1
                         : c >= 0xc2 && c <= 0xdf ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    code = length == 1 ? c : c & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (at(i + k) & 0x3f);
    }
    bool shortest = length < 3 || (length == 3 ? code >= 0x800 : code >= 0x10000);
    bool valid = code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return shortest && valid ? length : 0;
}

// Characters that would control the terminal rather than show: C0, DEL, C1,
// and the line separators and direction overrides of Unicode.
bool isControl(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// The name as it is shown: a column of width characters, cut with "..." if
// longer, every control character or invalid byte as '?'.
std::string shownName(const std::string &name, std::size_t width)
{
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < name.size() && chars.size() <= width;) {
        std::uint32_t code = 0;
        std::size_t length = utf8Length(name, i, code);
        if (length == 0 || isControl(code)) {
            chars.emplace_back("?");
            i += length == 0 ? 1 : length;
        } else {
            chars.push_back(name.substr(i, length));
            i += length;
        }
    }
    if (chars.size() > width) {
        chars.resize(width - 3);
        chars.insert(chars.end(), 3, ".");
    }
    std::string out;
    for (const std::string &c : chars)
        out += c;
    return out + std::string(width - chars.size(), ' ');
}

void show()
{
    constexpr std::size_t nameWidth = 24;
    std::string out = "Highscores\n";
    if (state.list.empty()) {
        out += "  Noch keine Eintraege.\n";
    } else {
        char line[128];
        std::snprintf(line, sizeof line, "  %5s  %-*s  %10s  %12s  %6s\n", "Platz",
                      static_cast<int>(nameWidth), "Name", "Punkte", "Sekunden", "Zahlen");
        out += line;
        bool marked = false;
        std::size_t next = 0; // the row after the last one shown
        for (std::size_t i = 0; i < state.list.size(); ++i) {
            const Entry &e = state.list[i];
            bool mine = std::find(state.own.begin(), state.own.end(), e) != state.own.end();
            if (i >= shownEntries && !mine)
                continue;
            if (i > next)
                out += "      ...\n";
            next = i + 1;
            marked = marked || mine;
            std::snprintf(line, sizeof line, "%c %5zu  ", mine ? '*' : ' ', i + 1);
            out += line;
            out += shownName(e.name, nameWidth);
            std::snprintf(line, sizeof line, "  %10u  %12s  %6u\n", e.points,
                          secondsText(e.micros).c_str(), e.len);
            out += line;
        }
        if (marked)
            out += "* = Ihr Eintrag aus dieser Runde\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void outOfMemory(const char *what)
{
    std::fprintf(stderr, "highscores: %s failed: out of memory\n", what);
}

} // namespace

unsigned int addHighscore(const char *name, double seconds, unsigned int len)
{
    std::uint64_t micros = toMicros(seconds);
    unsigned int points = pointsFor(micros, len);
    try {
        Entry entry{points, micros, len, now(), cutName(name)};
        state.own.push_back(entry);
        keepBest(state.own);
        state.list.push_back(std::move(entry));
        keepBest(state.list);
    } catch (...) {
        outOfMemory("adding an entry");
    }
    return points;
}

void loadHighscores(const char *path)
{
    if (path == nullptr)
        return;
    try {
        std::string file = path;
        bool locked = takeLock(file).empty();
        FileState found = readAndMerge(file);
        if (locked)
            state.file = found;
    } catch (...) {
        outOfMemory("loading");
    }
}

void showHighscores()
{
    try {
        show();
    } catch (...) {
        outOfMemory("showing");
    }
}

void saveHighscores(const char *path)
{
    if (path == nullptr)
        return;
    try {
        save(path);
    } catch (...) {
        outOfMemory("saving");
        releaseLock();
    }
}

void clearHighscores()
{
    releaseLock();
    std::vector<Entry>().swap(state.list);
    std::vector<Entry>().swap(state.own);
}
