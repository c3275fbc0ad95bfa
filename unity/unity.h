#ifndef UNITY_H
#define UNITY_H

// A small check framework for the check programs: each case is a function
// run by RUN_TEST; an assertion that fails ends its case and the run goes on
// with the next one. The report goes to standard output, a line per case,
// then a summary, in the very bytes the published Unity framework prints, so
// that the check programs build and report the same on either; they use only
// what both offer. UnityEnd returns the number of failed cases.

typedef void (*UnityTestFunction)(void);

// Supplied by each check program; run before and after every case.
void setUp(void);
void tearDown(void);

// Starts a run; file is the name shown at the front of every report line.
void UnityBegin(const char *file);
// Runs one case, reporting it under name and line.
void UnityDefaultTestRun(UnityTestFunction func, const char *name, int line);
// Prints the summary and returns the number of failed cases.
int UnityEnd(void);

#define RUN_TEST(func) UnityDefaultTestRun(func, #func, __LINE__)

// Assertion back ends: each reports a failure at line and ends the case;
// message may be null. A failed comparison prints both values, then the
// message after a colon; a failed condition prints only its message, and the
// checks without a message pass a default one below (its leading space sets
// it off from the colon).
void UnityAssertEqualNumber(long long expected, long long actual, const char *message, int line);
void UnityAssertEqualUnsigned(unsigned long long expected, unsigned long long actual,
                              const char *message, int line);
void UnityAssertEqualPointer(const void *expected, const void *actual, const char *message,
                             int line);
void UnityAssertTrue(int condition, const char *message, int line);
void UnityFail(const char *message, int line);

#define TEST_ASSERT_EQUAL_INT_MESSAGE(expected, actual, message)                                   \
    UnityAssertEqualNumber(static_cast<long long>(expected), static_cast<long long>(actual),       \
                           (message), __LINE__)
#define TEST_ASSERT_EQUAL_UINT_MESSAGE(expected, actual, message)                                  \
    UnityAssertEqualUnsigned(static_cast<unsigned long long>(expected),                            \
                             static_cast<unsigned long long>(actual), (message), __LINE__)
#define TEST_ASSERT_EQUAL_PTR_MESSAGE(expected, actual, message)                                   \
    UnityAssertEqualPointer((expected), (actual), (message), __LINE__)
#define TEST_ASSERT_NULL_MESSAGE(pointer, message)                                                 \
    UnityAssertTrue((pointer) == nullptr ? 1 : 0, (message), __LINE__)
#define TEST_ASSERT_NOT_NULL_MESSAGE(pointer, message)                                             \
    UnityAssertTrue((pointer) != nullptr ? 1 : 0, (message), __LINE__)
#define TEST_ASSERT_TRUE_MESSAGE(condition, message)                                               \
    UnityAssertTrue((condition) ? 1 : 0, (message), __LINE__)
#define TEST_FAIL_MESSAGE(message) UnityFail((message), __LINE__)

// The same checks at a line the caller gives, as the published framework
// names them: a helper that checks on behalf of its caller passes the
// caller's __LINE__, so that a failure names the expectation, not the helper.
#define UNITY_TEST_ASSERT_EQUAL_INT(expected, actual, line, message)                               \
    UnityAssertEqualNumber(static_cast<long long>(expected), static_cast<long long>(actual),       \
                           (message), static_cast<int>(line))
#define UNITY_TEST_ASSERT_NOT_NULL(pointer, line, message)                                         \
    UnityAssertTrue((pointer) != nullptr ? 1 : 0, (message), static_cast<int>(line))

#define TEST_ASSERT_EQUAL_INT(expected, actual)                                                    \
    TEST_ASSERT_EQUAL_INT_MESSAGE(expected, actual, nullptr)
#define TEST_ASSERT_EQUAL_UINT(expected, actual)                                                   \
    TEST_ASSERT_EQUAL_UINT_MESSAGE(expected, actual, nullptr)
#define TEST_ASSERT_EQUAL_PTR(expected, actual)                                                    \
    TEST_ASSERT_EQUAL_PTR_MESSAGE(expected, actual, nullptr)
#define TEST_ASSERT_NULL(pointer) TEST_ASSERT_NULL_MESSAGE(pointer, " Expected NULL")
#define TEST_ASSERT_NOT_NULL(pointer) TEST_ASSERT_NOT_NULL_MESSAGE(pointer, " Expected Non-NULL")
#define TEST_ASSERT_TRUE(condition) TEST_ASSERT_TRUE_MESSAGE(condition, " Expected TRUE Was FALSE")

#endif
