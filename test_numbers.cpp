// numbercheck: fixed cases for the puzzle series and the search for its
// repeated value.

#include "numbers.h"
#include "unity.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <set>
#include <thread>
#include <vector>

// The series' order for qsort: numbers.cpp exports it, and no header declares it.
int compareQsort(const void *arg1, const void *arg2);

namespace {

// The series of the current case; released after every case, also a failed one.
unsigned int *series = nullptr;

std::vector<unsigned int> asVector(const unsigned int *numbers, unsigned int len)
{
    return std::vector<unsigned int>(numbers, numbers + len);
}

// How often each value occurs.
std::map<unsigned int, int> tally(const std::vector<unsigned int> &values)
{
    std::map<unsigned int, int> counts;
    for (unsigned int value : values)
        ++counts[value];
    return counts;
}

// The series that a generator seeded with seed gives: distinct draws for each
// position in turn, then a source position, then a different target position
// that takes the source's value. targetDraws, when given, learns how many
// draws the target position took.
std::vector<unsigned int> replay(unsigned int seed, unsigned int len,
                                 unsigned int *targetDraws = nullptr)
{
    std::srand(seed);
    std::vector<unsigned int> values;
    std::set<unsigned int> taken;
    while (values.size() < len) {
        unsigned int value = static_cast<unsigned int>(std::rand()) % (2 * len) + 1;
        if (taken.insert(value).second)
            values.push_back(value);
    }
    unsigned int source = static_cast<unsigned int>(std::rand()) % len;
    unsigned int target;
    unsigned int draws = 0;
    do {
        target = static_cast<unsigned int>(std::rand()) % len;
        ++draws;
    } while (target == source);
    if (targetDraws != nullptr)
        *targetDraws = draws;
    values[target] = values[source];
    return values;
}

// createNumbers

void test_createNumbersRefusesTooShortSeries()
{
    TEST_ASSERT_NULL(createNumbers(0));
    TEST_ASSERT_NULL(createNumbers(1));
}

void test_refusedCountLeavesTheGeneratorAsItWas()
{
    // A call that makes no series neither reseeds the generator nor draws
    // from it: the caller's own sequence goes on where it was.
    const unsigned int seed = 12345;
    std::srand(seed);
    const int first = std::rand();
    const int second = std::rand();
    for (unsigned int len : {0u, 1u, UINT_MAX}) {
        std::srand(seed);
        TEST_ASSERT_NULL(createNumbers(len));
        TEST_ASSERT_EQUAL_INT_MESSAGE(first, std::rand(), "first draw after a refused count");
        TEST_ASSERT_EQUAL_INT_MESSAGE(second, std::rand(), "second draw after a refused count");
    }
}

void test_createNumbersOfTwoGivesTwoEqualValues()
{
    series = createNumbers(2);
    TEST_ASSERT_NOT_NULL(series);
    TEST_ASSERT_EQUAL_UINT(series[0], series[1]);
    TEST_ASSERT_TRUE(series[0] >= 1 && series[0] <= 4);
}

void test_exactlyOnePairIsEqual()
{
    for (unsigned int len : {3u, 100u, 1000u}) {
        series = createNumbers(len);
        TEST_ASSERT_NOT_NULL(series);
        unsigned int equalPairs = 0;
        for (unsigned int i = 0; i < len; ++i)
            for (unsigned int j = i + 1; j < len; ++j)
                equalPairs += series[i] == series[j] ? 1 : 0;
        TEST_ASSERT_EQUAL_UINT_MESSAGE(1, equalPairs, "equal pairs of positions");
        std::free(series);
        series = nullptr;
    }
}

void test_valuesLieBetweenOneAndTwiceTheCount()
{
    for (unsigned int len : {2u, 3u, 50u, 1000u}) {
        series = createNumbers(len);
        TEST_ASSERT_NOT_NULL(series);
        for (unsigned int i = 0; i < len; ++i)
            TEST_ASSERT_TRUE_MESSAGE(series[i] >= 1 && series[i] <= 2 * len, "value out of range");
        std::free(series);
        series = nullptr;
    }
}

void test_seriesReplaysFromItsSeed()
{
    // The generator is seeded with the time in seconds; a run that straddles
    // a second boundary cannot tell its seed and is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::time_t before = std::time(nullptr);
        series = createNumbers(500);
        std::time_t after = std::time(nullptr);
        TEST_ASSERT_NOT_NULL(series);
        if (before == after) {
            std::vector<unsigned int> expected = replay(static_cast<unsigned int>(before), 500);
            std::vector<unsigned int> actual = asVector(series, 500);
            for (unsigned int i = 0; i < 500; ++i)
                TEST_ASSERT_EQUAL_UINT_MESSAGE(expected[i], actual[i], "value at a position");
            return;
        }
        std::free(series);
        series = nullptr;
    }
    TEST_FAIL_MESSAGE("no run stayed within one second");
}

