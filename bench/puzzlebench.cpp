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

#include "paired.h"

#include "bintree.h"
#include "numbers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

// Smaller ints to the left, as the tree checks order them.
int compareInt(const void *inTree, const void *inserted)
{
    int a = *static_cast<const int *>(inTree);
    int b = *static_cast<const int *>(inserted);
    return b < a ? -1 : (b > a ? 1 : 0);
}

std::vector<int> randomKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 generator(20261223);
    std::shuffle(keys.begin(), keys.end(), generator);
    return keys;
}

std::vector<int> ascendingKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    return keys;
}

// Inserting every key with the duplicate flag, as a set uses the tree, against
// std::set; making the keys and releasing the containers are not timed.
void insert(benchmark::State &state, std::vector<int> (*makeKeys)(std::size_t))
{
    const std::vector<int> keys = makeKeys(static_cast<std::size_t>(state.range(0)));
    // Through a pointer the optimiser cannot follow, as any caller's would be.
    CompareFctType compare = compareInt;
    benchmark::DoNotOptimize(compare);
    auto tree = [&] {
        return paired::timed(
            [&] {
                TreeNode *root = nullptr;
                for (int key : keys) {
                    int isDuplicate = 0;
                    root = addToTree(root, &key, sizeof key, compare, &isDuplicate);
                }
                return root;
            },
            [&](TreeNode *root) {
                if (treeSize(root) != keys.size())
                    state.SkipWithError("keys lost");
                clearTree(root);
            });
    };
    auto set = [&] {
        return paired::timed(
            [&] {
                auto *set = new std::set<int>;
                for (int key : keys)
                    set->insert(key);
                return set;
            },
            [&](std::set<int> *set) {
                if (set->size() != keys.size())
                    state.SkipWithError("keys lost");
                delete set;
            });
    };
    paired::measure(state, tree, set);
}

// The draws createNumbers makes, with a std::set as the set of values taken:
// seed, draw every position until its value is new, pick the two positions
// and plant the repeat, release the set.
unsigned int *drawWithSet(unsigned int len)
{
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    auto *numbers = static_cast<unsigned int *>(std::malloc(len * sizeof(unsigned int)));
    if (numbers == nullptr)
        return nullptr;
    const unsigned int range = 2 * len;
    {
        std::set<unsigned int> drawn;
        for (unsigned int i = 0; i < len;) {
            unsigned int value = static_cast<unsigned int>(std::rand()) % range + 1;
            if (drawn.insert(value).second)
                numbers[i++] = value;
        }
        unsigned int source = static_cast<unsigned int>(std::rand()) % len;
        unsigned int target;
        do
            target = static_cast<unsigned int>(std::rand()) % len;
        while (target == source);
        numbers[target] = numbers[source];
    }
    return numbers;
}

// One series drawn with draw; releasing it is not timed.
double drawSample(benchmark::State &state, unsigned int *(*draw)(unsigned int))
{
    const auto len = static_cast<unsigned int>(state.range(0));
    return paired::timed([&] { return draw(len); },
                         [&](unsigned int *numbers) {
                             if (numbers == nullptr)
                                 state.SkipWithError("no series");
                             std::free(numbers);
                         });
}

void create(benchmark::State &state)
{
    paired::measure(
        state, [&] { return drawSample(state, createNumbers); },
        [&] { return drawSample(state, drawWithSet); });
}

// The answer found the standard library's way: sort a copy, take the first
// equal neighbours.
unsigned int duplicateWithSort(const unsigned int *numbers, unsigned int len)
{
    std::vector<unsigned int> sorted(numbers, numbers + len);
    std::sort(sorted.begin(), sorted.end());
    auto pair = std::adjacent_find(sorted.begin(), sorted.end());
    return pair == sorted.end() ? 0 : *pair;
}

// Both take their copy from the heap and give it back before returning.
void duplicate(benchmark::State &state)
{
    const auto len = static_cast<unsigned int>(state.range(0));
    unsigned int *numbers = drawWithSet(len);
    auto none = [](unsigned int) {};
    paired::measure(
        state, [&] { return paired::timed([&] { return getDuplicate(numbers, len); }, none); },
        [&] { return paired::timed([&] { return duplicateWithSort(numbers, len); }, none); });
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
        paired::add("insert_random/module", insert, randomKeys)->Arg(n);
    for (long n : {1000L, 4000L, chainDepth})
        paired::add("insert_ascending/module", insert, ascendingKeys)->Arg(n);
    // The series also at the length its goal is set for.
    for (long n : {1000, 10000, 100000, 200000, 1000000})
        paired::add("create_numbers/module", create)->Arg(n);
    for (long n : {1000, 10000, 100000, 1000000})
        paired::add("get_duplicate/module", duplicate)->Arg(n);
}

} // namespace

int main(int argc, char **argv)
{
    paired::keepHeap();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
