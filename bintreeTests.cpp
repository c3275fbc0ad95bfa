// treecheck: fixed cases for the binary tree, the pointer stack and the walk
// over a tree's values.

#include "bintree.h"
#include "stack.h"
#include "unity.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Second value minus first: smaller values go to the left.
int compareIntEntries(const void *arg1, const void *arg2)
{
    return *static_cast<const int *>(arg2) - *static_cast<const int *>(arg1);
}

// The tree of the current case; released after every case, also a failed one.
TreeNode *tree = nullptr;

TreeNode *insert(TreeNode *root, int value, int *isDuplicate = nullptr)
{
    return addToTree(root, &value, sizeof value, compareIntEntries, isDuplicate);
}

// 12 at the root, 6 and 18 below it, then 3, 9, 15, 21 as the leaves.
TreeNode *sampleTree()
{
    TreeNode *root = nullptr;
    for (int value : {12, 6, 18, 3, 9, 15, 21})
        root = insert(root, value);
    return root;
}

int valueOf(const void *data)
{
    return *static_cast<const int *>(data);
}

// The checks behind EXPECT_VALUE and EXPECT_NEXT, made on behalf of the
// expectation at line, which a failure names. A missing value fails the
// case before anything reads it.
void expectDataAt(int line, int expected, const void *data)
{
    UNITY_TEST_ASSERT_NOT_NULL(data, line, " Expected Non-NULL");
    UNITY_TEST_ASSERT_EQUAL_INT(expected, valueOf(data), line, nullptr);
}

void expectNodeAt(int line, int expected, const TreeNode *node)
{
    UNITY_TEST_ASSERT_NOT_NULL(node, line, " Expected Non-NULL");
    expectDataAt(line, expected, node->data);
}

// That node is there and holds expected.
#define EXPECT_VALUE(expected, node) expectNodeAt(__LINE__, (expected), (node))
// That the walk's next value is expected; a walk that ran dry fails the case.
#define EXPECT_NEXT(expected) expectDataAt(__LINE__, (expected), nextTreeData(nullptr))

// The node that path leads to from node, 'l' going left and 'r' right, or
// null where the path leaves the tree: in a tree of the wrong shape the
// check that looks for the node fails instead of the run crashing.
const TreeNode *at(const TreeNode *node, const char *path)
{
    for (; node != nullptr && *path != '\0'; ++path)
        node = *path == 'l' ? node->left : node->right;
    return node;
}

// A tree's shape, written value(left,right) with - for an empty side: the
// sample tree is 12(6(3,9),18(15,21)).
std::string shapeOf(const TreeNode *node)
{
    if (node == nullptr)
        return "-";
    std::string shape = std::to_string(valueOf(node->data));
    if (node->left != nullptr || node->right != nullptr)
        shape += "(" + shapeOf(node->left) + "," + shapeOf(node->right) + ")";
    return shape;
}

// The text of a failure message; kept outside the case so that a failed check,
// which may leave the case without unwinding it, leaks nothing.
std::string note;

// Empties the walk. A walk that never runs dry is a fault of its own, which
// the walk cases report; the bound keeps it from hanging the run.
void drainWalk()
{
    for (int steps = 100000; steps > 0 && nextTreeData(nullptr) != nullptr; --steps) {
    }
}

// Tree

void test_insertionOrderGivesShape()
{
    tree = sampleTree();
    EXPECT_VALUE(12, tree);
    EXPECT_VALUE(6, at(tree, "l"));
    EXPECT_VALUE(18, at(tree, "r"));
    EXPECT_VALUE(3, at(tree, "ll"));
    EXPECT_VALUE(9, at(tree, "lr"));
    EXPECT_VALUE(15, at(tree, "rl"));
    EXPECT_VALUE(21, at(tree, "rr"));
    TEST_ASSERT_NULL(at(tree, "lll"));
    TEST_ASSERT_NULL(at(tree, "rrr"));
}

