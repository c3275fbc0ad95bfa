#include "unity.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

// The report is the published Unity framework's, byte for byte, so that the
// check programs print the same on either: a case line is
// "file:line:case:PASS" or "file:line:case:FAIL" followed by what failed; the
// summary is a blank line, the dashes, "N Tests F Failures 0 Ignored " (with
// the trailing space) and OK or FAIL.

namespace {

// Thrown by a failed assertion to leave the case; caught by the runner only,
// so it never escapes the framework.
struct CaseFailed {};

struct Run {
    const char *file = "";
    const char *caseName = "";
    int tests = 0;
    int failures = 0;
    bool caseFailed = false;
};

Run run;

// Once a case has failed, a later comparison in it (in tearDown, say) ends
// that function silently, and so does a later failed condition: a case
// reports one failure only.
void leaveIfFailed()
{
    if (run.caseFailed)
        throw CaseFailed{};
}

// Starts the failure line; as in the published framework, the runner ends
// the line only once tearDown is done.
void beginFailure(int line)
{
    std::printf("%s:%d:%s:FAIL", run.file, line, run.caseName);
}

// Adds the message after a colon, if there is one, and leaves the case.
[[noreturn]] void endFailure(const char *message)
{
    if (message != nullptr)
        std::printf(":%s", message);
    // On the screen at once, even if tearDown then crashes or hangs.
    std::fflush(stdout);
    run.caseFailed = true;
    throw CaseFailed{};
}

} // namespace

void UnityBegin(const char *file)
{
    run = Run{};
    run.file = file != nullptr ? file : "";
}

void UnityDefaultTestRun(UnityTestFunction func, const char *name, int line)
{
    run.caseName = name;
    run.caseFailed = false;
    ++run.tests;
    try {
        setUp();
        func();
    } catch (const CaseFailed &) {
    }
    // tearDown runs once, whatever became of the case.
    try {
        tearDown();
    } catch (const CaseFailed &) {
    }
    if (run.caseFailed)
        ++run.failures;
    else
        std::printf("%s:%d:%s:PASS", run.file, line, name);
    std::printf("\n");
    std::fflush(stdout);
}

int UnityEnd(void)
{
    std::printf("\n-----------------------\n");
    std::printf("%d Tests %d Failures 0 Ignored \n", run.tests, run.failures);
    std::printf("%s\n", run.failures == 0 ? "OK" : "FAIL");
    std::fflush(stdout);
    return run.failures;
}

void UnityAssertEqualNumber(long long expected, long long actual, const char *message, int line)
{
    leaveIfFailed();
    if (expected == actual)
        return;
    beginFailure(line);
    std::printf(": Expected %lld Was %lld", expected, actual);
    endFailure(message);
}

void UnityAssertEqualUnsigned(unsigned long long expected, unsigned long long actual,
                              const char *message, int line)
{
    leaveIfFailed();
    if (expected == actual)
        return;
    beginFailure(line);
    std::printf(": Expected %llu Was %llu", expected, actual);
    endFailure(message);
}

void UnityAssertEqualPointer(const void *expected, const void *actual, const char *message,
                             int line)
{
    leaveIfFailed();
    if (expected == actual)
        return;
    // Addresses in upper-case hex, padded to the full width of a pointer;
    // null is all zeros.
    const int digits = static_cast<int>(2 * sizeof(void *));
    beginFailure(line);
    std::printf(": Expected 0x%0*" PRIXPTR " Was 0x%0*" PRIXPTR, digits,
                reinterpret_cast<std::uintptr_t>(expected), digits,
                reinterpret_cast<std::uintptr_t>(actual));
    endFailure(message);
}

void UnityAssertTrue(int condition, const char *message, int line)
{
    if (!condition)
        UnityFail(message, line);
}

void UnityFail(const char *message, int line)
{
    leaveIfFailed();
    beginFailure(line);
    endFailure(message);
}
