// What the benchmark programs share: the keys, the tree checks' order, and
// the standard library's ways of drawing a series and of finding its repeated
// value, the yardsticks of createNumbers and getDuplicate. A sample takes a
// benchmark::State, or anything else with its range(0) and SkipWithError,
// for its size and to report a wrong result.
#ifndef BENCH_CASES_H
#define BENCH_CASES_H

#include "paired.h"

#include "bintree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace cases {

// Smaller ints to the left, as the tree checks order them.
inline int compareInt(const void *inTree, const void *inserted)
{
    int a = *static_cast<const int *>(inTree);
    int b = *static_cast<const int *>(inserted);
    return b < a ? -1 : (b > a ? 1 : 0);
}

inline std::vector<int> randomKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 generator(20261223);
    std::shuffle(keys.begin(), keys.end(), generator);
    return keys;
}

inline std::vector<int> ascendingKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    return keys;
}

// One tree filled with every key through add(root, key, isDuplicate), with
// the duplicate flag as a set uses it; releasing it with clear is not timed.
template <class State, class Add, class Clear>
double treeSample(State &state, const std::vector<int> &keys, Add &&add, Clear &&clear)
{
    return paired::timed(
        [&] {
            TreeNode *root = nullptr;
            for (const int &key : keys) {
                int isDuplicate = 0;
                root = add(root, &key, &isDuplicate);
            }
            return root;
        },
        [&](TreeNode *root) {
            if (treeSize(root) != keys.size())
                state.SkipWithError("keys lost");
            clear(root);
        });
}

// The same keys in a std::set<int>; releasing it is not timed.
template <class State> double setSample(State &state, const std::vector<int> &keys)
{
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
}

// How every draw of the series ends: a source position, then a target
// position drawn again until it differs, which takes the source's value.
inline void plantRepeat(unsigned int *numbers, unsigned int len)
{
    unsigned int source = static_cast<unsigned int>(std::rand()) % len;
    unsigned int target;
    do
        target = static_cast<unsigned int>(std::rand()) % len;
    while (target == source);
    numbers[target] = numbers[source];
}

// The draws createNumbers makes, with a std::set as the set of values taken:
// seed, draw every position until its value is new, pick the two positions
// and plant the repeat, release the set.
inline unsigned int *drawWithSet(unsigned int len)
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
        plantRepeat(numbers, len);
    }
    return numbers;
}

// The answer found the standard library's way, the yardstick of
// getDuplicate: sort a copy, take the first equal neighbours.
inline unsigned int duplicateWithSort(const unsigned int *numbers, unsigned int len)
{
    std::vector<unsigned int> sorted(numbers, numbers + len);
    std::sort(sorted.begin(), sorted.end());
    auto pair = std::adjacent_find(sorted.begin(), sorted.end());
    return pair == sorted.end() ? 0 : *pair;
}

// One series drawn with draw; releasing it is not timed.
template <class State> double drawSample(State &state, unsigned int *(*draw)(unsigned int))
{
    const auto len = static_cast<unsigned int>(state.range(0));
    return paired::timed([&] { return draw(len); },
                         [&](unsigned int *numbers) {
                             if (numbers == nullptr)
                                 state.SkipWithError("no series");
                             std::free(numbers);
                         });
}

} // namespace cases

#endif
