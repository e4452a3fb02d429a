// The benchmarks' one statistic: a percentile by nearest rank.
#ifndef QUILLORY_BENCH_PERCENTILE_H
#define QUILLORY_BENCH_PERCENTILE_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The p-th percentile (0 to 100) of v; 0 when v is empty.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace bench

#endif
