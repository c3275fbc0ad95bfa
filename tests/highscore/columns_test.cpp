// fitToColumns: a name in a fixed-width column of the highscore table. Each
// case gives the name's bytes, the field's columns and the exact bytes shown.

#include "check.h"
#include "highscore/columns.h"
#include "text.h"

#include <string>
#include <vector>

namespace {

using highscore::fitToColumns;

// The UTF-8 form of one code point, for characters that cannot be typed.
std::string utf8(char32_t c)
{
    // The length follows the size of the code point and c is not range-checked, so a surrogate
    // would be encoded too. The cases for malformed input therefore spell their bytes out instead
    // of calling this.
    std::string out;
    if (c < 0x80) {
        // Appending a char keeps a zero byte as well, so utf8(0) is a string of length one and the
        // NUL case below really holds three bytes.
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+0301 gives 0xc0 | 0xc = 0xcc, then 0x80 | 0x01 = 0x81.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        // U+1F600 gives f0, 9f, 98, 80: the top three bits go in the lead byte, then six bits in
        // each byte that follows.
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

std::string spaces(std::size_t n)
{
    return std::string(n, ' ');
}

struct Case {
    const char *what;
    // A literal given here ends at its first NUL byte, so a name holding one must be built as a
    // string, as the control character test does.
    std::string name;
    std::size_t columns;
    // Includes the padding. Its length in bytes can exceed columns, since wide characters and
    // marks take several bytes each.
    std::string shown;
};

void checkAll(const std::vector<Case> &cases)
{
    // A failed case prints its label and the loop goes on, so one run shows all the failing rows
    // of a table.
    for (const Case &c : cases)
        if (!CHECK_EQ(fitToColumns(c.name, c.columns), c.shown))
            std::cout << "    case: " << c.what << "\n";
}

const std::string acute = utf8(0x301); // combining acute accent

} // namespace

// Plain ASCII keeps the table's old look: a 24-column field, and a longer
// name becomes 21 characters and "...".
TEST(asciiNamesArePaddedOrCutAt24)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // A cut keeps columns - 3 for the name: 24 leaves 21 letters and 3 leaves none. Below 3 the
    // dots themselves are cut to the field, so 2 gives "..".
    checkAll({
        {"empty", "", 24, spaces(24)},
        {"short", "Zed", 24, "Zed" + spaces(21)},
        {"exactly 24", letters.substr(0, 24), 24, letters.substr(0, 24)},
        {"25 is cut", letters.substr(0, 25), 24, letters.substr(0, 21) + "..."},
        {"26 is cut", letters, 24, letters.substr(0, 21) + "..."},
        {"field of 3", "abcd", 3, "..."},
        {"field of 2", "abc", 2, ".."},
        {"field of 0", "a", 0, ""},
        {"empty in 0", "", 0, ""},
    });
}

TEST(wideCharactersTakeTwoColumns)
{
    const std::string han = "\xe4\xb8\xad"; // U+4E2D
    const std::string grin = utf8(0x1f600);
    // A wide character is never split: 13 of them need 26 columns, the cut leaves 21, ten fill 20,
    // and the spare column becomes a space after the dots (20 + 3 + 1 = 24). With "a" in front, 1
    // + 20 fills the 21 exactly and no space is needed.
    checkAll({
        {"two CJK", han + han, 24, han + han + spaces(20)},
        {"12 CJK fill 24", repeat(han, 12), 24, repeat(han, 12)},
        {"13 CJK: the 11th would straddle the cut", repeat(han, 13), 24, repeat(han, 10) + "... "},
        {"odd start lets 10 fit the cut", "a" + repeat(han, 12), 24, "a" + repeat(han, 10) + "..."},
        {"emoji", grin + grin, 5, grin + grin + " "},
        {"emoji cut", repeat(grin, 4), 6, grin + "... "},
        {"fullwidth letter", utf8(0xff21), 3, utf8(0xff21) + " "},
        {"Hangul syllable", utf8(0xac00), 2, utf8(0xac00)},
        {"ideograph in plane 2", utf8(0x20000), 2, utf8(0x20000)},
    });
}

TEST(marksStayWithTheirBase)
{
    const std::string ka = utf8(0x915), vowelI = utf8(0x93f);            // Devanagari, I is spacing
    const std::string jamo = utf8(0x1100) + utf8(0x1161) + utf8(0x11a8); // L V T
    // A base and its marks are kept or dropped as one. In "ab", U+302E, "cd" the widths are 1 + 1
    // + 2 + 1 + 1 = 6, over the field of 5, which leaves 2 for the name: "b" with its mark would
    // end at column 4, so only "a" stays, then the dots and one space. A mark with no base before
    // it becomes a one-column '?', even a wide one, and a '?' does not serve as a base for the
    // marks after it.
    checkAll({
        {"e + acute is one column", "e" + acute, 3, "e" + acute + "  "},
        {"two marks on one base", "e" + acute + utf8(0x302), 1, "e" + acute + utf8(0x302)},
        {"mark after the last kept base is kept", "ab" + acute + "cdef", 5, "ab" + acute + "..."},
        {"mark after the first cut base is dropped", "abc" + acute + "def", 5, "ab..."},
        {"enclosing mark", "1" + utf8(0x20e3), 1, "1" + utf8(0x20e3)},
        {"spacing mark counts and stays", ka + vowelI + "x", 3, ka + vowelI + "x"},
        {"spacing mark is cut with its base", ka + vowelI + "xyz", 4, "... "},
        {"conjoining jamo: one wide syllable", jamo, 3, jamo + " "},
        {"mark on a wide base", "\xe4\xb8\xad" + acute, 2, "\xe4\xb8\xad" + acute},
        {"leading mark", acute + "abc", 5, "?abc "},
        {"marks after a '?'", utf8(0x200b) + acute + acute + "a", 5, "???a "},
        {"marks after an invalid byte", "\xff" + acute, 3, "?? "},
        {"leading spacing mark", vowelI + "a", 2, "?a"},
        {"wide spacing mark takes two columns", "a" + utf8(0x302e) + "b", 4,
         "a" + utf8(0x302e) + "b"},
        {"wide spacing mark is cut with its base", "ab" + utf8(0x302e) + "cd", 5, "a... "},
        {"leading wide spacing mark", utf8(0x16ff0) + "a", 3, "?a "},
    });
}

// A terminal cell holds only a few marks, and some terminals give each mark
// past those a column of its own: a character keeps four, and every further
// mark is a '?' that takes its column in the field.
TEST(aCharacterKeepsAtMostFourMarks)
{
    const std::string grave = utf8(0x300);
    // The thousand marks leave "e" with four and 996 '?', 997 columns in all. The cut to 21 keeps
    // "e" and 20 of the '?', and the dots make 24.
    checkAll({
        {"four marks stay", "e" + repeat(acute, 4) + "x", 3, "e" + repeat(acute, 4) + "x "},
        {"the fifth is a '?'", "e" + repeat(acute, 5) + "x", 4, "e" + repeat(acute, 4) + "?x "},
        {"mixed marks count together", "a" + acute + grave + acute + grave + grave, 3,
         "a" + acute + grave + acute + grave + "? "},
        {"the count starts again at the next character", repeat("e" + repeat(acute, 4), 3), 3,
         repeat("e" + repeat(acute, 4), 3)},
        {"a thousand marks fill the field and are cut", "e" + repeat(acute, 1000), 24,
         "e" + repeat(acute, 4) + repeat("?", 20) + "..."},
    });
}

// Each would reach the terminal and move, hide or reorder what follows.
TEST(controlAndFormatCharactersShowAsQuestionMarks)
{
    // Each is validly encoded, so it becomes one '?' however many bytes it has: U+E0001 takes four
    // bytes but one column. 0x80 here is the two bytes c2 80, unlike the lone byte 80 in the
    // invalid UTF-8 cases.
    const char32_t codes[] = {
        0x00,    0x09,    0x0a,    0x0d,    0x1b,    0x1f,    0x7f,   0x80,   0x85,
        0x9b,    0x9f,                                                                // C0, DEL, C1
        0x2028,  0x2029,                                                              // separators
        0xad,    0x61c,   0x600,   0x200b,  0x200c,  0x200d,  0x200e, 0x200f,         // Cf
        0x202a,  0x202b,  0x202c,  0x202d,  0x202e,  0x2060,  0x2061, 0x2062, 0x2063, // Cf
        0x2064,  0x2066,  0x2067,  0x2068,  0x2069,  0xfeff,  0xfff9, 0xfffa, 0xfffb, // Cf
        0x110bd, 0x1d173, 0xe0001, 0xe0020, 0xe0041, 0xe007f,                         // Cf
    };
    // The code is printed in hex because the character itself would act on the terminal. std::dec
    // follows because the stream would otherwise stay in hex for later output.
    for (char32_t code : codes)
        if (!CHECK_EQ(fitToColumns("a" + utf8(code) + "b", 5), "a?b  "))
            std::cout << "    code point: " << std::hex << static_cast<unsigned long>(code)
                      << std::dec << "\n";
}

// Every byte that begins no valid character is one '?'.
TEST(invalidUtf8ShowsEachByteAsQuestionMark)
{
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x80b" would be read as one escape, not the byte 80 and a "b". The valid rows sit right
    // beside the rejected ranges, such as ed 9f bf against ed a0 80, so a bound that is off by one
    // fails here. A broken sequence does not swallow what follows: e4 b8 before "a" gives two '?'
    // and the "a" stays.
    checkAll({
        {"lone continuation",
         "a\x80"
         "b",
         4, "a?b "},
        {"overlong slash", "\xc0\xaf", 3, "?? "},
        {"overlong in three bytes", "\xe0\x80\xaf", 3, "???"},
        {"overlong in four bytes", "\xf0\x8f\xbf\xbf", 4, "????"},
        {"overlong DEL", "\xc1\xbf", 3, "?? "},
        {"overlong NUL", "\xc0\x80", 3, "?? "},
        {"overlong U+07FF in three bytes", "\xe0\x9f\xbf", 3, "???"},
        {"smallest three-byte form", "\xe0\xa0\x80", 1, "\xe0\xa0\x80"},
        {"smallest four-byte form", "\xf0\x90\x80\x80", 1, "\xf0\x90\x80\x80"},
        {"surrogate", "\xed\xa0\x80", 3, "???"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 4, "????"},
        {"lead byte F5", "\xf5\x80\x80\x80", 4, "????"},
        {"truncated before a letter",
         "\xe4\xb8"
         "a",
         3, "??a"},
        {"truncated at the end", "a\xf0\x9f\x98", 4, "a???"},
        {"invalid bytes count one column at the cut", repeat("\xff", 25), 24,
         repeat("?", 21) + "..."},
        {"last before the surrogates", "\xed\x9f\xbf", 1, "\xed\x9f\xbf"},
        {"first after the surrogates", "\xee\x80\x80", 1, "\xee\x80\x80"},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", 1, "\xf4\x8f\xbf\xbf"},
        {"smallest two-byte form", "\xc2\xa9", 1, "\xc2\xa9"},
    });
}

CHECK_MAIN
