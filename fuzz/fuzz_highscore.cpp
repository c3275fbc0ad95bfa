// Feeds arbitrary bytes to the Highscore component as its file and plays the
// game's use of it: an entry is added, the file loaded, the list shown and
// saved. Besides what the sanitizers catch (crashes, leaks, undefined
// behaviour), it checks that
//   - the entry added before the load is in the saved file, whenever the
//     input is too short to hold the keptEntries entries that could outrank
//     it;
//   - a file that names another version is left byte for byte as it was;
//   - a file the component saved loads and saves back byte for byte.
//
// The component reports unreadable files on standard error and the table
// goes to standard output; both go to /dev/null during its calls, so that the
// fuzzer's own report stays readable. Sanitizer reports are sent to the real
// standard error throughout.

#include "highscore.h"
#include "highscore/format.h"

#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path directory; // this process's scratch directory, emptied for every input
int realStderr = -1;
int devNull = -1;

void removeDirectory()
{
    std::error_code ignored;
    fs::remove_all(directory, ignored);
}

[[noreturn]] void fail(const std::string &what)
{
    dprintf(realStderr, "fuzz_highscore: %s\n", what.c_str());
    std::abort();
}

// Sends standard output and standard error to /dev/null while it lives.
class Quiet {
  public:
    Quiet() : out_(::dup(1)), err_(::dup(2))
    {
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
    }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
    ~Quiet()
    {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }

  private:
    int out_;
    int err_;
};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read back " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::uint8_t *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        fail("cannot write " + path.string());
}

// Whether text holds the line the component writes for the entry added by
// the fuzzer: the best possible points and time, then a date, then the name.
bool holdsOwnEntry(const std::string &text, const std::string &name)
{
    const std::string head = "1000000000\t0.000000\t1000000\t";
    const std::string tail = "\t" + name;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    realStderr = ::dup(2);
    devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (realStderr < 0 || devNull < 0)
        std::abort();
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(realStderr)));

    std::string pattern = (fs::temp_directory_path() / "fuzz_highscore.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    directory = pattern;
    std::atexit(removeDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A name the input cannot guess, so that the entry found is the one added.
    static unsigned long inputs = 0;
    const std::string name = "fuzz entry " + std::to_string(++inputs);

    for (const auto &entry : fs::directory_iterator(directory))
        fs::remove_all(entry.path());
    const fs::path file = directory / "highscores.txt";
    const std::string path = file.string();
    writeFile(file, data, size);

    std::string saved;
    {
        Quiet quiet;
        unsigned int points = addHighscore(name.c_str(), 0.0, 1000000);
        if (points != 1000000000)
            fail("the best possible round scored " + std::to_string(points) + " points");
        loadHighscores(path.c_str());
        showHighscores();
        saveHighscores(path.c_str());
        clearHighscores();
    }
    saved = readFile(file);

    // A file of another version is never rewritten. In any other, fewer than
    // keptEntries line ends leave fewer than keptEntries lines after the
    // version line, too few entries to push out the one added.
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (!highscore::parse(input).otherVersion.empty()) {
        if (saved != input)
            fail("a file of another version was rewritten");
    } else {
        std::size_t lines = 0;
        for (char byte : input)
            lines += byte == '\n';
        if (lines < highscore::keptEntries && !holdsOwnEntry(saved, name))
            fail("the entry added before the load is missing from the saved file");
    }

    std::string again;
    {
        Quiet quiet;
        loadHighscores(path.c_str());
        saveHighscores(path.c_str());
        clearHighscores();
    }
    again = readFile(file);
    if (again != saved)
        fail("a saved file does not load and save back unchanged");
    return 0;
}
