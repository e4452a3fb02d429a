/*
 * Reads, checks and writes scripts of timed events. Each script line is a millisecond time, a kind
 * (state, connected, disconnected or loop) and key=value pairs. Key names map onto KavoState
 * fields through two tables of member pointers, which parsing and formatting share. parseScript
 * splits the text into lines and tokens, and parseBody fills one ScriptEvent per line; parseScript
 * then requires times that never decrease and drops every event after the first loop.
 * parseEventLine reads the same body without a time. formatEventLine writes every field, while
 * formatScriptLine writes the time plus only the fields that differ from a default KavoState, in a
 * form the parsers read back to the same bits.
 */
#include "script.h"

#include "platform.h"
#include "regularfile.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kdk {

namespace {

// Pairs a key name with the int member it sets, so one table serves both parseBody and the
// formatters.
struct IntKey {
    const char *name;
    int KavoState::*field;
};
struct FloatKey {
    const char *name;
    float KavoState::*field;
};

// Key order here is the order formatEventLine writes.
const IntKey kIntKeys[] = {
    {"blink", &KavoState::blink},         {"winkLeft", &KavoState::winkLeft},
    {"winkRight", &KavoState::winkRight}, {"lookLeft", &KavoState::lookLeft},
    {"lookRight", &KavoState::lookRight}, {"lookUp", &KavoState::lookUp},
    {"lookDown", &KavoState::lookDown},   {"lowerFace", &KavoState::lowerFace},
    {"upperFace", &KavoState::upperFace}, {"action", &KavoState::action},
};
// Float keys are tried only after no int key matched. The formatters write them after all int
// keys, in this order.
const FloatKey kFloatKeys[] = {
    {"eyelidLeft", &KavoState::eyelidLeft},
    {"eyelidRight", &KavoState::eyelidRight},
    {"eyeHorizontal", &KavoState::eyeHorizontal},
    {"eyeVertical", &KavoState::eyeVertical},
    {"lowerFacePower", &KavoState::lowerFacePower},
    {"upperFacePower", &KavoState::upperFacePower},
    {"actionPower", &KavoState::actionPower},
};

// Tokens are separated by spaces and tabs only. A CR ending the line is part
// of its line end; anywhere else it is an ordinary byte of its token.
bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Splits on blanks; stops at '#'.
std::vector<std::string_view> tokens(std::string_view line)
{
    line = withoutLineEnd(line);
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        // A '#' at the start of a token ends the line.
        if (i >= line.size() || line[i] == '#')
            break;
        std::size_t start = i;
        // A '#' inside a token also ends the line. "blink=1#x" yields "blink=1", and the outer
        // loop then stops at the '#'.
        while (i < line.size() && !isSpace(line[i]) && line[i] != '#')
            ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string quoted(std::string_view text) { return quotedForMessage(text); }

// Decimal or 0x hexadecimal, optionally negative; must fit in 32 bits
// (signed or unsigned); stored as its 32-bit pattern.
bool parseInt(std::string_view s, int &out)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The sign comes before the prefix, so "-0x10" gives -16. A bare "0x" is read as decimal and
    // fails at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    std::uint64_t value = 0;
    // from_chars into an unsigned type refuses a second sign, so "+-5" fails. A value beyond 64
    // bits fails with out_of_range.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return false;
    if (negative) {
        if (value > 0x80000000ull)
            return false;
        // Negating in 64 bits lets "-0x80000000" become the smallest int without overflow.
        out = static_cast<int>(-static_cast<std::int64_t>(value));
    } else {
        if (value > 0xffffffffull)
            return false;
        // "4294967295" and "0xffffffff" both store -1, so hex masks with the top bit set are
        // accepted.
        out = static_cast<int>(static_cast<std::uint32_t>(value));
    }
    return true;
}

// Reads exactly what strtof reads (hex floats, inf, nan and nan(payload)
// included), in the C locale; the whole token must be the number. Overflow
// and underflow give strtof's infinity or tiny value rather than an error.
bool parseFloat(std::string_view s, float &out)
{
    // strtof itself would skip any leading white space (\v and \f included).
    if (s.empty() || std::strchr(" \t\n\v\f\r", s[0]) != nullptr)
        return false;
    // The copy also means the whole token is compared against the end pointer below.
    const std::string text(s); // strtof wants a terminated string
    char *end = nullptr;
    const float value = sys::strtofC(text.c_str(), &end);
    // The end test refuses trailing bytes, and it also refuses a token of which strtof reads
    // nothing.
    if (end != text.c_str() + text.size())
        return false;
    out = value;
    return true;
}

bool parseTime(std::string_view s, std::uint32_t &out)
{
    // Requiring a digit first refuses any sign. Leading zeros pass, so "007" is 7, and values
    // beyond 32 bits fail in from_chars.
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool fail(std::string *error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Parses "<kind> [key=value ...]" from the given tokens.
bool parseBody(const std::vector<std::string_view> &tok, std::size_t first, ScriptEvent &event,
               std::string *error)
{
    // Callers guarantee tok[first] exists: parseScript checks for at least two tokens, and
    // parseEventLine checks for at least one.
    std::string_view kind = tok[first];
    if (kind == "state")
        event.kind = EventKind::State;
    else if (kind == "connected")
        event.kind = EventKind::Connected;
    else if (kind == "disconnected")
        event.kind = EventKind::Disconnected;
    else if (kind == "loop")
        event.kind = EventKind::Loop;
    else
        return fail(error, "unknown kind " + quoted(kind));

    std::vector<std::string_view> seen;
    for (std::size_t i = first + 1; i < tok.size(); ++i) {
        std::string_view item = tok[i];
        std::size_t eq = item.find('=');
        // "=5" is refused here, while "blink=" gets as far as parseInt, which fails on the empty
        // value.
        if (eq == std::string_view::npos || eq == 0)
            return fail(error, "expected key=value, got " + quoted(item));
        std::string_view key = item.substr(0, eq);
        std::string_view value = item.substr(eq + 1);
        for (std::string_view s : seen)
            if (s == key)
                return fail(error, "duplicate key " + quoted(key));
        seen.push_back(key);

        // A loop fails on its first key, so duplicate detection never matters for loops.
        if (event.kind == EventKind::Loop)
            return fail(error, "loop takes no keys, got " + quoted(key));
        if (event.kind != EventKind::State) {
            int user = 0;
            if (key != "user")
                return fail(error, "unknown key " + quoted(key));
            if (!parseInt(value, user))
                return fail(error, "malformed integer " + quoted(value) + " for 'user'");
            // The 32-bit pattern carries over, so user=-1 becomes the largest unsigned int.
            // Without a user key, event.user keeps its initial value.
            event.user = static_cast<unsigned int>(user);
            continue;
        }
        bool known = false;
        for (const IntKey &k : kIntKeys) {
            if (key == k.name) {
                // The value is parsed straight into the event's field through the member pointer.
                if (!parseInt(value, event.state.*k.field))
                    return fail(error, "malformed integer " + quoted(value) + " for " + quoted(key));
                known = true;
                break;
            }
        }
        if (known)
            continue;
        for (const FloatKey &k : kFloatKeys) {
            if (key == k.name) {
                if (!parseFloat(value, event.state.*k.field))
                    return fail(error, "malformed number " + quoted(value) + " for " + quoted(key));
                known = true;
                break;
            }
        }
        if (!known)
            return fail(error, "unknown key " + quoted(key));
    }
    return true;
}

} // namespace

// At most 64 bytes are shown, with "..." marking the cut. Control bytes and DEL become \xNN, so
// "a<TAB>b" shows as 'a\x09b'. Bytes from 0x80 up pass through unchanged.
std::string quotedForMessage(std::string_view text)
{
    std::string out = "'";
    for (char c : text.substr(0, 64)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    if (text.size() > 64)
        out += "...";
    return out + "'";
}

bool parseScript(std::string_view text, Script &out, std::string *error)
{
    Script script;
    std::uint32_t lastTime = 0;
    int lineNo = 0;
    bool looped = false;
    // Editors on some systems start UTF-8 files with a byte-order mark.
    std::size_t pos = text.substr(0, 3) == "\xef\xbb\xbf" ? 3 : 0;
    // Using <= still visits the piece after the last '\n'. For "a\n" that piece is empty and is
    // skipped, and a final line without '\n' is still parsed.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;

        std::vector<std::string_view> tok = tokens(line);
        if (tok.empty())
            continue;
        auto lineFail = [&](const std::string &what) {
            return fail(error, "line " + std::to_string(lineNo) + ": " + what);
        };
        ScriptEvent event;
        event.line = lineNo;
        if (!parseTime(tok[0], event.timeMs))
            return lineFail("malformed time " + quoted(tok[0]));
        if (tok.size() < 2)
            return lineFail("missing event kind");
        std::string what;
        // The error goes to a local string first, so lineFail can prefix it with the line number.
        if (!parseBody(tok, 1, event, &what))
            return lineFail(what);
        // Equal times are allowed. Because lastTime starts at 0, the first event may have any
        // time.
        if (event.timeMs < lastTime)
            return lineFail("time " + std::to_string(event.timeMs) + " goes back before " +
                            std::to_string(lastTime));
        lastTime = event.timeMs;
        if (looped)
            continue; // never played; still checked
        if (event.kind == EventKind::Loop) {
            // The loop event itself is stored, as the last event kept.
            if (event.timeMs == 0)
                return lineFail("loop at time 0 would repeat without pause");
            looped = true;
        }
        script.events.push_back(event);
    }
    // out is written only on success; on any failure it is left untouched.
    out = std::move(script);
    return true;
}

bool loadScriptFile(const std::string &path, Script &out, std::string *error)
{
    std::string text;
    std::string what;
    if (!readRegularFile(path, kMaxScriptFileBytes, text, &what))
        return fail(error, path + ": " + what);
    if (!parseScript(text, out, &what))
        return fail(error, path + ": " + what);
    return true;
}

bool isBlankLine(std::string_view line)
{
    line = withoutLineEnd(line);
    const std::size_t first = line.find_first_not_of(" \t");
    // True exactly when tokens() would give nothing: an empty line, only spaces and tabs, or a '#'
    // after them, with a final CR ignored.
    return first == std::string_view::npos || line[first] == '#';
}

bool parseEventLine(std::string_view line, ScriptEvent &out, std::string *error)
{
    std::vector<std::string_view> tok = tokens(line);
    if (tok.empty())
        return fail(error, "empty line");
    ScriptEvent event;
    // There is no time token here, so the kind is tok[0]. Errors are not given a line prefix.
    if (!parseBody(tok, 0, event, error))
        return false;
    if (event.kind == EventKind::Loop)
        return fail(error, "loop is not an event");
    out = event;
    return true;
}

namespace {
void appendFloat(std::string &out, float value)
{
    if (std::isnan(value)) {
        // strtof reads "nan(N)" as the quiet NaN with payload N; writing the
        // payload keeps every NaN a script can hold bit for bit.
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        out += std::signbit(value) ? "-nan" : "nan";
        // A zero payload writes a bare "nan" or "-nan". Payload 5 writes "nan(0x5)", which
        // parseFloat reads back with the same payload.
        if (const std::uint32_t payload = bits & 0x3fffffu) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "(0x%x)", static_cast<unsigned>(payload));
            out += buf;
        }
        return;
    }
    char buf[64];
    // Every other value, infinities included, uses to_chars' shortest form that reads back to the
    // same float. If to_chars reports an error, nothing is appended.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? ptr : buf);
}
} // namespace

