// The puzzle series when the tree that keeps its values apart runs out of
// memory. The program is linked with the project's calls to malloc sent to
// __wrap_malloc below (the linker's --wrap), so that only the modules' own
// allocations fail, never those of the C++ library or of this harness.

#include "check.h"

#include "bintree.h"
#include "numbers.h"

#include <cstddef>
#include <cstdlib>
#include <map>

extern "C" void *__real_malloc(std::size_t size);

namespace {

// Which allocations fail: every nth of those of size bytes, counted from the
// first after the rule was set, or only the nth when once is set. n 0 fails
// none.
struct Rule {
    std::size_t size = 0;
    unsigned long n = 0;
    bool once = false;
};

Rule rule;
unsigned long seen = 0;   // allocations of rule.size since the rule was set
unsigned long failed = 0; // of them, those that failed

void failAllocations(const Rule &r)
{
    rule = r;
    seen = failed = 0;
}

} // namespace

extern "C" void *__wrap_malloc(std::size_t size)
{
    if (rule.n != 0 && size == rule.size) {
        ++seen;
        if (rule.once ? seen == rule.n : seen % rule.n == 0) {
            ++failed;
            return nullptr;
        }
    }
    return __real_malloc(size);
}

namespace {

// How many pairs of positions hold equal values.
unsigned long equalPairs(const unsigned int *numbers, unsigned int len)
{
    std::map<unsigned int, unsigned long> counts;
    for (unsigned int i = 0; i < len; ++i)
        ++counts[numbers[i]];
    unsigned long pairs = 0;
    for (const auto &count : counts)
        pairs += count.second * (count.second - 1) / 2;
    return pairs;
}

} // namespace

TEST(aTreeOutOfMemoryGivesNoSeries)
{
    // A series is made only when every value it drew is held by the tree:
    // any failed allocation of a value's copy (4 bytes) or of a node gives
    // null, never a series with more than one repeat. The series itself
    // (len values) is allocated before the tree and is larger than either.
    struct Case {
        const char *what;
        Rule rule;
    };
    const Case cases[] = {
        {"every third value copy", {sizeof(unsigned int), 3, false}},
        {"the first value copy", {sizeof(unsigned int), 1, true}},
        {"the 600th value copy", {sizeof(unsigned int), 600, true}},
        {"every value copy", {sizeof(unsigned int), 1, false}},
        {"every third node", {sizeof(TreeNode), 3, false}},
        {"the 1000th node", {sizeof(TreeNode), 1000, true}},
    };
    const unsigned int len = 1000;
    for (const Case &c : cases) {
        failAllocations(c.rule);
        unsigned int *numbers = createNumbers(len);
        const unsigned long failures = failed;
        failAllocations(Rule{});
        bool ok = CHECK(failures > 0);
        ok = CHECK(numbers == nullptr) && ok;
        if (numbers != nullptr)
            ok = CHECK_EQ(equalPairs(numbers, len), 1ul) && ok;
        if (!ok)
            std::cout << "    failing: " << c.what << "\n";
        std::free(numbers);
    }
}

CHECK_MAIN
