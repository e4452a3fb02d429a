/*
 * Formats short figures into strings and prints the benchmark's output. say writes to the report's
 * stream and flushes after each call. printDistribution lays out a Distribution's statistics and
 * buckets. Rows gathered by addRow wait until printTable prints them as one table.
 */
#include "report.h"

#include <cstdarg>

namespace bench {

std::string format(const char *f, ...)
{
    char buf[256];
    va_list args;
    va_start(args, f);
    // vsnprintf truncates anything past 255 characters and still terminates the string.
    std::vsnprintf(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}

void Report::say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(m_out, format, args);
    va_end(args);
    std::fflush(m_out);
}

void Report::printDistribution(const char *name, const Distribution &d)
{
    say("  %-6s n=%zu  min %.0f  p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f  mean %.0f  stdev %.0f  (us)\n",
        name, d.count, d.min, d.p50, d.p90, d.p99, d.p999, d.max, d.mean, d.stdev);
    say("         histogram (us):");
    double low = 0;
    // The histogram holds one count more than kBucketsUs has bounds, and that last count is
    // printed open-ended. With bounds 50 and 100, the labels read [0,50) [50,100) [100,inf).
    for (std::size_t b = 0; b < d.histogram.size(); ++b) {
        if (b < kBucketsUs.size())
            say(" [%g,%g) %zu", low, kBucketsUs[b], d.histogram[b]);
        else
            say(" [%g,inf) %zu", low, d.histogram[b]);
        if (b < kBucketsUs.size())
            low = kBucketsUs[b];
    }
    say("\n");
}

void Report::addRow(std::string figure, std::string measured, std::string goal, int verdict)
{
    m_rows.push_back({std::move(figure), std::move(measured), std::move(goal), verdict});
}

void Report::printTable()
{
    say("\n%-38s %-34s %-12s %s\n", "figure", "measured", "goal", "");
    say("%s\n", std::string(92, '-').c_str());
    for (const Row &r : m_rows)
        say("%-38s %-34s %-12s %s\n", r.figure.c_str(), r.measured.c_str(), r.goal.c_str(),
            r.verdict == Met ? "met" : r.verdict == Missed ? "MISSED" : "");
}

} // namespace bench
