#ifndef HIGHSCORE_FORMAT_H
#define HIGHSCORE_FORMAT_H

// The highscore file's format, without any I/O: a file's bytes in, its
// entries out, and back.
//
// Version 1 is line-based text: "highscores v1", then one entry a line, five
// fields separated by single tabs:
//   points  seconds (digits, '.', six digits)  length  date (UTC)  name
// In the name, backslash, tab, LF and CR are written \\ \t \n \r, the other
// bytes below 0x20 and DEL as \xhh; every other byte stands as it is.
//
// Reading passes over what other tools leave: CRLF line ends, a UTF-8
// byte-order mark before the first line, blank lines. Reading stops at
// maxFileBytes, and a line it cuts or longer than maxLineBytes is never an
// entry. Both bounds are those of the earliest version of the game, whose
// names could be 32 times longer, so that every file it wrote still reads;
// such a name is cut to maxNameBytes.

#include "highscore/entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace highscore {

constexpr const char *versionLine = "highscores v1";
constexpr std::size_t maxLineBytes = 4 * 128 * 1024 + 128;
constexpr std::uint64_t maxFileBytes = keptEntries * (maxLineBytes + 1) + 64;

// What the bytes of a file hold.
struct Contents {
    std::vector<Entry> entries; // the keptEntries best, ranked
    std::size_t badLines = 0;   // lines that are no entry, skipped
    std::size_t cutNames = 0;   // entries whose name was longer than maxNameBytes
    bool cutShort = false;      // more than byteLimit: the rest is not read
    // The first line, quoted for a message (printable ASCII, other bytes '?', at
    // most 64 bytes and "..."), of a file of another version, older or newer,
    // whose lines are then not read; empty for this version. A first line names
    // a version when it reads, in any letter case, "highscores", blanks, "v" and
    // a digit; "highscores v1" is this version's, other spellings of v1 are damage.
    std::string otherVersion;

    // Whether writing entries back would lose something of the file, whose
    // bytes are then to be kept elsewhere first.
    bool lossy() const
    {
        return badLines > 0 || cutNames > 0 || cutShort;
    }
};

// What the bytes of a file hold, reading at most byteLimit of them. Beside
// the bytes, which the caller holds, parsing holds the name of one line
// (unescaped, before it is cut to maxNameBytes) and at most 2 * keptEntries
// entries at a time, however large the file.
Contents parse(std::string_view bytes, std::uint64_t byteLimit = maxFileBytes);

// The bytes of a version 1 file holding entries in their order.
std::string serialize(const std::vector<Entry> &entries);

} // namespace highscore

#endif
