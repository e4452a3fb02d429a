/*
 * Turns a recording's rows into timed engine states, then into playback cues or script text.
 * statesFromRecording reads the file one datagram at a time through a callback that alternates
 * between two expectations: a one-message /COG/ bundle that sets the state and its time, then a
 * bundle of kExpressionCount /EXP/ messages that completes that state and appends it. playbackOf
 * and scriptOf both put the connected line at time 0 ahead of the states; the first keeps
 * microseconds and the second rounds them to milliseconds.
 */
#include "fromrecording.h"

#include "oscrows.h"
#include "recordingfile.h"
#include "snapshotstate.h"

#include <cstring>
#include <limits>

namespace {

const char kConnected[] = "connected user=0";

// The program sends every message as one float in a bundle to be acted on
// at once (time tag 1); any other row did not come from it.
bool floatOf(const recording::Row &row, float &value, std::string *error)
{
    if (row.address.empty()) {
        *error = "not an OSC message (kept as hex)";
        return false;
    }
    if (row.timetag != "1") {
        *error = row.address + " is not in a bundle with time tag 1, as the program sends it";
        return false;
    }
    if (row.types != "f") {
        *error = row.address + " has type tags '" + row.types + "'; the program sends one float";
        return false;
    }
    // Only values[0] is read because the type check above allows exactly one float.
    if (!recording::parseFloat(row.values[0], value)) {
        *error = row.address + " value '" + row.values[0] + "' is not a number";
        return false;
    }
    return true;
}

} // namespace

bool statesFromRecording(const std::string &path, std::vector<RecordedState> &out, std::string *error)
{
    std::vector<RecordedState> states;
    bool haveCommand = false;
    RecordedState pending;
    int pendingLine = 0;
    std::uint64_t firstUs = 0;
    std::string datagram;
    // Called once per datagram with its rows; on false, *what holds the reason and *bad indexes
    // the row it concerns.
    auto each = [&](const std::vector<recording::Row> &rows, std::string *what, std::size_t *bad) {
        // The generic checks first: a malformed row is reported as such.
        if (!recording::buildDatagram(rows.data(), rows.size(), datagram, what, bad))
            return false;
        *bad = 0;
        const bool command = rows[0].address.compare(0, 5, "/COG/") == 0;
        // haveCommand drives the alternation: while false a /COG/ bundle is expected, and while
        // true the /EXP/ bundle that completes pending.
        if (!haveCommand) {
            if (!command) {
                *what = "expected the /COG/ bundle that starts a snapshot, got " +
                        (rows[0].address.empty() ? std::string("bytes that are not OSC") : rows[0].address);
                return false;
            }
            if (rows.size() != 1) {
                *bad = 1;
                *what = "the /COG/ bundle holds one message, this one " + std::to_string(rows.size());
                return false;
            }
            float power = 0;
            if (!floatOf(rows[0], power, what) || !kdk::commandToState(rows[0].address, power, pending.event.state, what))
                return false;
            // Times count from the first /COG/ bundle: with micros 10,000,000 and then 10,250,000,
            // the states land at 500,000 and 750,000 microseconds.
            if (states.empty())
                firstUs = rows[0].micros;
            pending.timeUs = kLeadInUs + (rows[0].micros - firstUs);
            pendingLine = rows[0].line;
            haveCommand = true;
            return true;
        }
        // A second /COG/ bundle here is refused even when its message count happens to match.
        if (rows.size() != kdk::kExpressionCount || command) {
            *what = "expected the snapshot's bundle of " + std::to_string(kdk::kExpressionCount) +
                    " /EXP/ messages after the /COG/ bundle of line " + std::to_string(pendingLine) + ", got " +
                    (command ? "another /COG/ bundle" : std::to_string(rows.size()) + " messages");
            return false;
        }
        float values[kdk::kExpressionCount];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            *bad = i;
            // Messages must follow kExpressionNames order; *bad is set first so the failing
            // message is the one blamed.
            if (rows[i].address != std::string("/EXP/") + kdk::kExpressionNames[i]) {
                *what = "expected /EXP/" + std::string(kdk::kExpressionNames[i]) + " as message " +
                        std::to_string(i + 1) + " of the bundle, got " + rows[i].address;
                return false;
            }
            if (!floatOf(rows[i], values[i], what))
                return false;
        }
        *bad = kdk::expressionsToState(values, pending.event.state, what);
        // Success only when the result equals kExpressionCount; any other result is left in *bad
        // as the row to blame.
        if (*bad != kdk::kExpressionCount)
            return false;
        // scriptOf stores milliseconds as uint32, so a later state is refused here instead of
        // wrapping there.
        if (pending.timeUs / 1000 > std::numeric_limits<std::uint32_t>::max()) {
            *what = "more than 49 days after the first snapshot";
            return false;
        }
        pending.event.kind = kdk::EventKind::State;
        pending.event.line = pendingLine;
        states.push_back(pending);
        pending = RecordedState();
        haveCommand = false;
        return true;
    };
    if (!recording::readRecording(path, each, nullptr, error))
        return false;
    // A trailing /COG/ bundle with no /EXP/ bundle is an error, not a dropped snapshot.
    if (haveCommand) {
        *error = path + ": line " + std::to_string(pendingLine) +
                 ": the recording ends before this snapshot's /EXP/ bundle";
        return false;
    }
    out = std::move(states);
    return true;
}

Playback playbackOf(const std::vector<RecordedState> &states)
{
    Playback p;
    p.cues.reserve(states.size() + 1);
    // The connect cue at 0 comes first; loopUs stays 0, so the recording plays once.
    p.cues.push_back({0, kConnected + std::string("\n")});
    for (const RecordedState &s : states)
        p.cues.push_back({s.timeUs, kdk::formatEventLine(s.event) + '\n'});
    return p;
}

std::string scriptOf(const std::vector<RecordedState> &states, const std::string &source)
{
    std::string out = "# " + std::to_string(states.size()) + " snapshot" + (states.size() == 1 ? "" : "s") +
                      " of " + source + "\n0 " + kConnected + "\n";
    for (const RecordedState &s : states) {
        kdk::ScriptEvent e = s.event;
        // Rounds to the nearest millisecond: 500,499 becomes 500, and 500,500 becomes 501.
        e.timeMs = static_cast<std::uint32_t>((s.timeUs + 500) / 1000);
        out += kdk::formatScriptLine(e);
        out += '\n';
    }
    return out;
}
