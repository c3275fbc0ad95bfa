#ifndef TESTS_CHECK_H
#define TESTS_CHECK_H

// A minimal harness for the tests in this folder. TEST(name) defines and
// registers a case; CHECK and CHECK_EQ report a failed expectation with its
// place and let the case go on; REQUIRE ends the case. runAll() runs every
// case, or only those named on the command line, less those named there
// with a leading '-', and returns the exit status. A name that matches no
// case fails the run, so that a renamed case is never quietly left out of a
// run that names it.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace check {

struct Case {
    const char *name;
    std::function<void()> body;
};

inline std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

inline int &failures()
{
    static int count = 0;
    return count;
}

struct Registrar {
    Registrar(const char *name, std::function<void()> body)
    {
        cases().push_back({name, std::move(body)});
    }
};

// Thrown by REQUIRE to leave the current case.
struct Abort {};

// Shows a value in a failure report; strings are quoted with escapes so that
// differences in white space and control bytes are visible.
template <typename T> std::string show(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

inline std::string show(const std::string &value)
{
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

inline std::string show(const char *value)
{
    return show(std::string(value));
}

inline bool report(bool ok, const char *file, int line, const std::string &what)
{
    if (!ok) {
        ++failures();
        std::cout << file << ":" << line << ": FAILED: " << what << "\n";
    }
    return ok;
}

template <typename A, typename B>
bool equal(const A &actual, const B &expected, const char *text, const char *file, int line)
{
    bool ok = actual == expected;
    if (!ok)
        report(false, file, line,
               std::string(text) + "\n    actual:   " + show(actual) +
                   "\n    expected: " + show(expected));
    return ok;
}

inline int runAll(int argc, char **argv)
{
    std::vector<std::string> only, left;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool leftOut = arg.size() > 1 && arg[0] == '-';
        const std::string name = leftOut ? arg.substr(1) : arg;
        if (std::none_of(cases().begin(), cases().end(),
                         [&](const Case &c) { return name == c.name; })) {
            std::cout << "FAILED: no case is named " << name << "\n";
            return 1;
        }
        (leftOut ? left : only).push_back(name);
    }
    auto named = [](const std::vector<std::string> &names, const char *name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    int failedCases = 0;
    for (const Case &c : cases()) {
        if ((!only.empty() && !named(only, c.name)) || named(left, c.name))
            continue;
        int before = failures();
        try {
            c.body();
        } catch (const Abort &) {
        } catch (const std::exception &e) {
            report(false, __FILE__, __LINE__, std::string("exception: ") + e.what());
        }
        bool ok = failures() == before;
        failedCases += ok ? 0 : 1;
        std::cout << (ok ? "PASS " : "FAIL ") << c.name << std::endl;
    }
    std::cout << (failedCases == 0 ? "OK" : "FAILED") << " (" << failedCases << " failed)\n";
    return failedCases == 0 ? 0 : 1;
}

} // namespace check

#define CHECK_CONCAT2(a, b) a##b
#define CHECK_CONCAT(a, b) CHECK_CONCAT2(a, b)

#define TEST(name)                                                                                 \
    static void name();                                                                            \
    static const check::Registrar CHECK_CONCAT(registrar_, name)(#name, name);                     \
    static void name()

#define CHECK(condition) check::report(static_cast<bool>(condition), __FILE__, __LINE__, #condition)
#define CHECK_EQ(actual, expected)                                                                 \
    check::equal((actual), (expected), #actual " == " #expected, __FILE__, __LINE__)
#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!CHECK(condition))                                                                     \
            throw check::Abort{};                                                                  \
    } while (0)

// The main of a test program built on this harness.
#define CHECK_MAIN                                                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return check::runAll(argc, argv);                                                          \
    }

#endif
