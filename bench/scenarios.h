// The program benchmark's scenarios, by group: each prints its commentary
// and adds its figures to the context's report.
#ifndef QUILLORY_BENCH_SCENARIOS_H
#define QUILLORY_BENCH_SCENARIOS_H

#include "session.h"

#include <QObject>

#include <map>
#include <string>
#include <utility>

namespace bench {

// ---- the stream at 125 Hz (stream.cpp) ----
void idle(Context &c);

struct LatencyResult {
    bool ok = false;
    double cpuPercent = 0, cpuUsPerSnapshot = 0;
};
LatencyResult latency(Context &c);
// The stream's CPU with the window shown against never shown.
void paintShare(Context &c);

// ---- rates and memory (rates.cpp) ----
struct ThroughputResult {
    int bestRate = 0;
    double cpuUsAtGoal = 0; // per snapshot, at 10,000/s (or the best rate below)
};
ThroughputResult throughput(Context &c);
// CPU microseconds per snapshot composed with oscpack in a tight loop.
double floorCost(Context &c);
void memory(Context &c, int rate);

// ---- the steps and the painting (steps.cpp) ----
void paintCost(Context &c);
void breakdown(Context &c);

// With --paints: which widgets repaint, how often and how much area, so that
// a paint cost can be traced to its widget, and how often a window painted
// and flushed what was pending.
class PaintTracer : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override;
    void print(Report &report) const;

private:
    std::map<std::string, std::pair<long, double>> m_seen;
    long m_windowPasses = 0; // a window's paint-and-flush passes (its update requests)
};

} // namespace bench

#endif