void test_firstInsertionReturnsNewRoot()
{
    tree = insert(nullptr, 5);
    EXPECT_VALUE(5, tree);
    TEST_ASSERT_NULL(tree->left);
    TEST_ASSERT_NULL(tree->right);
    TEST_ASSERT_EQUAL_PTR(tree, insert(tree, 7));
}

void test_equalValueWithoutFlagGoesBelowLeft()
{
    tree = sampleTree();
    tree = insert(tree, 3);
    EXPECT_VALUE(3, at(tree, "ll"));
    EXPECT_VALUE(3, at(tree, "lll"));
    TEST_ASSERT_NULL(at(tree, "llr"));
    TEST_ASSERT_EQUAL_UINT(8, treeSize(tree));

    // A third equal value keeps descending on the left.
    tree = insert(tree, 3);
    EXPECT_VALUE(3, at(tree, "llll"));
    TEST_ASSERT_EQUAL_UINT(9, treeSize(tree));
}

void test_equalValueGoesOnComparingInItsLeftSubtree()
{
    // Each row inserts its values, without a flag, into the sample tree, where
    // the equal node already has a left subtree: the new value is compared on
    // down that subtree instead of being put in front of it.
    struct Row {
        int count;
        int values[2];
        const char *shape;
    };
    const Row rows[] = {
        {1, {6}, "12(6(3(-,6),9),18(15,21))"},
        {1, {12}, "12(6(3,9(-,12)),18(15,21))"},
        // The second new 6 meets both earlier 6s and ends left of the lower.
        {2, {6, 6}, "12(6(3(-,6(6,-)),9),18(15,21))"},
    };
    for (const Row &row : rows) {
        tree = sampleTree();
        for (int i = 0; i < row.count; ++i)
            tree = insert(tree, row.values[i]);
        note = shapeOf(tree) + " instead of " + row.shape;
        TEST_ASSERT_TRUE_MESSAGE(shapeOf(tree) == row.shape, note.c_str());
        clearTree(tree);
        tree = nullptr;
    }
}

void test_equalValueWithFlagIsRejected()
{
    tree = sampleTree();
    int isDuplicate = 0;
    TreeNode *root = insert(tree, 21, &isDuplicate);
    TEST_ASSERT_EQUAL_PTR(tree, root);
    TEST_ASSERT_EQUAL_INT(1, isDuplicate);
    TEST_ASSERT_NULL(at(tree, "rrl"));
    TEST_ASSERT_EQUAL_UINT(7, treeSize(tree));
}

void test_flagIsNeverCleared()
{
    tree = sampleTree();
    int isDuplicate = 1;
    tree = insert(tree, 100, &isDuplicate);
    TEST_ASSERT_EQUAL_INT(1, isDuplicate);
    EXPECT_VALUE(100, at(tree, "rrr"));
}

void test_distinctValuesWithFlagAreAllStored()
{
    int isDuplicate = 0;
    for (int i = 0; i < 200; ++i)
        tree = insert(tree, (i * 37) % 200, &isDuplicate);
    TEST_ASSERT_EQUAL_UINT(200, treeSize(tree));
    TEST_ASSERT_EQUAL_INT(0, isDuplicate);
}

void test_rejectedDuplicatesLeaveTreeAsItWas()
{
    // The leak checkers see whether the prepared nodes are released.
    tree = sampleTree();
    for (int i = 0; i < 1000; ++i) {
        int isDuplicate = 0;
        tree = insert(tree, 9, &isDuplicate);
        TEST_ASSERT_EQUAL_INT(1, isDuplicate);
    }
    TEST_ASSERT_EQUAL_UINT(7, treeSize(tree));
}

void test_treeSizeCountsNodes()
{
    TEST_ASSERT_EQUAL_UINT(0, treeSize(nullptr));
    tree = insert(tree, 1);
    TEST_ASSERT_EQUAL_UINT(1, treeSize(tree));
    clearTree(tree);
    tree = sampleTree();
    TEST_ASSERT_EQUAL_UINT(7, treeSize(tree));
}

