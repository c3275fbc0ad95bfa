#include "numbers.h"

#include "bintree.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The order handed to the tree that holds the values drawn so far.
int compareUInt(const void *arg1, const void *arg2)
{
    unsigned int a = *static_cast<const unsigned int *>(arg1);
    unsigned int b = *static_cast<const unsigned int *>(arg2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether len different values can come from rand() % (2 * len) + 1.
bool drawable(unsigned int len)
{
    return len <= UINT_MAX / 2 &&
           static_cast<unsigned long long>(len) <= static_cast<unsigned long long>(RAND_MAX) + 1;
}

// Fills numbers[0 .. len) with values that all differ, drawing again for a
// position whenever the tree of values taken so far already holds the draw.
// Returns that tree; the caller releases it.
TreeNode *drawDistinct(unsigned int *numbers, unsigned int len)
{
    const unsigned int range = 2 * len;
    TreeNode *drawn = nullptr;
    for (unsigned int i = 0; i < len;) {
        unsigned int value = static_cast<unsigned int>(std::rand()) % range + 1;
        int isDuplicate = 0;
        TreeNode *root = addToTree(drawn, &value, sizeof value, compareUInt, &isDuplicate);
        if (isDuplicate)
            continue;
        drawn = root;
        numbers[i++] = value;
    }
    return drawn;
}

} // namespace

// The ascending order for qsort: the same order as compareUInt, computed
// without a branch. qsort's comparisons of a random series go either way, so
// a branch here would be mispredicted about every second time. In the tree's
// descent the comparison picks one of the descent's own branches anyway, and
// the branch-free form measured no faster there. It is exported without a
// header: a program that sorts a series the same way declares it itself.
int compareQsort(const void *arg1, const void *arg2)
{
    unsigned int a = *static_cast<const unsigned int *>(arg1);
    unsigned int b = *static_cast<const unsigned int *>(arg2);
    return (a > b) - (a < b);
}

unsigned int *createNumbers(unsigned int len)
{
    if (len <= 1 || !drawable(len))
        return nullptr;
    std::srand(static_cast<unsigned int>(std::time(nullptr)));

    auto *numbers = static_cast<unsigned int *>(std::malloc(len * sizeof(unsigned int)));
    if (numbers == nullptr)
        return nullptr;
    TreeNode *drawn = drawDistinct(numbers, len);
    // A value whose copy the tree could not allocate was taken without being
    // held, so a later draw may have taken it again: the series may repeat
    // more than one value. Only a tree that holds every value vouches for
    // the series.
    if (treeSize(drawn) != len) {
        clearTree(drawn);
        std::free(numbers);
        return nullptr;
    }

    unsigned int source = static_cast<unsigned int>(std::rand()) % len;
    unsigned int target;
    do
        target = static_cast<unsigned int>(std::rand()) % len;
    while (target == source);
    numbers[target] = numbers[source];
    clearTree(drawn);
    return numbers;
}

unsigned int getDuplicate(const unsigned int numbers[], unsigned int len)
{
    if (numbers == nullptr || len <= 1)
        return 0;
    auto *sorted = static_cast<unsigned int *>(std::malloc(len * sizeof(unsigned int)));
    if (sorted == nullptr)
        return 0;
    std::memcpy(sorted, numbers, len * sizeof(unsigned int));
    std::qsort(sorted, len, sizeof(unsigned int), compareQsort);

    unsigned int duplicate = 0;
    for (unsigned int i = 0; i + 1 < len; ++i) {
        if (sorted[i] == sorted[i + 1]) {
            duplicate = sorted[i];
            break;
        }
    }
    std::free(sorted);
    return duplicate;
}
