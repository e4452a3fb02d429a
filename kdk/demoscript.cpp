// The built-in demo session: 14 seconds at 40 updates a second, then again.
// Each second has its own mental command and facial gesture, so a patch sees
// every address move within one round.
#include "script.h"

#include <charconv>
#include <cmath>

namespace kdk {

namespace {

// Writes " key=value" with three fixed decimals, so 0.5 becomes "0.500". If the conversion fails,
// nothing is written after '='.
void put(std::string &out, const char *key, float value)
{
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    out += ' ';
    out += key;
    out += '=';
    out.append(buf, ec == std::errc() ? ptr : buf);
}

void put(std::string &out, const char *key, int value)
{
    out += ' ';
    out += key;
    out += '=';
    out += std::to_string(value);
}

std::string buildDemo()
{
    constexpr int kFramesPerSecond = 40;
    constexpr int kSeconds = 14;
    // Each step is 25 ms.
    constexpr int kStepMs = 1000 / kFramesPerSecond;
    const double pi = std::acos(-1.0);
    const int lowerBits[] = {0x80, 0x100, 0x200, 0x400, 0x800};
    const int upperBits[] = {0x20, 0x40, 0};

    std::string out = "# built-in demo\n0 connected user=0\n";
    // 14 × 40 = 560 frames in all.
    for (int frame = 0; frame < kSeconds * kFramesPerSecond; ++frame) {
        const int second = frame / kFramesPerSecond;
        const int inSecond = frame % kFramesPerSecond;
        const double t = frame * kStepMs / 1000.0;
        // Rises from 0 to 1 and falls back within each second.
        const float swell = static_cast<float>(std::sin(pi * inSecond / kFramesPerSecond));
        // Each second splits into four quarters of 10 frames, numbered 0 to 3.
        const int quarter = inSecond / (kFramesPerSecond / 4);

        // Every line begins with its time in ms; frame 41 is at 1025.
        out += std::to_string(frame * kStepMs);
        out += " state";
        // A blink is on for the first 4 of every 60 frames, that is 100 ms out of every 1.5 s.
        put(out, "blink", (frame % 60) < 4 ? 1 : 0);
        put(out, "winkLeft", second % 4 == 1 && quarter == 1 ? 1 : 0);
        put(out, "winkRight", second % 4 == 3 && quarter == 1 ? 1 : 0);
        put(out, "lookLeft", second % 2 == 0 && quarter == 2 ? 1 : 0);
        put(out, "lookRight", second % 2 == 0 && quarter == 3 ? 1 : 0);
        put(out, "lookUp", second % 2 == 1 && quarter == 2 ? 1 : 0);
        put(out, "lookDown", second % 2 == 1 && quarter == 3 ? 1 : 0);
        put(out, "eyelidLeft", static_cast<float>(0.5 + 0.5 * std::sin(2 * pi * t / 3.0)));
        put(out, "eyelidRight", static_cast<float>(0.5 + 0.5 * std::cos(2 * pi * t / 3.0)));
        put(out, "eyeHorizontal", static_cast<float>(std::sin(2 * pi * t / 2.0)));
        put(out, "eyeVertical", static_cast<float>(std::cos(2 * pi * t / 5.0)));
        // The lower-face bit changes each second and repeats every 5 s.
        put(out, "lowerFace", lowerBits[second % 5]);
        put(out, "lowerFacePower", swell);
        // Every third second the upper-face value is 0, so no upper action is set.
        put(out, "upperFace", upperBits[second % 3]);
        put(out, "upperFacePower", static_cast<float>(0.25 + 0.75 * swell));
        // Seconds 0 to 13 give 1, 2, 4, … 8192, which covers each code in the mental-command name
        // table once.
        put(out, "action", 1 << second);
        // The power ramps from 0 to 1 within each second; inSecond 39 gives 39/39 = 1.
        put(out, "actionPower", static_cast<float>(inSecond) / (kFramesPerSecond - 1));
        out += '\n';
    }
    // At 14000 ms the script returns to its start.
    out += std::to_string(kSeconds * 1000) + " loop\n";
    return out;
}

} // namespace

const std::string &demoScriptText()
{
    // The text is built on the first call and shared after that; C++ static initialization runs it
    // only once, even under concurrent first calls.
    static const std::string text = buildDemo();
    return text;
}

} // namespace kdk
