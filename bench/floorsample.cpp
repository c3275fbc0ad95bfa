// One sample of the floor benchmark (bench/floor.sh): how long the module,
// the floor of its rules, or the standard library takes for one case. The
// script starts this program afresh for every sample, so that no sample
// inherits another's heap or caches, and pairs the samples.
//
//   floorsample CASE N SUBJECT RUNS
//     CASE     insert     addToTree with the duplicate flag, N random keys
//              create     createNumbers(N)
//              duplicate  getDuplicate on a series of N values
//     SUBJECT  module     the product's code;
//              floor      the fastest code its rules allow (replica.h): the
//                         tree copied with the order compiled in and both
//                         children fetched early, getDuplicate's steps with
//                         the cheapest order for qsort;
//              std        the standard library (as in puzzlebench).
//
// It prints the median of RUNS timed runs in seconds. Before them untimed
// runs (at least one, and 50 ms of them) warm the code and the processor's
// clock and map the heap's pages, and every run starts on an emptied heap
// (paired.h), so a sample measures the code, not the start of a process. A run whose result is
// wrong ends the program with status 2.

#include "cases.h"
#include "paired.h"
#include "replica.h"

#include "bintree.h"
#include "numbers.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What the samples of cases.h ask of a benchmark's state.
struct Sample {
    long n;

    long range(int) const
    {
        return n;
    }

    [[noreturn]] void SkipWithError(const char *message) const
    {
        std::fprintf(stderr, "floorsample: %s\n", message);
        std::exit(2);
    }
};

// The keys come in as a caller's would: its own order, passed by name.
TreeNode *moduleAdd(TreeNode *root, const int *key, int *isDuplicate)
{
    return addToTree(root, key, sizeof *key, cases::compareInt, isDuplicate);
}

using FloorTree = replica::Floor<cases::compareInt>;

TreeNode *floorAdd(TreeNode *root, const int *key, int *isDuplicate)
{
    return FloorTree::add(root, key, sizeof *key, cases::compareInt, isDuplicate);
}

// One run of the case for the subject; its seconds.
using Run = double (*)(const Sample &);

const std::vector<int> *keys;
const unsigned int *series;

double insertModule(const Sample &sample)
{
    return cases::treeSample(sample, *keys, moduleAdd, clearTree);
}

double insertFloor(const Sample &sample)
{
    return cases::treeSample(sample, *keys, floorAdd, FloorTree::clear);
}

double insertStd(const Sample &sample)
{
    return cases::setSample(sample, *keys);
}

double createModule(const Sample &sample)
{
    return cases::drawSample(sample, createNumbers);
}

double createFloor(const Sample &sample)
{
    return cases::drawSample(sample, replica::drawWithTree<replica::Floor<replica::compareUInt>>);
}

double createStd(const Sample &sample)
{
    return cases::drawSample(sample, cases::drawWithSet);
}

template <unsigned int (*Find)(const unsigned int *, unsigned int)>
double duplicate(const Sample &sample)
{
    const auto len = static_cast<unsigned int>(sample.n);
    return paired::timed([&] { return Find(series, len); },
                         [&](unsigned int found) {
                             if (found == 0)
                                 sample.SkipWithError("no repeated value found");
                         });
}

struct Subjects {
    const char *name;
    Run module, floor, std;
};

const Subjects subjects[] = {
    {"insert", insertModule, insertFloor, insertStd},
    {"create", createModule, createFloor, createStd},
    {"duplicate", duplicate<getDuplicate>, duplicate<replica::findDuplicate>,
     duplicate<cases::duplicateWithSort>},
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: floorsample insert|create|duplicate N module|floor|std RUNS\n");
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        usage();
    const std::string caseName = argv[1], subjectName = argv[3];
    const Sample sample{std::atol(argv[2])};
    const long runs = std::atol(argv[4]);
    if (sample.n < 2 || sample.n > 10000000 || runs < 1)
        usage();

    Run run = nullptr;
    for (const Subjects &entry : subjects)
        if (caseName == entry.name)
            run = subjectName == "module"  ? entry.module
                  : subjectName == "floor" ? entry.floor
                  : subjectName == "std"   ? entry.std
                                           : nullptr;
    if (run == nullptr)
        usage();

    paired::keepHeap();
    const std::vector<int> randomKeys = caseName == "insert"
                                            ? cases::randomKeys(static_cast<std::size_t>(sample.n))
                                            : std::vector<int>{};
    keys = &randomKeys;
    unsigned int *drawn =
        caseName == "duplicate" ? cases::drawWithSet(static_cast<unsigned int>(sample.n)) : nullptr;
    series = drawn;

    // Runs until warm: at least once and for 50 ms, so that a short case is
    // timed on a processor that has left its idle clock too.
    for (double warm = 0; warm < 0.05;)
        warm += run(sample);
    std::vector<double> seconds;
    for (long i = 0; i < runs; ++i) {
        paired::freshHeap();
        seconds.push_back(run(sample));
    }
    std::printf("%.9f\n", paired::quantile(seconds, 0.5));
    std::free(drawn);
    return 0;
}
