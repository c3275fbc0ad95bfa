// Paired measurement for the benchmarks: a subject (the module, or a variant
// of it) and the standard library's yardstick take turns, yardstick then
// subject, pair after pair, and every pair yields one ratio. A change in the
// machine's load within a run therefore hits both sides of a ratio alike, and
// the spread of the ratios says how far one figure can be trusted.
//
// Every sample starts on an emptied heap (freshHeap): what the sample before
// it built is released and every free chunk merged back, so that its
// allocations are laid out one after another as in a new process. A tree
// built on the scattered chunks an earlier tree left in glibc's free lists is
// up to twice as slow as one built on fresh memory; without this, a sample
// would measure the allocator's past.
//
// Each benchmark is one Google Benchmark iteration that runs all its pairs:
// at least minPairs, and more while the case's time budget (PAIRED_SECONDS in
// the environment, 1 s by default) lasts. Its time is the subject's median
// sample; the counters carry the ratios.
#ifndef BENCH_PAIRED_H
#define BENCH_PAIRED_H

#include "quantile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace paired {

constexpr std::size_t minPairs = 9;
constexpr std::size_t maxPairs = 5000;

// Merges every free chunk back into the heap's top. The top itself is kept
// (the pad is larger than any heap), so its pages stay mapped: page faults
// cost a different amount from one run to the next on a shared machine and
// would drown what is measured.
inline void freshHeap()
{
#if defined(__GLIBC__)
    malloc_trim(std::size_t{1} << 40);
#endif
}

// Call once at start-up: freed memory stays in the heap, and blocks of up to
// 32 MB (a series of a million values and its copies included) come from it
// too, instead of going back to the system and being faulted in again.
inline void keepHeap()
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

using Clock = std::chrono::steady_clock;

// Times one run of job; whatever it returns is released by after(), untimed.
template <class Job, class After> double timed(Job &&job, After &&after)
{
    Clock::time_point start = Clock::now();
    auto result = job();
    benchmark::DoNotOptimize(result);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    after(result);
    return seconds;
}

inline double budgetSeconds()
{
    const char *text = std::getenv("PAIRED_SECONDS");
    double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 1.0;
}

// Runs the pairs for a benchmark whose argument is the number of values n.
// subject() and yardstick() each return the seconds of one sample.
template <class Subject, class Yardstick>
void measure(benchmark::State &state, Subject &&subject, Yardstick &&yardstick)
{
    const double n = static_cast<double>(state.range(0));
    const double budget = budgetSeconds();
    std::vector<double> ratios, subjectTimes, yardstickTimes;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        while (ratios.size() < minPairs ||
               (ratios.size() < maxPairs &&
                std::chrono::duration<double>(Clock::now() - start).count() < budget)) {
            freshHeap();
            double base = yardstick();
            freshHeap();
            double time = subject();
            yardstickTimes.push_back(base);
            subjectTimes.push_back(time);
            ratios.push_back(time / base);
        }
        state.SetIterationTime(quantile(subjectTimes, 0.5));
    }
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["ns_value"] = quantile(subjectTimes, 0.5) * 1e9 / n;
    state.counters["std_ns_value"] = quantile(yardstickTimes, 0.5) * 1e9 / n;
    state.counters["x_std"] = quantile(ratios, 0.5);
    state.counters["q1"] = quantile(ratios, 0.25);
    state.counters["q3"] = quantile(ratios, 0.75);
    state.counters["min"] = quantile(ratios, 0.0);
    state.counters["max"] = quantile(ratios, 1.0);
}

// Registers a paired benchmark: one iteration that holds all its pairs.
template <class Function, class... Args>
benchmark::internal::Benchmark *add(const char *name, Function &&function, Args &&...args)
{
    return benchmark::RegisterBenchmark(name, std::forward<Function>(function),
                                        std::forward<Args>(args)...)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

// The main of a benchmark program: keeps the heap for the samples, lets
// registerAll add the program's benchmarks and runs those the command line
// selects.
inline int runMain(int argc, char **argv, void (*registerAll)())
{
    keepHeap();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace paired

#endif
