// What the program's benchmark prints: running commentary as it goes, and a
// table of figures against their goals at the end.
#ifndef QUILLORY_BENCH_REPORT_H
#define QUILLORY_BENCH_REPORT_H

#include "stats.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// printf into a string; figures are short.
std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));

class Report
{
public:
    enum Verdict { Missed = 0, Met = 1, NoGoal = -1 };

    explicit Report(FILE *out) : m_out(out) {}

    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void printDistribution(const char *name, const Distribution &d);

    // `verdict` is 1 met, 0 missed, -1 no goal (a bool converts).
    void addRow(std::string figure, std::string measured, std::string goal, int verdict);
    std::size_t rowCount() const { return m_rows.size(); }
    void dropRowsFrom(std::size_t row) { m_rows.resize(row); }
    void printTable();

    // The harness itself could not do its work.
    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    struct Row {
        std::string figure, measured, goal;
        int verdict;
    };
    FILE *m_out;
    std::vector<Row> m_rows;
    bool m_failed = false;
};

} // namespace bench

#endif
