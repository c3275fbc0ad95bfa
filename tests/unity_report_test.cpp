// The check framework's report and counting, seen from runs of sample cases
// whose output is captured in a file. The expected bytes are those the
// published Unity framework prints for the same cases; built with UNITY_DIR,
// this test runs against that framework and holds there too.

#include "check.h"
#include "unity.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

int setUps = 0;
int tearDowns = 0;
bool passedFailedAssertion = false;
bool failInTearDown = false;
int tearDownFailLine = 0;
int ended = -1;

// Lines the report is to name: of RUN_TEST for a passed case, of the failed
// check otherwise; each is set just before that line.
int passLine = 0;
int onlyPassLine = 0;
int tearDownCaseLine = 0;
int failLines[10] = {};
// A null pointer of a pointer type: the published framework compares it
// with NULL, which a bare nullptr would turn into a warning.
const int *const none = nullptr;

void passes()
{
    TEST_ASSERT_EQUAL_INT(7, 7);
    TEST_ASSERT_EQUAL_UINT(4294967295u, 4294967295u);
    TEST_ASSERT_EQUAL_PTR(&setUps, &setUps);
    TEST_ASSERT_NULL(none);
    TEST_ASSERT_NOT_NULL(&setUps);
    TEST_ASSERT_TRUE(1 < 2);
}

void failsOnNumbers()
{
    failLines[0] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_INT(7, 8);
    passedFailedAssertion = true;
}

void failsOnNegativeWithMessage()
{
    failLines[1] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_INT_MESSAGE(-7, 8, "signed");
}

void failsOnUnsignedWithMessage()
{
    failLines[2] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_UINT_MESSAGE(4294967295u, 1u, "the largest value");
}

void failsOnPointers()
{
    failLines[3] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_PTR(reinterpret_cast<const void *>(0xabcdef), none);
}

void failsOnNull()
{
    int value = 0;
    failLines[4] = __LINE__ + 1;
    TEST_ASSERT_NULL(&value);
}

void failsOnNotNull()
{
    failLines[5] = __LINE__ + 1;
    TEST_ASSERT_NOT_NULL(none);
}

void failsOnTrue()
{
    failLines[6] = __LINE__ + 1;
    TEST_ASSERT_TRUE(2 < 1);
}

void failsOnConditionWithMessage()
{
    failLines[7] = __LINE__ + 1;
    TEST_ASSERT_NOT_NULL_MESSAGE(none, "no tree");
}

void failsOnRequest()
{
    failLines[8] = __LINE__ + 1;
    TEST_FAIL_MESSAGE("given up");
}

// Checks on behalf of the caller at line, as a check program's helper does.
void expectAt(int line, int expected, const int *value)
{
    UNITY_TEST_ASSERT_NOT_NULL(value, line, " Expected Non-NULL");
    UNITY_TEST_ASSERT_EQUAL_INT(expected, *value, line, nullptr);
}

int callerLines[2] = {};

void failsOnNullAtCallersLine()
{
    int value = 3;
    expectAt(__LINE__, 3, &value);
    callerLines[0] = __LINE__ + 1;
    expectAt(__LINE__, 3, none);
}

void failsOnNumbersAtCallersLine()
{
    int value = 4;
    callerLines[1] = __LINE__ + 1;
    expectAt(__LINE__, 3, &value);
}

void passesButTearDownFails()
{
    failInTearDown = true;
}

void allPassing()
{
    UnityBegin("sample.cpp");
    onlyPassLine = __LINE__ + 1;
    RUN_TEST(passes);
    ended = UnityEnd();
}

void mostFailing()
{
    UnityBegin("sample.cpp");
    passLine = __LINE__ + 1;
    RUN_TEST(passes);
    RUN_TEST(failsOnNumbers);
    RUN_TEST(failsOnNegativeWithMessage);
    RUN_TEST(failsOnUnsignedWithMessage);
    RUN_TEST(failsOnPointers);
    RUN_TEST(failsOnNull);
    RUN_TEST(failsOnNotNull);
    RUN_TEST(failsOnTrue);
    RUN_TEST(failsOnConditionWithMessage);
    RUN_TEST(failsOnRequest);
    tearDownCaseLine = __LINE__ + 1;
    RUN_TEST(passesButTearDownFails);
    ended = UnityEnd();
}

