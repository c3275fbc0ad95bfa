// Drives two trees and the one walk with an arbitrary sequence of operations
// and checks every result against a std::multiset model.
//
// The input is read two bytes at a time, an operation and a value:
//   op & 7     0, 1 insert without the duplicate flag
//              2, 3 insert with the flag
//              4    load the walk with the tree (an empty tree is a null
//                   root, which asks for the next value instead)
//              5    take the next value from the walk
//              6    drain the walk, then release the tree
//              7    compare the tree's size with the model
//   op & 8     which tree: the first sends smaller keys left, the second
//              larger ones, so both orientations are walked
//   op & 16    the flag's value before an insert with the flag
//   value      the key, as a signed byte, so that equal keys are common
//
// Every stored value also carries the number of its insertion. Equal keys go
// to the left of the ones already stored, so in the tree's order a newer
// value comes before the older equal ones; the model keeps that order by
// inserting at the lower bound, and the walk must hand out exactly those
// entries, stamp and all (which also shows that each value was copied whole
// and the caller's buffer was not kept).

#include "bintree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

struct Entry {
    int key;
    unsigned int stamp;
};

int ascending(const void *inTree, const void *inserted)
{
    int a = static_cast<const Entry *>(inTree)->key;
    int b = static_cast<const Entry *>(inserted)->key;
    return b < a ? -1 : (b > a ? 1 : 0);
}

int descending(const void *inTree, const void *inserted)
{
    return ascending(inserted, inTree);
}

// The strict order of a tree's in-order sequence, keys only.
struct TreeOrder {
    bool descending;
    bool operator()(const Entry &a, const Entry &b) const
    {
        return descending ? a.key > b.key : a.key < b.key;
    }
};

struct Tree {
    TreeNode *root = nullptr;
    CompareFctType compare;
    std::multiset<Entry, TreeOrder> model;
};

// Deep enough for long chains, shallow enough that the unbalanced recursion
// stays far from the stack's end under the sanitizers.
constexpr unsigned int maxInsertions = 3000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_tree: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

bool same(const Entry &a, const Entry &b)
{
    return a.key == b.key && a.stamp == b.stamp;
}

// The walk's model: what is still to come, the next value at the back.
std::vector<Entry> pending;

void step()
{
    void *got = nextTreeData(nullptr);
    if (pending.empty()) {
        check(got == nullptr, "walk hands out a value after it was drained");
        return;
    }
    check(got != nullptr, "walk ends early");
    check(same(*static_cast<const Entry *>(got), pending.back()), "walk hands out a wrong value");
    pending.pop_back();
}

void drain()
{
    while (!pending.empty())
        step();
    step();
}

void load(Tree &tree)
{
    if (tree.root == nullptr) {
        step();
        return;
    }
    check(nextTreeData(tree.root) != nullptr, "loading a tree reports nothing loaded");
    // In-order pushes put the tree's last value on top.
    pending.insert(pending.end(), tree.model.begin(), tree.model.end());
}

void insert(Tree &tree, const Entry &value, bool withFlag, int flagBefore)
{
    // A buffer of our own that is overwritten afterwards: the tree must copy.
    Entry buffer = value;
    int flag = flagBefore;
    TreeNode *before = tree.root;
    tree.root =
        addToTree(tree.root, &buffer, sizeof buffer, tree.compare, withFlag ? &flag : nullptr);
    buffer.key = ~value.key;
    buffer.stamp = ~value.stamp;

    bool present = tree.model.find(value) != tree.model.end();
    if (withFlag) {
        check(flag == (flagBefore | (present ? 1 : 0)), "duplicate flag wrong");
        if (present) {
            check(tree.root == before, "a rejected value changed the root");
            return;
        }
    }
    check(tree.root != nullptr, "insert lost the tree");
    if (before != nullptr)
        check(tree.root == before, "insert into a tree changed its root");
    else
        check(same(*static_cast<const Entry *>(tree.root->data), value),
              "new root holds a wrong value");
    // Before every equal key already stored, as the tree puts it.
    tree.model.insert(tree.model.lower_bound(value), value);
}

void checkSize(const Tree &tree)
{
    check(treeSize(tree.root) == tree.model.size(), "treeSize differs from the model");
}

void release(Tree &tree)
{
    drain();
    clearTree(tree.root);
    tree.root = nullptr;
    tree.model.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Tree trees[2] = {{nullptr, ascending, std::multiset<Entry, TreeOrder>(TreeOrder{false})},
                     {nullptr, descending, std::multiset<Entry, TreeOrder>(TreeOrder{true})}};
    pending.clear();
    unsigned int insertions = 0;

    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned int op = data[i];
        Tree &tree = trees[(op >> 3) & 1];
        // An odd factor keeps the stamps distinct and fills all their bytes.
        const Entry value{static_cast<std::int8_t>(data[i + 1]),
                          static_cast<unsigned int>(i) * 2654435761u};
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (insertions < maxInsertions) {
                ++insertions;
                insert(tree, value, (op & 7) >= 2, (op >> 4) & 1);
            }
            break;
        case 4:
            load(tree);
            checkSize(tree);
            break;
        case 5:
            step();
            break;
        case 6:
            release(tree);
            break;
        default:
            checkSize(tree);
            break;
        }
    }

    for (Tree &tree : trees) {
        checkSize(tree);
        release(tree);
    }
    return 0;
}
