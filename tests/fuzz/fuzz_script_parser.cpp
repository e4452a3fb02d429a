// Feeds arbitrary text to the engine-script parser, whole and line by line.
// Whatever parses must survive formatEventLine and read back to the same event.
#include "script.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void die(const char *what, const std::string &a, const std::string &b)
{
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

// Same bits, except that any two NaNs of the same sign count as equal: the
// text form keeps no payload.
bool sameFloat(float a, float b)
{
    // The NaN case is settled first because NaN never compares equal; otherwise memcmp compares
    // raw bits, so 0.0 and -0.0 count as different where == would call them equal.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameState(const kdk::KavoState &a, const kdk::KavoState &b)
{
    // Integer and flag fields compare with ==, and every float goes through sameFloat, so a zero
    // that flips sign in the text counts as a change.
    return a.blink == b.blink && a.winkLeft == b.winkLeft && a.winkRight == b.winkRight &&
           a.lookLeft == b.lookLeft && a.lookRight == b.lookRight && a.lookUp == b.lookUp &&
           a.lookDown == b.lookDown && a.lowerFace == b.lowerFace && a.upperFace == b.upperFace &&
           a.action == b.action && sameFloat(a.eyelidLeft, b.eyelidLeft) &&
           sameFloat(a.eyelidRight, b.eyelidRight) && sameFloat(a.eyeHorizontal, b.eyeHorizontal) &&
           sameFloat(a.eyeVertical, b.eyeVertical) && sameFloat(a.lowerFacePower, b.lowerFacePower) &&
           sameFloat(a.upperFacePower, b.upperFacePower) && sameFloat(a.actionPower, b.actionPower);
}

void checkRoundTrip(const kdk::ScriptEvent &event)
{
    if (event.kind == kdk::EventKind::Loop)
        return; // a script-only marker, not an event
    // Format, parse, then format again: the text must be a fixed point after one trip, and the
    // kind and value must survive it.
    const std::string text = kdk::formatEventLine(event);
    kdk::ScriptEvent back;
    std::string error;
    if (!kdk::parseEventLine(text, back, &error))
        die("formatted event does not parse", text, error);
    const std::string again = kdk::formatEventLine(back);
    // Comparing the text as well as the values catches two events that hold the same values but
    // print differently.
    if (again != text)
        die("formatted event reads back differently", text, again);
    if (back.kind != event.kind)
        die("kind changed", text, again);
    // Only state events carry a KavoState; every other kind is compared by its user field alone.
    if (event.kind == kdk::EventKind::State ? !sameState(back.state, event.state)
                                            : back.user != event.user)
        die("value changed", text, again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    kdk::Script script;
    std::string error;
    // On success, events must have non-decreasing timeMs, a Loop may only be the last event, and
    // each event must round-trip; on failure, the error must start with "line ".
    if (kdk::parseScript(text, script, &error)) {
        // Starting at 0 lets the first event have any time, since no uint32 is below 0.
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < script.events.size(); ++i) {
            const kdk::ScriptEvent &e = script.events[i];
            if (e.timeMs < last)
                die("script events out of time order", std::to_string(last), std::to_string(e.timeMs));
            if (e.kind == kdk::EventKind::Loop && i + 1 != script.events.size())
                die("loop is not last", std::to_string(i), std::to_string(script.events.size()));
            last = e.timeMs;
            checkRoundTrip(e);
        }
    } else if (error.rfind("line ", 0) != 0) {
        die("script error names no line", error, std::string());
    }

    // Each line on its own, as the network stream delivers them.
    std::size_t pos = 0;
    // The <= also tries the piece after the last newline: "a\nb" gives "a" then "b", and "a\n"
    // gives "a" then an empty line at pos 2, after which pos 3 ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        kdk::ScriptEvent event;
        // Lines that fail to parse are skipped; error is only overwritten, never checked here.
        if (kdk::parseEventLine(text.substr(pos, end - pos), event, &error))
            checkRoundTrip(event);
        pos = end + 1;
    }
    return 0;
}
