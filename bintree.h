#ifndef DOPPELZAHL_BINTREE_H
#define DOPPELZAHL_BINTREE_H

#include <cstddef>

// Orders two values: negative, zero or positive. The tree always calls it as
// compare(value already in the tree, value being inserted); a negative result
// sends the new value left, a positive one right, zero means equal.
typedef int (*CompareFctType)(const void *arg1, const void *arg2);

// One node of an unbalanced binary search tree. `data` is the node's own heap
// copy of the value; the tree owns node and copy until clearTree. A null
// TreeNode pointer is the empty tree.
typedef struct node {
    void *data;
    struct node *left;
    struct node *right;
} TreeNode;

// Inserts a copy of the dataSize bytes at data and returns the new root, which
// the caller stores back (root = addToTree(root, ...)). The tree never keeps
// the caller's pointer.
// isDuplicate null: equal values are all stored, each below and to the left of
// the equal value already present.
// isDuplicate given: a value equal to a stored one is not inserted and
// *isDuplicate is set to 1; it is never cleared, so the caller sets it to 0
// before the call.
// If memory runs out, nothing is inserted and the root is returned unchanged.
TreeNode *addToTree(TreeNode *root, const void *data, std::size_t dataSize,
                    CompareFctType compareFct, int *isDuplicate);

// Walks a tree's stored values, from the last in sorted order to the first.
// A call with a non-null root loads that tree and returns non-null when at
// least one value was loaded (the result is no value of the tree). Each call
// with null then returns the next stored value, and null once the walk is
// drained. The values still belong to the tree: drain the walk before
// clearTree. A load while values are still waiting stacks the new tree's
// values above them. There is one walk for the whole program.
void *nextTreeData(TreeNode *root);

// Releases every node and its value copy; a null root does nothing. The
// caller's root pointer is gone afterwards.
void clearTree(TreeNode *root);

// Number of nodes in the tree; 0 for a null root.
unsigned int treeSize(const TreeNode *root);

#endif
