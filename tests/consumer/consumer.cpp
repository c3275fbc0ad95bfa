// consumer: uses the installed library through its installed headers. It
// inserts values into a tree, walks it and checks that the walk hands them
// out from the last in sorted order to the first; then it asks the series
// module for the repeated value of a fixed series, and compares two values
// with the series' order. Exit status 0 when all is as expected.

#include "bintree.h"
#include "numbers.h"

#include <cstdio>
#include <vector>

// The series' order for qsort: the library exports it, and no header declares it.
int compareQsort(const void *arg1, const void *arg2);

namespace {

// Ascending order of ints: a value smaller than the one in the tree goes left.
int compareInts(const void *inTree, const void *inserted)
{
    int stored = *static_cast<const int *>(inTree);
    int value = *static_cast<const int *>(inserted);
    return (value > stored) - (value < stored);
}

} // namespace

int main()
{
    TreeNode *root = nullptr;
    for (int value : {5, 2, 8, 1, 9, 3, 7})
        root = addToTree(root, &value, sizeof value, compareInts, nullptr);

    std::vector<int> walked;
    if (nextTreeData(root) != nullptr)
        for (void *data; (data = nextTreeData(nullptr)) != nullptr;)
            walked.push_back(*static_cast<int *>(data));
    unsigned int size = treeSize(root);
    clearTree(root);

    const std::vector<int> expected{9, 8, 7, 5, 3, 2, 1};
    if (walked != expected || size != expected.size()) {
        std::fprintf(stderr, "walk gave %zu values of a tree of %u:", walked.size(), size);
        for (int value : walked)
            std::fprintf(stderr, " %d", value);
        std::fprintf(stderr, "\n");
        return 1;
    }

    const unsigned int series[] = {4, 2, 6, 2, 1};
    unsigned int duplicate = getDuplicate(series, 5);
    if (duplicate != 2) {
        std::fprintf(stderr, "getDuplicate gave %u, not 2\n", duplicate);
        return 1;
    }
    const unsigned int small = 3, large = 0x80000000u;
    int below = compareQsort(&small, &large), above = compareQsort(&large, &small),
        same = compareQsort(&large, &large);
    if (below != -1 || above != 1 || same != 0) {
        std::fprintf(stderr, "compareQsort gave %d, %d, %d, not -1, 1, 0\n", below, above, same);
        return 1;
    }
    std::printf("consumer: tree walk, series and order as expected\n");
    return 0;
}
