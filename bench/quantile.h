// The quantiles the benchmarks quote: a median, quartiles and a range, also
// in the programs that build without Google Benchmark.
#ifndef BENCH_QUANTILE_H
#define BENCH_QUANTILE_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace paired {

// The quantile p (0 to 1) of values, interpolated between neighbours.
inline double quantile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    double h = static_cast<double>(values.size() - 1) * p;
    std::size_t low = static_cast<std::size_t>(h);
    if (low + 1 >= values.size())
        return values.back();
    return values[low] + (h - static_cast<double>(low)) * (values[low + 1] - values[low]);
}

} // namespace paired

#endif
