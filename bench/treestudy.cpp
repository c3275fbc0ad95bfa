// What each of the tree's design choices costs: a study, not a benchmark of
// the product (that is puzzlebench).
//
// This file COPIES the insertion of bintree.cpp (addToTree, addToTreeRec,
// clearNode and the release) into Replica below. Check the copy again, and
// the "replica" figures against puzzlebench's "module" ones, whenever
// bintree.cpp changes: a study of a copy that no longer matches says nothing.
//
// Every benchmark is named <case>/<subject>/<n> and pairs the subject with
// the standard library's yardstick, as in puzzlebench (see paired.h):
//   module    the real code, for reference;
//   replica   the copy, exactly as the module does it;
//   calloc    both blocks from calloc, which leaves them zero-filled itself
//             but never takes a block from glibc's per-thread cache;
//   oneblock  node and value copy in one allocation instead of two;
//   inline    the order compiled in instead of called through a pointer;
//   lazy      the node made once the search found a free place, instead of
//             before the search (only rejected values gain from it);
//   all       oneblock, inline and lazy together.
// The cases are insert_random (addToTree against std::set<int>::insert) and
// create_numbers (the series drawn with each tree against a std::set).

#include "cases.h"
#include "paired.h"

#include "bintree.h"
#include "numbers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The series' order, as in numbers.cpp: larger values go left.
int compareUInt(const void *arg1, const void *arg2)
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
// given, is the order called directly instead of through compareFct.
template <bool Calloc, bool OneBlock, bool Lazy, CompareFctType Inline = nullptr> struct Replica {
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

    static void *block(std::size_t size)
    {
        if (Calloc)
            return std::calloc(1, size);
        void *memory = std::malloc(size);
        if (memory != nullptr)
            std::memset(memory, 0, size);
        return memory;
    }

    static TreeNode *make(const void *data, std::size_t size)
    {
        TreeNode *node;
        if (OneBlock) {
            node = static_cast<TreeNode *>(block(sizeof(TreeNode) + size));
            if (node == nullptr)
                return nullptr;
            node->data = node + 1;
        } else {
            node = static_cast<TreeNode *>(block(sizeof(TreeNode)));
            void *copy = block(size);
            if (node == nullptr || copy == nullptr) {
                std::free(node);
                std::free(copy);
                return nullptr;
            }
            node->data = copy;
        }
        std::memcpy(node->data, data, size);
        return node;
    }

    static void release(TreeNode *node)
    {
        if (!OneBlock)
            std::free(node->data);
        std::free(node);
    }

    static TreeNode *descend(TreeNode *current, TreeNode *node, CompareFctType compareFct,
                             int *isDuplicate)
    {
        if (current == nullptr)
            return node;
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

// The module behind the same interface as the replicas.
struct Module {
    static TreeNode *add(TreeNode *root, const void *data, std::size_t size,
                         CompareFctType compareFct, int *isDuplicate)
    {
        return addToTree(root, data, size, compareFct, isDuplicate);
    }

    static void clear(TreeNode *root)
    {
        clearTree(root);
    }
};

// Random keys; the comparison comes through a pointer the optimiser cannot
// follow, as any caller's would, except where the variant compiles it in.
template <class Tree> void insert(benchmark::State &state)
{
    const std::vector<int> keys = cases::randomKeys(static_cast<std::size_t>(state.range(0)));
    CompareFctType compare = cases::compareInt;
    benchmark::DoNotOptimize(compare);
    auto add = [&](TreeNode *root, const int *key, int *isDuplicate) {
        return Tree::add(root, key, sizeof *key, compare, isDuplicate);
    };
    paired::measure(
        state, [&] { return cases::treeSample(state, keys, add, Tree::clear); },
        [&] { return cases::setSample(state, keys); });
}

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
    cases::plantRepeat(numbers, len);
    Tree::clear(drawn);
    return numbers;
}

template <unsigned int *(*Draw)(unsigned int)> void create(benchmark::State &state)
{
    paired::measure(
        state, [&] { return cases::drawSample(state, Draw); },
        [&] { return cases::drawSample(state, cases::drawWithSet); });
}

template <class Tree> void registerTree(const char *insertName, const char *createName)
{
    for (long n : {1000, 100000, 1000000})
        paired::add(insertName, insert<Tree>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add(createName, create<drawWithTree<Tree>>)->Arg(n);
}

template <CompareFctType Order> using Inline = Replica<false, false, false, Order>;
template <CompareFctType Order> using All = Replica<false, true, true, Order>;

void registerAll()
{
    for (long n : {1000, 100000, 1000000})
        paired::add("insert_random/module", insert<Module>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add("create_numbers/module", create<createNumbers>)->Arg(n);
    registerTree<Replica<false, false, false>>("insert_random/replica", "create_numbers/replica");
    registerTree<Replica<true, false, false>>("insert_random/calloc", "create_numbers/calloc");
    registerTree<Replica<false, true, false>>("insert_random/oneblock", "create_numbers/oneblock");
    registerTree<Replica<false, false, true>>("insert_random/lazy", "create_numbers/lazy");
    // The inlined order is the case's own one.
    for (long n : {1000, 100000, 1000000})
        paired::add("insert_random/inline", insert<Inline<cases::compareInt>>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add("create_numbers/inline", create<drawWithTree<Inline<compareUInt>>>)->Arg(n);
    for (long n : {1000, 100000, 1000000})
        paired::add("insert_random/all", insert<All<cases::compareInt>>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add("create_numbers/all", create<drawWithTree<All<compareUInt>>>)->Arg(n);
}

} // namespace

int main(int argc, char **argv)
{
    return paired::runMain(argc, argv, registerAll);
}
