#include "highscore/format.h"

#include <algorithm>
#include <charconv>

namespace highscore {

namespace {

constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
constexpr const char *blanks = " \t";

// The most digits of a number in a line: as many as an unsigned 32-bit number
// has, so that every field the game writes reads back, and whole seconds in
// microseconds stay far below 2^64.
constexpr std::size_t maxDigits = 10;

// Whether text is a number in base, digits only, that value can hold.
template <typename Number> bool parseNumber(std::string_view text, Number &value, int base = 10)
{
    const char *end = text.data() + text.size();
    if (text.size() > maxDigits)
        return false;
    auto [stop, failed] = std::from_chars(text.data(), end, value, base);
    return failed == std::errc() && stop == end;
}

// Seconds as written, or with fewer decimals, or none.
bool parseSeconds(std::string_view text, std::uint64_t &micros)
{
    std::size_t dot = text.find('.');
    std::uint64_t seconds = 0;
    std::uint64_t part = 0;
    if (!parseNumber(text.substr(0, dot), seconds))
        return false;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        if (fraction.size() > 6 || !parseNumber(fraction, part))
            return false;
        for (std::size_t i = fraction.size(); i < 6; ++i)
            part *= 10;
    }
    micros = seconds * 1000000 + part;
    return true;
}

bool isDate(std::string_view text)
{
    constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    return text.size() == pattern.size() &&
           std::equal(pattern.begin(), pattern.end(), text.begin(),
                      [](char p, char c) { return p == 'd' ? c >= '0' && c <= '9' : c == p; });
}

// The bytes a name writes as a backslash and a letter, and those letters.
constexpr std::string_view escapedBytes = "\\\t\n\r";
constexpr std::string_view escapeLetters = "\\tnr";
constexpr std::string_view hexDigits = "0123456789abcdef";

bool unescape(std::string_view text, std::string &name)
{
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return false;
        std::size_t letter = 0;
        unsigned char code = 0;
        if (c != '\\') {
            name += static_cast<char>(c);
        } else if (++i == text.size()) {
            return false;
        } else if ((letter = escapeLetters.find(text[i])) != std::string_view::npos) {
            name += escapedBytes[letter];
        } else if (text[i] == 'x' && i + 2 < text.size() &&
                   parseNumber(text.substr(i + 1, 2), code, 16)) {
            name += static_cast<char>(code);
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

bool parseEntry(std::string_view line, Entry &entry)
{
    std::string_view fields[5];
    for (int i = 0; i < 5; ++i) {
        std::size_t tab = line.find('\t');
        if ((tab == std::string_view::npos) != (i == 4))
            return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(i == 4 ? line.size() : tab + 1);
    }
    if (!parseNumber(fields[0], entry.points) || !parseSeconds(fields[1], entry.micros) ||
        !parseNumber(fields[2], entry.len) || !isDate(fields[3]) ||
        !unescape(fields[4], entry.name))
        return false;
    entry.date = std::string(fields[3]);
    return true;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether line names a version other than 1, leading zeros allowed, as
// Contents::otherVersion says. No entry begins that way (it begins with its
// points), so such a first line is always a version line.
bool namesOtherVersion(std::string_view line)
{
    constexpr std::string_view word = "highscores";
    auto sameLetter = [](char w, char c) { return w == lower(c); };
    if (line.size() < word.size() ||
        !std::equal(word.begin(), word.end(), line.begin(), sameLetter))
        return false;
    std::size_t at = std::min(line.find_first_not_of(blanks, word.size()), line.size());
    if (at == word.size() || at + 1 >= line.size() || lower(line[at]) != 'v' ||
        line[at + 1] < '0' || line[at + 1] > '9')
        return false;
    std::string_view version = line.substr(at + 1);
    version = version.substr(0, version.find_first_of(blanks));
    std::size_t zeros = version.find_first_not_of('0');
    return zeros == std::string_view::npos || version.substr(zeros) != "1";
}

// The line as Contents::otherVersion quotes it.
std::string quotable(std::string_view line)
{
    constexpr std::size_t most = 64;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < most; ++i)
        out += line[i] >= 0x20 && line[i] < 0x7f ? line[i] : '?';
    return line.size() > most ? out + "..." : out;
}

std::string escape(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        std::size_t letter = escapedBytes.find(ch);
        if (letter != std::string_view::npos) {
            out += {'\\', escapeLetters[letter]};
        } else if (c < 0x20 || c == 0x7f) {
            out += {'\\', 'x', hexDigits[c >> 4], hexDigits[c & 0xf]};
        } else {
            out += ch;
        }
    }
    return out;
}

// Takes one line of the file, without its line end, into contents; *first
// says that no line but blank ones came before, and is cleared by any other.
void takeLine(std::string_view text, bool *first, Contents &contents)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.find_first_not_of(blanks) == std::string_view::npos)
        return;
    if (*first) {
        *first = false;
        if (text == versionLine)
            return;
        if (namesOtherVersion(text)) {
            contents.otherVersion = quotable(text);
            return;
        }
    }
    Entry entry;
    if (!parseEntry(text, entry)) {
        ++contents.badLines;
        return;
    }
    if (entry.name.size() > maxNameBytes) {
        entry.name = boundedName(entry.name);
        ++contents.cutNames;
    }
    contents.entries.push_back(std::move(entry));
    if (contents.entries.size() >= 2 * keptEntries)
        keepBest(contents.entries);
}

} // namespace

Contents parse(std::string_view bytes, std::uint64_t byteLimit)
{
    Contents contents;
    if (bytes.size() > byteLimit) {
        bytes = bytes.substr(0, static_cast<std::size_t>(byteLimit));
        contents.cutShort = true;
    }
    bool first = true;
    for (std::size_t at = 0; at < bytes.size() && contents.otherVersion.empty();) {
        std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view text = bytes.substr(at, end - at);
        // A last line without a line end is an entry like any other, unless
        // the byte limit cut it.
        bool cut = end == bytes.size() && contents.cutShort;
        if (cut || text.size() > maxLineBytes + 1) { // + 1 for a CR
            ++contents.badLines;
            first = false;
        } else {
            if (at == 0 && text.substr(0, byteOrderMark.size()) == byteOrderMark)
                text.remove_prefix(byteOrderMark.size());
            takeLine(text, &first, contents);
        }
        at = end + 1;
    }
    keepBest(contents.entries);
    return contents;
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

} // namespace highscore