void test_targetOnTheSourceIsDrawnAgain()
{
    // A first target draw that falls on the source would copy the value over
    // itself and leave no repeat. For the seed of the current second, a length
    // whose first target draw does so is looked for; its series must match
    // the replay, which draws the target again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::time_t before = std::time(nullptr);
        unsigned int len = 1;
        unsigned int draws = 0;
        std::vector<unsigned int> expected;
        do {
            ++len;
            expected = replay(static_cast<unsigned int>(before), len, &draws);
        } while (draws < 2 && len < 300);
        if (draws < 2) {
            // Rare: no length up to 300 needs it with this seed; wait for the next.
            while (std::time(nullptr) == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        series = createNumbers(len);
        std::time_t after = std::time(nullptr);
        TEST_ASSERT_NOT_NULL(series);
        if (before == after) {
            std::vector<unsigned int> actual = asVector(series, len);
            for (unsigned int i = 0; i < len; ++i)
                TEST_ASSERT_EQUAL_UINT_MESSAGE(expected[i], actual[i], "value at a position");
            return;
        }
        std::free(series);
        series = nullptr;
    }
    TEST_FAIL_MESSAGE("no run found a target drawn twice within one second");
}

void test_createNumbersRefusesUndrawableCounts()
{
    // Fewer distinct results than values, or a range beyond unsigned int:
    // refused at once instead of drawing for ever or allocating gigabytes.
    std::vector<unsigned int> counts = {0x80000000u, UINT_MAX};
    if (static_cast<unsigned long long>(RAND_MAX) + 2 <= UINT_MAX)
        counts.push_back(static_cast<unsigned int>(RAND_MAX) + 2u);
    for (unsigned int len : counts)
        TEST_ASSERT_NULL(createNumbers(len));
}

// getDuplicate

void test_getDuplicateFindsTheRepeatOfAGeneratedSeries()
{
    series = createNumbers(200);
    TEST_ASSERT_NOT_NULL(series);
    unsigned int duplicate = getDuplicate(series, 200);
    TEST_ASSERT_EQUAL_INT(2, tally(asVector(series, 200))[duplicate]);
}

void test_getDuplicateWithoutSeriesIsZero()
{
    TEST_ASSERT_EQUAL_UINT(0, getDuplicate(nullptr, 10));
    // A count of one needs no look at the series: an empty block shows any
    // read to the address sanitizer.
    series = static_cast<unsigned int *>(std::malloc(0));
    TEST_ASSERT_EQUAL_UINT(0, getDuplicate(series, 1));
    TEST_ASSERT_EQUAL_UINT(0, getDuplicate(series, 0));
}

void test_getDuplicateOfFixedSeries()
{
    struct Case {
        std::vector<unsigned int> values;
        unsigned int expected;
        const char *what;
    };
    const Case cases[] = {
        {{5, 3, 9, 1}, 0, "no repeat"},
        {{7, 2, 7}, 7, "one repeat"},
        {{9, 4, 9, 4, 6}, 4, "smallest of several repeats"},
        {{8, 8, 8}, 8, "a value three times"},
        {{3, 0, 5, 0}, 0, "zero repeated"},
        {{4294967295u, 1, 4294967295u}, 4294967295u, "largest value, compared unsigned"},
        {{4294967295u, 2, 4294967295u, 2}, 2, "largest and a small value repeated, unsigned"},
        {{5, 5}, 5, "two equal values"},
        {{2, 1}, 0, "two different values"},
    };
    for (const Case &c : cases) {
        std::vector<unsigned int> values = c.values;
        unsigned int len = static_cast<unsigned int>(values.size());
        TEST_ASSERT_EQUAL_UINT_MESSAGE(c.expected, getDuplicate(values.data(), len), c.what);
        TEST_ASSERT_TRUE_MESSAGE(values == c.values, "the series changed");
    }
}

void test_getDuplicateLooksOnlyAtCountValues()
{
    const unsigned int values[] = {6, 2, 4, 2};
    TEST_ASSERT_EQUAL_UINT(0, getDuplicate(values, 3));
    TEST_ASSERT_EQUAL_UINT(2, getDuplicate(values, 4));
}

// getDuplicate cannot show every fault of its order: glibc's qsort, a merge
// sort, still sorts with an order that never says "smaller".
void test_compareQsortIsThreeWayAndUnsigned()
{
    struct Case {
        unsigned int a, b;
        int expected;
    };
    const Case cases[] = {
        {1, 2, -1}, {2, 1, 1}, {5, 5, 0}, {0, UINT_MAX, -1}, {UINT_MAX, 0, 1}, {0x80000000u, 1, 1},
    };
    for (const Case &c : cases)
        TEST_ASSERT_EQUAL_INT(c.expected, compareQsort(&c.a, &c.b));
}

} // namespace

void setUp(void)
{
    series = nullptr;
}

void tearDown(void)
{
    std::free(series);
    series = nullptr;
}

int main()
{
    UnityBegin("test_numbers.cpp");
    RUN_TEST(test_createNumbersRefusesTooShortSeries);
    RUN_TEST(test_refusedCountLeavesTheGeneratorAsItWas);
    RUN_TEST(test_createNumbersOfTwoGivesTwoEqualValues);
    RUN_TEST(test_exactlyOnePairIsEqual);
    RUN_TEST(test_valuesLieBetweenOneAndTwiceTheCount);
    RUN_TEST(test_seriesReplaysFromItsSeed);
    RUN_TEST(test_targetOnTheSourceIsDrawnAgain);
    RUN_TEST(test_createNumbersRefusesUndrawableCounts);
    RUN_TEST(test_getDuplicateFindsTheRepeatOfAGeneratedSeries);
    RUN_TEST(test_getDuplicateWithoutSeriesIsZero);
    RUN_TEST(test_getDuplicateOfFixedSeries);
    RUN_TEST(test_getDuplicateLooksOnlyAtCountValues);
    RUN_TEST(test_compareQsortIsThreeWayAndUnsigned);
    return UnityEnd();
}
