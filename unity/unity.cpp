#include "unity.h"

#include <cstdio>
#include <string>

namespace {

// Thrown by a failed assertion to leave the case; caught by the runner only,
// so it never escapes the framework.
struct CaseFailed {};

struct Run {
    const char *file = "";
    const char *caseName = "";
    int tests = 0;
    int failures = 0;
};

Run run;

[[noreturn]] void fail(const std::string &detail, const char *message, int line)
{
    std::string text = detail;
    if (message != nullptr && *message != '\0')
        text += text.empty() ? message : std::string(". ") + message;
    std::printf("%s:%d:%s:FAIL", run.file, line, run.caseName);
    if (!text.empty())
        std::printf(": %s", text.c_str());
    std::printf("\n");
    throw CaseFailed{};
}

std::string pointerText(const void *p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return p == nullptr ? "NULL" : buffer;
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
    ++run.tests;
    try {
        setUp();
        func();
        tearDown();
        std::printf("%s:%d:%s:PASS\n", run.file, line, name);
    } catch (const CaseFailed &) {
        ++run.failures;
        try {
            tearDown();
        } catch (const CaseFailed &) {
            // The case is already reported as failed.
        }
    }
    std::fflush(stdout);
}

int UnityEnd(void)
{
    std::printf("\n-----------------------\n");
    std::printf("%d Tests %d Failures 0 Ignored\n", run.tests, run.failures);
    std::printf("%s\n", run.failures == 0 ? "OK" : "FAIL");
    std::fflush(stdout);
    return run.failures;
}

void UnityAssertEqualNumber(long long expected, long long actual, const char *message, int line)
{
    if (expected != actual)
        fail("Expected " + std::to_string(expected) + " Was " + std::to_string(actual), message,
             line);
}

void UnityAssertEqualUnsigned(unsigned long long expected, unsigned long long actual,
                              const char *message, int line)
{
    if (expected != actual)
        fail("Expected " + std::to_string(expected) + " Was " + std::to_string(actual), message,
             line);
}

void UnityAssertEqualPointer(const void *expected, const void *actual, const char *message,
                             int line)
{
    if (expected != actual)
        fail("Expected " + pointerText(expected) + " Was " + pointerText(actual), message, line);
}

void UnityAssertNull(const void *pointer, const char *message, int line)
{
    if (pointer != nullptr)
        fail("Expected NULL", message, line);
}

void UnityAssertNotNull(const void *pointer, const char *message, int line)
{
    if (pointer == nullptr)
        fail("Expected Non-NULL", message, line);
}

void UnityAssertTrue(int condition, const char *message, int line)
{
    if (!condition)
        fail(message != nullptr ? "" : "Expected TRUE Was FALSE", message, line);
}

void UnityFail(const char *message, int line)
{
    fail("", message, line);
}