void test_clearTreeReleasesTreeAndIgnoresNull()
{
    clearTree(nullptr);
    tree = sampleTree();
    clearTree(tree);
    tree = nullptr;
}

struct Wide {
    std::uint32_t word[4];
};

int compareWide(const void *arg1, const void *arg2)
{
    return std::memcmp(arg1, arg2, sizeof(Wide));
}

void test_valueIsCopiedWhole()
{
    Wide value = {{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}};
    tree = addToTree(nullptr, &value, sizeof value, compareWide, nullptr);
    TEST_ASSERT_NOT_NULL(tree);
    TEST_ASSERT_TRUE(tree->data != static_cast<void *>(&value));
    std::memset(&value, 0, sizeof value);

    const Wide *stored = static_cast<const Wide *>(tree->data);
    TEST_ASSERT_EQUAL_UINT(0x11111111u, stored->word[0]);
    TEST_ASSERT_EQUAL_UINT(0x44444444u, stored->word[3]);
}

void test_failedAllocationLeavesTreeUnchanged()
{
    // No machine has this much memory, so the copy cannot be allocated. The
    // size is read back from a volatile so that the optimiser, which sees
    // the 4-byte value and the copy together when it optimises across
    // files, does not warn about a copy that never happens.
    volatile std::size_t hidden = std::size_t{1} << 50;
    const std::size_t impossible = hidden;
    tree = sampleTree();
    int value = 1;
    TreeNode *root = addToTree(tree, &value, impossible, compareIntEntries, nullptr);
    TEST_ASSERT_EQUAL_PTR(tree, root);
    TEST_ASSERT_EQUAL_UINT(7, treeSize(tree));
    // The result is kept in a volatile as well: a pointer that is only
    // compared with null lets an optimiser that sees the whole call drop the
    // allocations and take them as successful.
    TreeNode *volatile fromEmpty =
        addToTree(nullptr, &value, impossible, compareIntEntries, nullptr);
    TEST_ASSERT_NULL(fromEmpty);
}

// Stack

void test_emptyStackHasNoTop()
{
    TEST_ASSERT_NULL(pop(nullptr));
    TEST_ASSERT_NULL(top(nullptr));
    clearStack(nullptr);
}

void test_stackIsLastInFirstOut()
{
    int p1 = 1, p2 = 2, p3 = 3;
    StackNode *stack = nullptr;
    stack = push(stack, &p1);
    stack = push(stack, &p2);
    stack = push(stack, &p3);

    for (int *expected : {&p3, &p2, &p1}) {
        TEST_ASSERT_NOT_NULL(stack);
        TEST_ASSERT_EQUAL_PTR(expected, top(stack));
        stack = pop(stack);
    }
    TEST_ASSERT_NULL(stack);
    TEST_ASSERT_NULL(top(stack));
}

void test_pushedNullLooksLikeEmptyTop()
{
    int below = 1;
    StackNode *stack = push(nullptr, &below);
    stack = push(stack, nullptr);
    TEST_ASSERT_NOT_NULL(stack);
    TEST_ASSERT_NULL(top(stack));
    stack = pop(stack);
    TEST_ASSERT_EQUAL_PTR(&below, top(stack));
    clearStack(stack);
}

void test_clearStackLeavesDataToOwner()
{
    int values[3] = {7, 8, 9};
    StackNode *stack = nullptr;
    for (int &value : values)
        stack = push(stack, &value);
    clearStack(stack);
    TEST_ASSERT_EQUAL_INT(7, values[0]);
    TEST_ASSERT_EQUAL_INT(9, values[2]);
}

// Walk

void test_walkBeforeLoadIsEmpty()
{
    TEST_ASSERT_NULL(nextTreeData(nullptr));
}

