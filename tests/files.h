#ifndef TESTS_FILES_H
#define TESTS_FILES_H

// Scratch directories and whole-file reads and writes for the tests, which
// work on real files.

#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// A new directory under the system's temporary directory, removed with
// everything in it when it goes out of scope.
struct TempDir {
    std::filesystem::path path;

    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The path of name inside the directory.
    std::string operator/(const std::string &name) const
    {
        return (path / name).string();
    }
};

// The bytes of the file, or nothing when it cannot be opened.
inline std::optional<std::string> readFileIfExists(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of the file; empty when it cannot be opened.
inline std::string readFile(const std::filesystem::path &path)
{
    return readFileIfExists(path).value_or("");
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names of the files in dir, sorted, one per line.
inline std::string filesIn(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return joined(names);
}

#endif
