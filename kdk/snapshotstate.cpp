/*
 * Rebuilds an engine state from the OSC values Quillory sent for it. commandToState turns a
 * "/COG/" name into its action code by the name's position in the command table.
 * expressionsToState walks the eighteen "/EXP/" values in sent order, guided by a parallel table
 * that sends each value to an integer field, a float field, or a bit of the lower or upper face
 * mask. Floats are compared by their bits, so -0 and +0 stay distinct.
 */
#include "snapshotstate.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kdk {

// Must stay index for index with kExpressions below; error messages name the failing value from
// this table.
const char *const kExpressionNames[kExpressionCount] = {
    "WINK_LEFT", "WINK_RIGHT", "BLINK",     "LEFT_LID", "RIGHT_LID",  "HORIEYE",     "LOOK_LEFT",
    "LOOK_RIGHT", "VERTEYE",   "LOOK_UP",   "LOOK_DOWN", "SMILE",     "CLENCH",      "LAUGH",
    "SMIRK_LEFT", "SMIRK_RIGHT", "FURROW",  "EYEBROW"};

namespace {

// The position gives the code as 1 << i, so the order here is the code order: "LIFT" at index 3 is
// code 8.
const char *const kCommandNames[] = {"NEUTRAL",          "PUSH",
                                     "PULL",             "LIFT",
                                     "DROP",             "LEFT",
                                     "RIGHT",            "ROTATE_LEFT",
                                     "ROTATE_RIGHT",     "ROTATE_CLOCKWISE",
                                     "ROTATE_COUNTER_CLOCKWISE", "ROTATE_FORWARDS",
                                     "ROTATE_REVERSE",   "DISAPPEAR"}; // codes 1, 2, 4, ... 8192

// What the program does with each value: an integer detection converted to
// float, a float passed on, or a face-mask bit that shows the mask's power.
enum class Kind { Integer, Float, Lower, Upper };
// Integer entries use only `integer`, Float entries only `real`, and Lower/Upper entries only
// `bit`; the unused members stay null or 0.
struct Expression {
    Kind kind;
    int KavoState::*integer;
    float KavoState::*real;
    int bit;
};
// For example, index 11 (SMILE) sets lowerFace bit 0x80, and index 16 (FURROW) sets upperFace bit
// 0x40.
const Expression kExpressions[kExpressionCount] = {
    {Kind::Integer, &KavoState::winkLeft, nullptr, 0},   {Kind::Integer, &KavoState::winkRight, nullptr, 0},
    {Kind::Integer, &KavoState::blink, nullptr, 0},      {Kind::Float, nullptr, &KavoState::eyelidLeft, 0},
    {Kind::Float, nullptr, &KavoState::eyelidRight, 0},  {Kind::Float, nullptr, &KavoState::eyeHorizontal, 0},
    {Kind::Integer, &KavoState::lookLeft, nullptr, 0},   {Kind::Integer, &KavoState::lookRight, nullptr, 0},
    {Kind::Float, nullptr, &KavoState::eyeVertical, 0},  {Kind::Integer, &KavoState::lookUp, nullptr, 0},
    {Kind::Integer, &KavoState::lookDown, nullptr, 0},   {Kind::Lower, nullptr, nullptr, 0x80},
    {Kind::Lower, nullptr, nullptr, 0x100},              {Kind::Lower, nullptr, nullptr, 0x200},
    {Kind::Lower, nullptr, nullptr, 0x400},              {Kind::Lower, nullptr, nullptr, 0x800},
    {Kind::Upper, nullptr, nullptr, 0x40},               {Kind::Upper, nullptr, nullptr, 0x20},
};

// Equality on the bits tells -0 from +0 and one NaN from another, where == would not.
std::uint32_t bitsOf(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Nine significant digits are enough for any float to read back as the same value. NaN is spelled
// out with its sign.
std::string text(float f)
{
    if (std::isnan(f))
        return std::signbit(f) ? "-nan" : "nan";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::general, 9);
    return std::string(buf, r.ptr);
}

// The int whose conversion to float gives exactly these bits.
bool integerFor(float f, int &out)
{
    // Here 2.5, infinities, NaN and anything beyond ±2^31 fail. -0 passes this test and is caught
    // by the bit check below.
    if (!std::isfinite(f) || f != std::floor(f) || f < -2147483648.0f || f > 2147483648.0f)
        return false;
    // 2^31 is what INT_MAX rounds to.
    const int i = f == 2147483648.0f ? 2147483647 : static_cast<int>(f);
    if (bitsOf(static_cast<float>(i)) != bitsOf(f))
        return false; // -0: no integer gives it
    out = i;
    return true;
}

} // namespace

