#ifndef TESTS_TEXT_H
#define TESTS_TEXT_H

// Small text helpers the tests share: building expected output and showing
// lists in a failure.

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// text written times times in a row.
inline std::string repeat(const std::string &text, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

// The items with separator between them, to compare lists and show them in
// a failure; one per line unless told otherwise.
inline std::string joined(const std::vector<std::string> &items,
                          const std::string &separator = "\n")
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : separator) + items[i];
    return out;
}

inline bool contains(const std::vector<std::string> &items, const std::string &item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

#endif
