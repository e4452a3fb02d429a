// Order statistics of a set of timings, and the clocks and memory readings
// the benchmarks take them with.
#ifndef QUILLORY_BENCH_STATS_H
#define QUILLORY_BENCH_STATS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Upper bounds of the histogram's buckets, in microseconds; a last bucket
// holds everything above.
extern const std::vector<double> kBucketsUs;

// In the unit of the values given (the report's are microseconds).
struct Distribution {
    std::size_t count = 0;
    double mean = 0, stdev = 0, min = 0, p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0;
    std::vector<std::size_t> histogram; // over kBucketsUs
};

Distribution distribution(std::vector<double> values);

// CPU time of the whole process and of the calling thread, in nanoseconds.
std::int64_t processCpuNs();
std::int64_t threadCpuNs();

// Resident size, and the bytes the program holds on the heap right now: the
// second tells a leak (it grows) from freed memory that the allocator keeps
// for reuse (only the first grows).
long residentKiB();
long heapInUseKiB();

// The machine's 1, 5 and 15 minute load averages, as the system prints them.
std::string loadAverage();

} // namespace bench

#endif