bool commandToState(std::string_view address, float power, KavoState &state, std::string *error)
{
    constexpr std::string_view prefix = "/COG/";
    // substr clamps to the address length, so an address shorter than the prefix simply compares
    // unequal.
    if (address.substr(0, prefix.size()) != prefix) {
        if (error)
            *error = "'" + std::string(address) + "' is not a mental command (/COG/...)";
        return false;
    }
    const std::string_view name = address.substr(prefix.size());
    int action = -1;
    if (name.empty())
        action = 0; // no name: any code without one sends the bare prefix
    // The `action < 0` test ends the search at the first match. It also skips the search when an
    // empty name has already given 0.
    for (std::size_t i = 0; i < sizeof kCommandNames / sizeof *kCommandNames && action < 0; ++i)
        if (name == kCommandNames[i])
            action = 1 << i;
    if (action < 0) {
        if (error)
            *error = "'" + std::string(address) + "' is not one of the mental commands";
        return false;
    }
    state.action = action;
    state.actionPower = power;
    return true;
}

std::size_t expressionsToState(const float (&values)[kExpressionCount], KavoState &state, std::string *error)
{
    // All work happens on a copy that reaches `state` only after every value has mapped, so a
    // failure leaves the caller's state untouched. Masks and powers start at zero because only
    // nonzero values set them.
    KavoState out = state;
    out.lowerFace = out.upperFace = 0;
    out.lowerFacePower = out.upperFacePower = 0.0f;
    // The first action seen of each mask gives the power the others must share.
    std::size_t firstLower = kExpressionCount, firstUpper = kExpressionCount;
    for (std::size_t i = 0; i < kExpressionCount; ++i) {
        const Expression &e = kExpressions[i];
        const float v = values[i];
        const std::string name = kExpressionNames[i];
        switch (e.kind) {
        case Kind::Integer:
            if (!integerFor(v, out.*e.integer)) {
                if (error)
                    *error = name + " is " + text(v) + ", which the engine's whole-number detection cannot give";
                return i;
            }
            break;
        case Kind::Float:
            out.*e.real = v;
            break;
        case Kind::Lower:
        case Kind::Upper: {
            // +0 is an action that is off (or on with power 0: the same bytes).
            if (bitsOf(v) == 0)
                break;
            const bool lower = e.kind == Kind::Lower;
            // For example, SMILE 0.5 then CLENCH 0.5 gives lowerFace 0x180 with power 0.5. CLENCH
            // 0.7 instead fails and returns 12.
            std::size_t &first = lower ? firstLower : firstUpper;
            float &power = lower ? out.lowerFacePower : out.upperFacePower;
            if (first == kExpressionCount) {
                first = i;
                power = v;
            } else if (bitsOf(power) != bitsOf(v)) {
                if (error)
                    *error = name + " is " + text(v) + " but " + kExpressionNames[first] + " is " + text(power) +
                             ": the " + (lower ? "lower" : "upper") + "-face actions share one power";
                return i;
            }
            (lower ? out.lowerFace : out.upperFace) |= e.bit;
            break;
        }
        }
    }
    state = out;
    return kExpressionCount;
}

} // namespace kdk
