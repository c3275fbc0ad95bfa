// What each of the tree's design choices costs: a study, not a benchmark of
// the product (that is puzzlebench).
//
// It runs the COPIES of the tree's insertion and of the series' draw in
// replica.h. Check them again, and the "replica" figures against the
// "module" ones, whenever bintree.cpp or numbers.cpp changes: a study of a
// copy that no longer matches says nothing.
//
// Every benchmark is named <case>/<subject>/<n> and pairs the subject with
// the standard library's yardstick, as in puzzlebench (see paired.h):
//   module      the real code, for reference;
//   replica     the copy, exactly as the module does it;
//   noprefetch  the children not asked for before the comparison;
//   calloc      both blocks from calloc, which leaves them zero-filled itself
//               but never takes a block from glibc's per-thread cache;
//   oneblock    node and value copy in one allocation instead of two;
//   inline      the order compiled in instead of called through a pointer:
//               the floor of the tree's rules (see replica.h);
//   lazy        the node made once the search found a free place, instead of
//               before the search (only rejected values gain from it);
//   all         oneblock, inline and lazy together.
// The cases are insert_random (addToTree against std::set<int>::insert) and
// create_numbers (the series drawn with each tree against a std::set).

#include "cases.h"
#include "paired.h"
#include "replica.h"

#include "bintree.h"
#include "numbers.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using replica::compareUInt;
using replica::drawWithTree;
using replica::Replica;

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

template <CompareFctType Order> using All = Replica<false, true, true, Order>;

void registerAll()
{
    for (long n : {1000, 100000, 1000000})
        paired::add("insert_random/module", insert<Module>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add("create_numbers/module", create<createNumbers>)->Arg(n);
    registerTree<Replica<false, false, false>>("insert_random/replica", "create_numbers/replica");
    registerTree<Replica<false, false, false, nullptr, true>>("insert_random/noprefetch",
                                                              "create_numbers/noprefetch");
    registerTree<Replica<true, false, false>>("insert_random/calloc", "create_numbers/calloc");
    registerTree<Replica<false, true, false>>("insert_random/oneblock", "create_numbers/oneblock");
    registerTree<Replica<false, false, true>>("insert_random/lazy", "create_numbers/lazy");
    // The inlined order is the case's own one.
    for (long n : {1000, 100000, 1000000})
        paired::add("insert_random/inline", insert<replica::Floor<cases::compareInt>>)->Arg(n);
    for (long n : {1000, 200000, 1000000})
        paired::add("create_numbers/inline", create<drawWithTree<replica::Floor<compareUInt>>>)
            ->Arg(n);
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
