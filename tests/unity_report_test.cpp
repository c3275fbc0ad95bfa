// The check framework's report and counting, seen from a run of sample
// cases whose output is captured in a file.

#include "check.h"
#include "unity.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int setUps = 0;
int tearDowns = 0;
bool passedFailedAssertion = false;
// The lines the report is to name: of RUN_TEST for a passed case, of the
// failed check otherwise; each is set just before that line.
int passLine = 0;
int failLines[5] = {};

void passes()
{
    TEST_ASSERT_EQUAL_INT(7, 7);
    TEST_ASSERT_EQUAL_UINT(4294967295u, 4294967295u);
    TEST_ASSERT_NULL(nullptr);
    TEST_ASSERT_TRUE(1 < 2);
}

void failsOnNumbers()
{
    failLines[0] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_INT(7, 8);
    passedFailedAssertion = true;
}

void failsOnUnsignedWithMessage()
{
    failLines[1] = __LINE__ + 1;
    TEST_ASSERT_EQUAL_UINT_MESSAGE(4294967295u, 1u, "the largest value");
}

void failsOnNull()
{
    int value = 0;
    failLines[2] = __LINE__ + 1;
    TEST_ASSERT_NULL(&value);
}

void failsOnNotNull()
{
    failLines[3] = __LINE__ + 1;
    TEST_ASSERT_NOT_NULL(nullptr);
}

void failsOnTrue()
{
    failLines[4] = __LINE__ + 1;
    TEST_ASSERT_TRUE(2 < 1);
}

// Runs the sample cases with standard output going to a file and returns
// what was printed; failed is what UnityEnd returned.
std::string runSamples(int &failed)
{
    char path[] = "/tmp/unity-report-XXXXXX";
    int fd = ::mkstemp(path);
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);

    UnityBegin("sample.cpp");
    passLine = __LINE__ + 1;
    RUN_TEST(passes);
    RUN_TEST(failsOnNumbers);
    RUN_TEST(failsOnUnsignedWithMessage);
    RUN_TEST(failsOnNull);
    RUN_TEST(failsOnNotNull);
    RUN_TEST(failsOnTrue);
    failed = UnityEnd();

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

} // namespace

void setUp(void)
{
    ++setUps;
}

void tearDown(void)
{
    ++tearDowns;
}

TEST(reportHasALinePerCaseThenTheSummary)
{
    int failed = -1;
    std::string report = runSamples(failed);
    std::istringstream lines(report);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line);

    // Lines of the cases: PASS names the RUN_TEST line, FAIL the check's.
    REQUIRE(got.size() == 10);
    CHECK_EQ(got[0], "sample.cpp:" + std::to_string(passLine) + ":passes:PASS");
    CHECK_EQ(got[1], "sample.cpp:" + std::to_string(failLines[0]) +
                         ":failsOnNumbers:FAIL: Expected 7 Was 8");
    CHECK_EQ(got[2], "sample.cpp:" + std::to_string(failLines[1]) +
                         ":failsOnUnsignedWithMessage:FAIL: Expected 4294967295 Was 1. "
                         "the largest value");
    CHECK_EQ(got[3],
             "sample.cpp:" + std::to_string(failLines[2]) + ":failsOnNull:FAIL: Expected NULL");
    CHECK_EQ(got[4], "sample.cpp:" + std::to_string(failLines[3]) +
                         ":failsOnNotNull:FAIL: Expected Non-NULL");
    CHECK_EQ(got[5], "sample.cpp:" + std::to_string(failLines[4]) +
                         ":failsOnTrue:FAIL: Expected TRUE Was FALSE");
    CHECK_EQ(got[6], "");
    CHECK_EQ(got[7], "-----------------------");
    CHECK_EQ(got[8], "6 Tests 5 Failures 0 Ignored");
    CHECK_EQ(got[9], "FAIL");
    CHECK_EQ(failed, 5);
}

TEST(failedAssertionEndsItsCaseAndTheRunGoesOn)
{
    int failed = -1;
    setUps = tearDowns = 0;
    passedFailedAssertion = false;
    runSamples(failed);
    CHECK(!passedFailedAssertion);
    CHECK_EQ(setUps, 6);
    CHECK_EQ(tearDowns, 6);
}

CHECK_MAIN
