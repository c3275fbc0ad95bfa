// Copies of the tree's insertion and of the series' draw, for the design
// study (treestudy.cpp) and the floor benchmark (floorsample.cpp).
//
// This file COPIES the insertion of bintree.cpp (addToTree, addToTreeRec,
// clearNode and the release) into Replica, and from numbers.cpp the draw
// (createNumbers) into drawWithTree and the answer search (getDuplicate) into
// findDuplicate. Check both copies again whenever
// bintree.cpp or numbers.cpp changes, and the study's "replica" figures
// against its "module" ones: a copy that no longer matches the product says
// nothing about it, and a floor built from it guards nothing.
//
// Replica<false, false, false, Order> is the floor: the fastest insertion
// that keeps the tree's rules (two zero-filled blocks per value made before
// the search, a recursive descent that writes every link back, both children
// asked for from memory before the comparison), with the one freedom a
// caller's own copy has, the order compiled in where the callee is known.

#ifndef BENCH_REPLICA_H
#define BENCH_REPLICA_H

#include "cases.h"

#include "bintree.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace replica {

// The series' order, as in numbers.cpp: larger values go left.
inline int compareUInt(const void *arg1, const void *arg2)
{
    unsigned int a = *static_cast<const unsigned int *>(arg1);
    unsigned int b = *static_cast<const unsigned int *>(arg2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether an order is compiled in. Matched rather than compared with null:
// the address of an inline function is no constant expression where the
// compiler must keep null checks (as under the sanitizers).
template <CompareFctType Order> constexpr bool compiledIn = true;
template <> constexpr bool compiledIn<nullptr> = false;

// The module's insertion, or with one of its costs changed. Inline, when
// given, is the order called directly instead of through compareFct;
// NoPrefetch leaves out the request for both children before the comparison.
template <bool Calloc, bool OneBlock, bool Lazy, CompareFctType Inline = nullptr,
          bool NoPrefetch = false>
struct Replica {
    static TreeNode *add(TreeNode *root, const void *data, std::size_t size,
                         CompareFctType compareFct, int *isDuplicate)
    {
        if (Lazy)
            return descendLazy(root, data, size, compareFct, isDuplicate);
        TreeNode *node = make(data, size);
        return node == nullptr ? root : descend(root, node, compareFct, isDuplicate);
    }

    static void clear(TreeNode *root)
    {
        if (root == nullptr)
            return;
        clear(root->left);
        clear(root->right);
        release(root);
    }

    static int compare(CompareFctType compareFct, const void *inTree, const void *inserted)
    {
        if constexpr (compiledIn<Inline>)
            return Inline(inTree, inserted);
        else
            return compareFct(inTree, inserted);
    }

    // As addToTree makes them: both blocks first, then both zero-filled. (A
    // block zero-filled right after its own null check is what GCC turns
    // into calloc, which is the calloc variant's cost, not the module's.)
    static TreeNode *make(const void *data, std::size_t size)
    {
        if (OneBlock)
            return makeOneBlock(data, size);
        auto *node = static_cast<TreeNode *>(Calloc ? std::calloc(1, sizeof(TreeNode))
                                                    : std::malloc(sizeof(TreeNode)));
        void *copy = Calloc ? std::calloc(1, size) : std::malloc(size);
        if (node == nullptr || copy == nullptr) {
            std::free(node);
            std::free(copy);
            return nullptr;
        }
        if (!Calloc) {
            std::memset(node, 0, sizeof(TreeNode));
            std::memset(copy, 0, size);
        }
        std::memcpy(copy, data, size);
        node->data = copy;
        return node;
    }

    // Node and value copy in one block, zero-filled in its two parts.
    static TreeNode *makeOneBlock(const void *data, std::size_t size)
    {
        auto *node = static_cast<TreeNode *>(Calloc ? std::calloc(1, sizeof(TreeNode) + size)
                                                    : std::malloc(sizeof(TreeNode) + size));
        if (node == nullptr)
            return nullptr;
        if (!Calloc) {
            std::memset(node, 0, sizeof(TreeNode));
            std::memset(node + 1, 0, size);
        }
        node->data = node + 1;
        std::memcpy(node->data, data, size);
        return node;
    }

    static void release(TreeNode *node)
    {
        if (!OneBlock)
            std::free(node->data);
        std::free(node);
    }

    static void prefetchChildren(const TreeNode *current)
    {
        if (!NoPrefetch) {
            __builtin_prefetch(current->left);
            __builtin_prefetch(current->right);
        }
    }

    static TreeNode *descend(TreeNode *current, TreeNode *node, CompareFctType compareFct,
                             int *isDuplicate)
    {
        if (current == nullptr)
            return node;
        prefetchChildren(current);
        int r = compare(compareFct, current->data, node->data);
        if (r == 0 && isDuplicate != nullptr) {
            *isDuplicate = 1;
            release(node);
            return current;
        }
        TreeNode **link = r > 0 ? &current->right : &current->left;
        *link = descend(*link, node, compareFct, isDuplicate);
        return current;
    }

    // Returns null where nothing was linked in (a rejected value, or no
    // memory), so that the level above keeps its link.
    static TreeNode *descendLazy(TreeNode *current, const void *data, std::size_t size,
                                 CompareFctType compareFct, int *isDuplicate)
    {
        if (current == nullptr)
            return make(data, size);
        prefetchChildren(current);
        int r = compare(compareFct, current->data, data);
        if (r == 0 && isDuplicate != nullptr) {
            *isDuplicate = 1;
            return nullptr;
        }
        TreeNode **link = r > 0 ? &current->right : &current->left;
        if (TreeNode *below = descendLazy(*link, data, size, compareFct, isDuplicate))
            *link = below;
        return current;
    }
};

// The floor of the tree's rules for a caller whose order is Order.
template <CompareFctType Order> using Floor = Replica<false, false, false, Order>;

// The series as createNumbers draws it, with Tree as the set of values drawn.
// As in numbers.cpp, the comparison is a function the compiler can see.
template <class Tree> unsigned int *drawWithTree(unsigned int len)
{
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    auto *numbers = static_cast<unsigned int *>(std::malloc(len * sizeof(unsigned int)));
    if (numbers == nullptr)
        return nullptr;
    const unsigned int range = 2 * len;
    TreeNode *drawn = nullptr;
    for (unsigned int i = 0; i < len;) {
        unsigned int value = static_cast<unsigned int>(std::rand()) % range + 1;
        int isDuplicate = 0;
        TreeNode *root = Tree::add(drawn, &value, sizeof value, compareUInt, &isDuplicate);
        if (isDuplicate)
            continue;
        drawn = root;
        numbers[i++] = value;
    }
    if (treeSize(drawn) != len) {
        Tree::clear(drawn);
        std::free(numbers);
        return nullptr;
    }
    cases::plantRepeat(numbers, len);
    Tree::clear(drawn);
    return numbers;
}

// getDuplicate's order for qsort; qsort's comparisons of a random series go
// either way, so it has no branch to mispredict.
inline int compareQsort(const void *arg1, const void *arg2)
{
    unsigned int a = *static_cast<const unsigned int *>(arg1);
    unsigned int b = *static_cast<const unsigned int *>(arg2);
    return (a > b) - (a < b);
}

// The answer search as getDuplicate makes it: a copy, qsort, the first equal
// neighbours. Its steps are all fixed, so it is its own floor.
inline unsigned int findDuplicate(const unsigned int numbers[], unsigned int len)
{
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

} // namespace replica

#endif