void failingAtCallersLines()
{
    UnityBegin("sample.cpp");
    RUN_TEST(failsOnNullAtCallersLine);
    RUN_TEST(failsOnNumbersAtCallersLine);
    ended = UnityEnd();
}

// Runs one of the runs above with standard output going to a file and
// returns what was printed.
std::string capture(void (*runCases)())
{
    char path[] = "/tmp/unity-report-XXXXXX";
    int fd = ::mkstemp(path);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);

    runCases();

    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

std::string caseLine(int line, const char *name, const std::string &rest)
{
    return "sample.cpp:" + std::to_string(line) + ":" + name + ":" + rest + "\n";
}

// A pointer as the report shows it: upper-case hex over the pointer's width.
std::string address(const std::string &digits)
{
    return "0x" + std::string(2 * sizeof(void *) - digits.size(), '0') + digits;
}

} // namespace

void setUp(void)
{
    ++setUps;
}

void tearDown(void)
{
    ++tearDowns;
    if (failInTearDown) {
        failInTearDown = false;
        tearDownFailLine = __LINE__ + 1;
        TEST_FAIL_MESSAGE("in tearDown");
    }
}

TEST(passingRunReportsEveryCaseAndOk)
{
    std::string report = capture(allPassing);
    CHECK_EQ(report, caseLine(onlyPassLine, "passes", "PASS") + "\n-----------------------\n"
                                                                "1 Tests 0 Failures 0 Ignored \n"
                                                                "OK\n");
    CHECK_EQ(ended, 0);
}

TEST(failingRunNamesWhatFailedAndCountsIt)
{
    // PASS names the RUN_TEST line, FAIL the failed check's line.
    std::string report = capture(mostFailing);
    CHECK_EQ(report, caseLine(passLine, "passes", "PASS") +
                         caseLine(failLines[0], "failsOnNumbers", "FAIL: Expected 7 Was 8") +
                         caseLine(failLines[1], "failsOnNegativeWithMessage",
                                  "FAIL: Expected -7 Was 8:signed") +
                         caseLine(failLines[2], "failsOnUnsignedWithMessage",
                                  "FAIL: Expected 4294967295 Was 1:the largest value") +
                         caseLine(failLines[3], "failsOnPointers",
                                  "FAIL: Expected " + address("ABCDEF") + " Was " + address("")) +
                         caseLine(failLines[4], "failsOnNull", "FAIL: Expected NULL") +
                         caseLine(failLines[5], "failsOnNotNull", "FAIL: Expected Non-NULL") +
                         caseLine(failLines[6], "failsOnTrue", "FAIL: Expected TRUE Was FALSE") +
                         caseLine(failLines[7], "failsOnConditionWithMessage", "FAIL:no tree") +
                         caseLine(failLines[8], "failsOnRequest", "FAIL:given up") +
                         caseLine(tearDownFailLine, "passesButTearDownFails", "FAIL:in tearDown") +
                         "\n-----------------------\n"
                         "11 Tests 10 Failures 0 Ignored \n"
                         "FAIL\n");
    CHECK_EQ(ended, 10);
}

TEST(checksAtAGivenLineNameThatLine)
{
    std::string report = capture(failingAtCallersLines);
    CHECK_EQ(report,
             caseLine(callerLines[0], "failsOnNullAtCallersLine", "FAIL: Expected Non-NULL") +
                 caseLine(callerLines[1], "failsOnNumbersAtCallersLine", "FAIL: Expected 3 Was 4") +
                 "\n-----------------------\n"
                 "2 Tests 2 Failures 0 Ignored \n"
                 "FAIL\n");
    CHECK_EQ(ended, 2);
}

TEST(failedAssertionEndsItsCaseAndTheRunGoesOn)
{
    setUps = tearDowns = 0;
    passedFailedAssertion = false;
    capture(mostFailing);
    CHECK(!passedFailedAssertion);
    // Once per case, also for the case whose tearDown failed.
    CHECK_EQ(setUps, 11);
    CHECK_EQ(tearDowns, 11);
}

CHECK_MAIN