std::string formatEventLine(const ScriptEvent &event)
{
    std::string out;
    switch (event.kind) {
    case EventKind::Connected:
    case EventKind::Disconnected:
        out = event.kind == EventKind::Connected ? "connected user=" : "disconnected user=";
        out += std::to_string(event.user);
        return out;
    case EventKind::Loop:
        return "loop";
    case EventKind::State:
        break;
    }
    out.reserve(320);
    out = "state";
    // Every int key is written in decimal, in table order, whether or not it equals its default.
    for (const IntKey &k : kIntKeys) {
        out += ' ';
        out += k.name;
        out += '=';
        out += std::to_string(event.state.*k.field);
    }
    for (const FloatKey &k : kFloatKeys) {
        out += ' ';
        out += k.name;
        out += '=';
        appendFloat(out, event.state.*k.field);
    }
    return out;
}

std::string formatScriptLine(const ScriptEvent &event)
{
    std::string out = std::to_string(event.timeMs) + ' ';
    if (event.kind != EventKind::State)
        return out + formatEventLine(event);
    out += "state";
    // Fields equal to a default-constructed KavoState are left out, so a state with only defaults
    // writes just "<time> state".
    const KavoState defaults;
    for (const IntKey &k : kIntKeys) {
        if (event.state.*k.field == defaults.*k.field)
            continue;
        out += ' ';
        out += k.name;
        out += '=';
        // Masks read best as the bits the tables list.
        if (k.field == &KavoState::lowerFace || k.field == &KavoState::upperFace) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(event.state.*k.field));
            out += buf;
        } else {
            out += std::to_string(event.state.*k.field);
        }
    }
    for (const FloatKey &k : kFloatKeys) {
        // Comparing bits rather than values keeps -0.0 apart from 0.0, and it treats a NaN
        // identical in bits to its default as equal.
        if (std::memcmp(&(event.state.*k.field), &(defaults.*k.field), sizeof(float)) == 0)
            continue;
        out += ' ';
        out += k.name;
        out += '=';
        appendFloat(out, event.state.*k.field);
    }
    return out;
}

} // namespace kdk
