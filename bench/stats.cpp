/*
 * Reduces a set of timings to order statistics and a bucketed histogram, and reads CPU clocks,
 * resident size, heap use and load average from the system.
 */
#include "stats.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace bench {

const std::vector<double> kBucketsUs = {50, 100, 200, 300, 500, 1000, 2000, 5000};

Distribution distribution(std::vector<double> values)
{
    Distribution d;
    d.count = values.size();
    d.histogram.assign(kBucketsUs.size() + 1, 0);
    // Empty input still gets a full-size histogram of zeros, so the report prints every bucket.
    if (values.empty())
        return d;
    std::sort(values.begin(), values.end());
    // The quantile is the element at floor(q*n), capped at the last one. With n=10, p99.9 gives
    // index 9, the maximum, and p50 gives index 5, the sixth value.
    auto at = [&](double q) { return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))]; };
    double sum = 0, squares = 0;
    for (double v : values) {
        sum += v;
        squares += v * v;
        std::size_t b = 0;
        // A value lands in the first bucket whose bound exceeds it. 50 goes to [50,100), and
        // anything from 5000 up goes to the extra last bucket.
        while (b < kBucketsUs.size() && v >= kBucketsUs[b])
            ++b;
        ++d.histogram[b];
    }
    d.mean = sum / double(values.size());
    // This is the population variance, the mean of squares minus the squared mean. Rounding can
    // push it slightly below zero, so it is clamped before the root.
    d.stdev = std::sqrt(std::max(0.0, squares / double(values.size()) - d.mean * d.mean));
    d.min = values.front();
    d.p50 = at(0.50);
    d.p90 = at(0.90);
    d.p99 = at(0.99);
    d.p999 = at(0.999);
    d.max = values.back();
    return d;
}

namespace {
std::int64_t cpuNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

std::int64_t processCpuNs() { return cpuNs(CLOCK_PROCESS_CPUTIME_ID); }

std::int64_t threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second field of statm counts resident pages, converted by the page size in KiB (4 for
    // 4096-byte pages).
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string loadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    // Bytes held in allocated chunks plus those in separately mapped blocks. Freed memory the
    // allocator keeps is excluded.
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

} // namespace bench