void test_walkGivesValuesLargestFirst()
{
    tree = sampleTree();
    TEST_ASSERT_NOT_NULL(nextTreeData(tree));
    for (int expected : {21, 18, 15, 12, 9, 6, 3})
        EXPECT_NEXT(expected);
    TEST_ASSERT_NULL(nextTreeData(nullptr));
    TEST_ASSERT_NULL(nextTreeData(nullptr));
}

void test_walkHandsOutTreesOwnData()
{
    tree = sampleTree();
    nextTreeData(tree);
    const TreeNode *largest = at(tree, "rr");
    TEST_ASSERT_NOT_NULL(largest);
    TEST_ASSERT_EQUAL_PTR(largest->data, nextTreeData(nullptr));
}

void test_walkOfOneNode()
{
    tree = insert(nullptr, 42);
    TEST_ASSERT_NOT_NULL(nextTreeData(tree));
    TEST_ASSERT_EQUAL_PTR(tree->data, nextTreeData(nullptr));
    TEST_ASSERT_NULL(nextTreeData(nullptr));
}

void test_walkKeepsEqualValues()
{
    for (int value : {5, 5, 2, 5})
        tree = insert(tree, value);
    nextTreeData(tree);
    for (int expected : {5, 5, 5, 2})
        EXPECT_NEXT(expected);
    TEST_ASSERT_NULL(nextTreeData(nullptr));
}

void test_secondLoadComesOutBeforeRestOfFirst()
{
    tree = sampleTree();
    TreeNode *second = nullptr;
    for (int value : {100, 200})
        second = insert(second, value);

    nextTreeData(tree);
    EXPECT_NEXT(21);
    nextTreeData(second);
    for (int expected : {200, 100, 18, 15, 12, 9, 6, 3})
        EXPECT_NEXT(expected);
    TEST_ASSERT_NULL(nextTreeData(nullptr));
    clearTree(second);
}

} // namespace

// The allocation-failure case asks for more memory than exists; the address
// sanitizer is to answer that with null, as the C library does.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

void setUp(void)
{
    tree = nullptr;
}

void tearDown(void)
{
    // A failed walk case may leave values waiting; the next case starts clean.
    drainWalk();
    clearTree(tree);
    tree = nullptr;
}

int main()
{
    UnityBegin("bintreeTests.cpp");
    RUN_TEST(test_walkBeforeLoadIsEmpty);

    RUN_TEST(test_insertionOrderGivesShape);
    RUN_TEST(test_firstInsertionReturnsNewRoot);
    RUN_TEST(test_equalValueWithoutFlagGoesBelowLeft);
    RUN_TEST(test_equalValueGoesOnComparingInItsLeftSubtree);
    RUN_TEST(test_equalValueWithFlagIsRejected);
    RUN_TEST(test_flagIsNeverCleared);
    RUN_TEST(test_distinctValuesWithFlagAreAllStored);
    RUN_TEST(test_rejectedDuplicatesLeaveTreeAsItWas);
    RUN_TEST(test_treeSizeCountsNodes);
    RUN_TEST(test_clearTreeReleasesTreeAndIgnoresNull);
    RUN_TEST(test_valueIsCopiedWhole);
    RUN_TEST(test_failedAllocationLeavesTreeUnchanged);

    RUN_TEST(test_emptyStackHasNoTop);
    RUN_TEST(test_stackIsLastInFirstOut);
    RUN_TEST(test_pushedNullLooksLikeEmptyTop);
    RUN_TEST(test_clearStackLeavesDataToOwner);

    RUN_TEST(test_walkGivesValuesLargestFirst);
    RUN_TEST(test_walkHandsOutTreesOwnData);
    RUN_TEST(test_walkOfOneNode);
    RUN_TEST(test_walkKeepsEqualValues);
    RUN_TEST(test_secondLoadComesOutBeforeRestOfFirst);
    return UnityEnd();
}
