// Benchmarks of the product: the tree, the series and the answer search, each
// beside the standard library doing the same job on the same input, so that
// the figures read as ratios on one machine. Every benchmark is named
// <case>/module/<n> and pairs the module with its case's yardstick, "std":
//   insert_random     addToTree with the duplicate flag, keys in random order,
//                     against std::set<int>::insert;
//   insert_ascending  the same with ascending keys, where the tree is a chain;
//   create_numbers    createNumbers against the same draws kept in a std::set;
//   get_duplicate     getDuplicate (qsort) against std::sort and a scan.
// How the pairs are measured is in paired.h; bench/ratios.sh prints the
// table. What each of the tree's design choices costs is studied apart, in
// treestudy.cpp.

#include "cases.h"
#include "paired.h"

#include "bintree.h"
#include "numbers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

using cases::compareInt;
using cases::drawSample;
using cases::drawWithSet;

// Inserting every key with the duplicate flag, as a set uses the tree, against
// std::set; making the keys and releasing the containers are not timed.
void insert(benchmark::State &state, std::vector<int> (*makeKeys)(std::size_t))
{
    const std::vector<int> keys = makeKeys(static_cast<std::size_t>(state.range(0)));
    // Through a pointer the optimiser cannot follow, as any caller's would be.
    CompareFctType compare = compareInt;
    benchmark::DoNotOptimize(compare);
    auto add = [&](TreeNode *root, const int *key, int *isDuplicate) {
        return addToTree(root, key, sizeof *key, compare, isDuplicate);
    };
    paired::measure(
        state, [&] { return cases::treeSample(state, keys, add, clearTree); },
        [&] { return cases::setSample(state, keys); });
}

void create(benchmark::State &state)
{
    paired::measure(
        state, [&] { return drawSample(state, createNumbers); },
        [&] { return drawSample(state, drawWithSet); });
}

// Both take their copy from the heap and give it back before returning.
void duplicate(benchmark::State &state)
{
    const auto len = static_cast<unsigned int>(state.range(0));
    unsigned int *numbers = drawWithSet(len);
    auto none = [](unsigned int) {};
    paired::measure(
        state, [&] { return paired::timed([&] { return getDuplicate(numbers, len); }, none); },
        [&] {
            return paired::timed([&] { return cases::duplicateWithSort(numbers, len); }, none);
        });
    std::free(numbers);
}

// The deepest chain the ascending case builds. Each level of the recursion
// takes well under 100 bytes of stack in a Release build, so 16,000 levels
// stay far inside the default 8 MB; the time grows with the square of the
// depth, which is what this case is there to show.
constexpr long chainDepth = 16000;

void registerAll()
{
    for (long n : {1000, 10000, 100000, 1000000})
        paired::add("insert_random/module", insert, cases::randomKeys)->Arg(n);
    for (long n : {1000L, 4000L, chainDepth})
        paired::add("insert_ascending/module", insert, cases::ascendingKeys)->Arg(n);
    // The series also at the length its goal is set for.
    for (long n : {1000, 10000, 100000, 200000, 1000000})
        paired::add("create_numbers/module", create)->Arg(n);
    for (long n : {1000, 10000, 100000, 1000000})
        paired::add("get_duplicate/module", duplicate)->Arg(n);
}

} // namespace

int main(int argc, char **argv)
{
    return paired::runMain(argc, argv, registerAll);
}
