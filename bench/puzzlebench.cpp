// Benchmarks of the tree, the series and the answer search, each beside the
// standard library doing the same job on the same input, so that the figures
// read as ratios on one machine. Every benchmark is named
// <case>/<implementation>/<n>; the implementation "std" is the yardstick of
// its case. A run ends with a table of every implementation's time as a
// ratio to it; bench/ratios.sh gives steadier ratios over several rounds.
//
// Besides "module" (the real code) some cases carry a "replica": a copy of
// the tree's insertion in this file, first exactly as the module does it and
// then with one of its built-in costs taken away at a time. The plain replica
// shows that the copy is faithful; each variant then shows what that one cost
// is worth:
//   oneblock  node and value copy in one allocation instead of two;
//   inline    the order compiled in instead of called through a pointer;
//   lazy      the node made once the search found a free place, instead of
//             before the search (only rejected values gain from it);
//   all       the three together.

#include "bintree.h"
#include "numbers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Smaller ints to the left, as the tree checks order them.
int compareInt(const void *inTree, const void *inserted)
{
    int a = *static_cast<const int *>(inTree);
    int b = *static_cast<const int *>(inserted);
    return b < a ? -1 : (b > a ? 1 : 0);
}

// The series' order: the value in the tree being the smaller one is negative,
// so larger values go left, as in numbers.cpp.
int compareUnsigned(const void *inTree, const void *inserted)
{
    unsigned int a = *static_cast<const unsigned int *>(inTree);
    unsigned int b = *static_cast<const unsigned int *>(inserted);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A comparison pointer the optimiser cannot see through. The module gets its
// comparator from another translation unit; without this, the replicas in
// this file could have the call inlined behind our back.
CompareFctType opaque(CompareFctType compare)
{
    benchmark::DoNotOptimize(compare);
    return compare;
}

// Insertion as the module does it, or with some of its costs switched off.
template <bool OneBlock, bool Inline, bool Lazy, CompareFctType Order> class ReplicaTree {
  public:
    explicit ReplicaTree() : compare_(opaque(Order)) {}

    TreeNode *add(TreeNode *root, const void *data, std::size_t size, int *isDuplicate) const
    {
        if (Lazy)
            return descendLazy(root, data, size, isDuplicate);
        TreeNode *node = make(data, size);
        return node == nullptr ? root : descend(root, node, isDuplicate);
    }

    static void clear(TreeNode *root)
    {
        if (root == nullptr)
            return;
        clear(root->left);
        clear(root->right);
        release(root);
    }

  private:
    int compare(const void *inTree, const void *inserted) const
    {
        return Inline ? Order(inTree, inserted) : compare_(inTree, inserted);
    }

    static TreeNode *make(const void *data, std::size_t size)
    {
        TreeNode *node;
        if (OneBlock) {
            node = static_cast<TreeNode *>(std::calloc(1, sizeof(TreeNode) + size));
            if (node == nullptr)
                return nullptr;
            node->data = node + 1;
        } else {
            node = static_cast<TreeNode *>(std::calloc(1, sizeof(TreeNode)));
            void *copy = std::calloc(1, size);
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

    TreeNode *descend(TreeNode *current, TreeNode *node, int *isDuplicate) const
    {
        if (current == nullptr)
            return node;
        int r = compare(current->data, node->data);
        if (r == 0 && isDuplicate != nullptr) {
            *isDuplicate = 1;
            release(node);
        } else if (r > 0) {
            current->right = descend(current->right, node, isDuplicate);
        } else {
            current->left = descend(current->left, node, isDuplicate);
        }
        return current;
    }

    TreeNode *descendLazy(TreeNode *current, const void *data, std::size_t size,
                          int *isDuplicate) const
    {
        if (current == nullptr)
            return make(data, size);
        int r = compare(current->data, data);
        if (r == 0 && isDuplicate != nullptr) {
            *isDuplicate = 1;
        } else if (r > 0) {
            TreeNode *right = descendLazy(current->right, data, size, isDuplicate);
            if (right != nullptr)
                current->right = right;
        } else {
            TreeNode *left = descendLazy(current->left, data, size, isDuplicate);
            if (left != nullptr)
                current->left = left;
        }
        return current;
    }

    CompareFctType compare_;
};

// The real module, behind the same interface as the replicas.
template <CompareFctType Order> class ModuleTree {
  public:
    explicit ModuleTree() : compare_(opaque(Order)) {}

    TreeNode *add(TreeNode *root, const void *data, std::size_t size, int *isDuplicate) const
    {
        return addToTree(root, data, size, compare_, isDuplicate);
    }

    static void clear(TreeNode *root)
    {
        clearTree(root);
    }

  private:
    CompareFctType compare_;
};

std::vector<int> randomKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 generator(20261223);
    std::shuffle(keys.begin(), keys.end(), generator);
    return keys;
}

std::vector<int> ascendingKeys(std::size_t n)
{
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    return keys;
}

// Times the insertion of every key, with the duplicate flag as a set uses it;
// building the keys and releasing the tree are not timed.
template <class Tree>
void insertTree(benchmark::State &state, std::vector<int> (*makeKeys)(std::size_t))
{
    const std::vector<int> keys = makeKeys(static_cast<std::size_t>(state.range(0)));
    const Tree tree;
    for (auto _ : state) {
        TreeNode *root = nullptr;
        for (int key : keys) {
            int isDuplicate = 0;
            root = tree.add(root, &key, sizeof key, &isDuplicate);
        }
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        if (treeSize(root) != keys.size())
            state.SkipWithError("keys lost");
        Tree::clear(root);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void insertSet(benchmark::State &state, std::vector<int> (*makeKeys)(std::size_t))
{
    const std::vector<int> keys = makeKeys(static_cast<std::size_t>(state.range(0)));
    std::set<int> set;
    for (auto _ : state) {
        for (int key : keys)
            set.insert(key);
        benchmark::DoNotOptimize(set);
        state.PauseTiming();
        if (set.size() != keys.size())
            state.SkipWithError("keys lost");
        set.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Picks one position and copies its value over another, the last step of a
// series, with the draws createNumbers makes for it.
void plantDuplicate(unsigned int *numbers, unsigned int len)
{
    unsigned int source = static_cast<unsigned int>(std::rand()) % len;
    unsigned int target;
    do
        target = static_cast<unsigned int>(std::rand()) % len;
    while (target == source);
    numbers[target] = numbers[source];
}

// The series drawn as createNumbers draws it, with a given tree as the set.
template <class Tree> unsigned int *drawWithTree(const Tree &tree, unsigned int len)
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
        TreeNode *root = tree.add(drawn, &value, sizeof value, &isDuplicate);
        if (isDuplicate)
            continue;
        drawn = root;
        numbers[i++] = value;
    }
    Tree::clear(drawn);
    plantDuplicate(numbers, len);
    return numbers;
}

// The same draws with a std::set as the set of values taken.
unsigned int *drawWithSet(unsigned int len)
{
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    auto *numbers = static_cast<unsigned int *>(std::malloc(len * sizeof(unsigned int)));
    if (numbers == nullptr)
        return nullptr;
    const unsigned int range = 2 * len;
    std::set<unsigned int> drawn;
    for (unsigned int i = 0; i < len;) {
        unsigned int value = static_cast<unsigned int>(std::rand()) % range + 1;
        if (drawn.insert(value).second)
            numbers[i++] = value;
    }
    plantDuplicate(numbers, len);
    return numbers;
}

// The tree replicas are stateless; one of each serves every series.
template <class Tree> unsigned int *drawWithReplica(unsigned int len)
{
    static const Tree tree;
    return drawWithTree(tree, len);
}

// Draws and releases series of the benchmark's length with Draw.
template <unsigned int *(*Draw)(unsigned int)> void draw(benchmark::State &state)
{
    const auto len = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) {
        unsigned int *numbers = Draw(len);
        benchmark::DoNotOptimize(numbers);
        std::free(numbers);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The answer found the standard library's way: sort a copy, take the first
// equal neighbours.
unsigned int duplicateWithSort(const unsigned int *numbers, unsigned int len)
{
    std::vector<unsigned int> sorted(numbers, numbers + len);
    std::sort(sorted.begin(), sorted.end());
    auto pair = std::adjacent_find(sorted.begin(), sorted.end());
    return pair == sorted.end() ? 0 : *pair;
}

template <unsigned int (*Find)(const unsigned int *, unsigned int)>
void duplicate(benchmark::State &state)
{
    const auto len = static_cast<unsigned int>(state.range(0));
    unsigned int *numbers = drawWithSet(len);
    for (auto _ : state)
        benchmark::DoNotOptimize(Find(numbers, len));
    std::free(numbers);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

unsigned int duplicateModule(const unsigned int *numbers, unsigned int len)
{
    return getDuplicate(numbers, len);
}

using IntTree = ModuleTree<compareInt>;
template <bool OneBlock, bool Inline, bool Lazy>
using IntReplica = ReplicaTree<OneBlock, Inline, Lazy, compareInt>;
template <bool OneBlock, bool Inline, bool Lazy>
using UnsignedReplica = ReplicaTree<OneBlock, Inline, Lazy, compareUnsigned>;

// The deepest chain the ascending case builds. Each level of the recursion
// takes well under 100 bytes of stack in a Release build, so 16,000 levels
// stay far inside the default 8 MB; the time grows with the square of the
// depth, which is what this case is there to show.
constexpr long chainDepth = 16000;

void registerAll()
{
    using benchmark::kMicrosecond;
    using benchmark::RegisterBenchmark;

    const auto sizes = [](benchmark::internal::Benchmark *b) {
        b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(kMicrosecond);
    };
    // The series also at the length its goal is set for.
    const auto lengths = [](benchmark::internal::Benchmark *b) {
        b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Arg(1000000)->Unit(kMicrosecond);
    };
    const auto depths = [](benchmark::internal::Benchmark *b) {
        b->Arg(1000)->Arg(4000)->Arg(chainDepth)->Unit(kMicrosecond);
    };

    sizes(RegisterBenchmark("insert_random/module", insertTree<IntTree>, randomKeys));
    sizes(RegisterBenchmark("insert_random/std", insertSet, randomKeys));
    sizes(RegisterBenchmark("insert_random/replica", insertTree<IntReplica<false, false, false>>,
                            randomKeys));
    sizes(RegisterBenchmark("insert_random/oneblock", insertTree<IntReplica<true, false, false>>,
                            randomKeys));
    sizes(RegisterBenchmark("insert_random/inline", insertTree<IntReplica<false, true, false>>,
                            randomKeys));
    sizes(RegisterBenchmark("insert_random/all", insertTree<IntReplica<true, true, true>>,
                            randomKeys));

    depths(RegisterBenchmark("insert_ascending/module", insertTree<IntTree>, ascendingKeys));
    depths(RegisterBenchmark("insert_ascending/std", insertSet, ascendingKeys));

    lengths(RegisterBenchmark("create_numbers/module", draw<createNumbers>));
    lengths(RegisterBenchmark("create_numbers/std", draw<drawWithSet>));
    lengths(RegisterBenchmark("create_numbers/replica",
                              draw<drawWithReplica<UnsignedReplica<false, false, false>>>));
    lengths(RegisterBenchmark("create_numbers/oneblock",
                              draw<drawWithReplica<UnsignedReplica<true, false, false>>>));
    lengths(RegisterBenchmark("create_numbers/inline",
                              draw<drawWithReplica<UnsignedReplica<false, true, false>>>));
    lengths(RegisterBenchmark("create_numbers/lazy",
                              draw<drawWithReplica<UnsignedReplica<false, false, true>>>));
    lengths(RegisterBenchmark("create_numbers/all",
                              draw<drawWithReplica<UnsignedReplica<true, true, true>>>));

    sizes(RegisterBenchmark("get_duplicate/module", duplicate<duplicateModule>));
    sizes(RegisterBenchmark("get_duplicate/std", duplicate<duplicateWithSort>));
}

// Reports every benchmark as the console reporter does and ends with the
// ratio of each implementation's time to that of "std" on the same case and
// size (the median of the repetitions, where there are several).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // In colour only on a terminal, as the library's own reporter does.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            // <case>/<implementation>/<n>, perhaps with more after it.
            std::string name = run.benchmark_name();
            std::size_t first = name.find('/');
            std::size_t second = name.find('/', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            std::string group =
                name.substr(0, first) + "/" + name.substr(second + 1, name.find('/', second + 1));
            std::string impl = name.substr(first + 1, second - first - 1);
            if (times_.find(group) == times_.end())
                order_.push_back(group);
            auto &impls = times_[group];
            auto found = std::find_if(impls.begin(), impls.end(),
                                      [&](const auto &entry) { return entry.first == impl; });
            if (found == impls.end())
                found = impls.insert(impls.end(), {impl, {}});
            found->second.push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\nTime as a ratio to std on the same case and size:\n";
        char line[128];
        for (const std::string &group : order_) {
            const auto &impls = times_[group];
            auto yardstick = std::find_if(impls.begin(), impls.end(),
                                          [](const auto &entry) { return entry.first == "std"; });
            if (yardstick == impls.end())
                continue;
            double base = median(yardstick->second);
            for (const auto &[impl, times] : impls) {
                if (impl == "std")
                    continue;
                std::snprintf(line, sizeof line, "  %-32s %-10s %8.2f\n", group.c_str(),
                              impl.c_str(), median(times) / base);
                out << line;
            }
        }
        ConsoleReporter::Finalize();
    }

  private:
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::pair<std::string, std::vector<double>>>> times_;
};

} // namespace

int main(int argc, char **argv)
{
    // The ratio table belongs to the console format; another format asked
    // for (bench/ratios.sh reads CSV) goes to the library's own reporter.
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--benchmark_format=", 0) == 0)
            console = arg == "--benchmark_format=console";
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (console) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
