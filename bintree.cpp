#include "bintree.h"

#include "stack.h"

#include <cstdlib>
#include <cstring>

// The walk's pending values; the tree's own data pointers, not copies.
static StackNode *stackRoot = nullptr;

static void clearNode(TreeNode *node)
{
    std::free(node->data);
    std::free(node);
}

static TreeNode *addToTreeRec(TreeNode *currentNode, TreeNode *newNode, CompareFctType compareFct,
                              int *isDuplicate)
{
    if (currentNode == nullptr)
        return newNode;

    // The descent waits on memory: asking for both children now, before the
    // comparison decides between them, overlaps that wait with the call. A
    // prefetch is only a hint; a null child is never read.
    __builtin_prefetch(currentNode->left);
    __builtin_prefetch(currentNode->right);
    int r = compareFct(currentNode->data, newNode->data);
    if (r == 0 && isDuplicate != nullptr) {
        // Rejected: the prepared node is never linked in, so it goes here.
        *isDuplicate = 1;
        clearNode(newNode);
        return currentNode;
    }
    // Above goes right; below, or equal without a flag, goes left, so equal
    // values gather on the left. One call site for both links keeps the
    // descent a single loop-like path the optimiser can specialise.
    TreeNode **link = r > 0 ? &currentNode->right : &currentNode->left;
    *link = addToTreeRec(*link, newNode, compareFct, isDuplicate);
    return currentNode;
}

TreeNode *addToTree(TreeNode *root, const void *data, std::size_t dataSize,
                    CompareFctType compareFct, int *isDuplicate)
{
    // malloc and explicit zero-filling rather than calloc: glibc's calloc
    // never takes blocks from the per-thread cache, which is where the blocks
    // of rejected values go back.
    auto *newNode = static_cast<TreeNode *>(std::malloc(sizeof(TreeNode)));
    void *copy = std::malloc(dataSize);
    if (newNode == nullptr || copy == nullptr) {
        std::free(newNode);
        std::free(copy);
        return root;
    }
    std::memset(newNode, 0, sizeof(TreeNode));
    std::memset(copy, 0, dataSize);
    std::memcpy(copy, data, dataSize);
    newNode->data = copy;
    return addToTreeRec(root, newNode, compareFct, isDuplicate);
}

static void clearTreeRec(TreeNode *currentNode)
{
    if (currentNode == nullptr)
        return;
    clearTree(currentNode->left);
    clearTree(currentNode->right);
    clearNode(currentNode);
}

void clearTree(TreeNode *root)
{
    clearTreeRec(root);
}

static int treeSizeRec(const TreeNode *currentNode)
{
    if (currentNode == nullptr)
        return 0;
    return treeSizeRec(currentNode->left) + treeSizeRec(currentNode->right) + 1;
}

unsigned int treeSize(const TreeNode *root)
{
    return static_cast<unsigned int>(treeSizeRec(root));
}

// In-order traversal that pushes each value, so the rightmost value ends on
// top. The result is the stack's new top.
static void *nextTreeDataRec(TreeNode *tree, StackNode *stack)
{
    if (tree == nullptr)
        return stack;
    stack = static_cast<StackNode *>(nextTreeDataRec(tree->left, stack));
    // A failed push yields null; keeping the old top keeps what is already
    // stacked instead of losing and leaking it. Only this value is skipped.
    if (StackNode *pushed = push(stack, tree->data))
        stack = pushed;
    return nextTreeDataRec(tree->right, stack);
}

void *nextTreeData(TreeNode *root)
{
    if (root != nullptr) {
        stackRoot = static_cast<StackNode *>(nextTreeDataRec(root, stackRoot));
        return stackRoot;
    }
    void *data = top(stackRoot);
    stackRoot = pop(stackRoot);
    return data;
}
