// The engine-script format: one event per line, "<ms> <kind> [<key>=<value> ...]".
// The same parser reads script files, the built-in demo and the network stream
// (whose lines have no time column).
#ifndef KDK_SCRIPT_H
#define KDK_SCRIPT_H

#include "kavostate.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kdk {

enum class EventKind { State, Connected, Disconnected, Loop };

struct ScriptEvent {
    std::uint32_t timeMs = 0; // since the link connected (scripts only)
    EventKind kind = EventKind::State;
    unsigned int user = 0;    // connected / disconnected
    KavoState state;          // state
    int line = 0;             // source line, for messages
};

struct Script {
    std::vector<ScriptEvent> events; // in time order; a Loop event, if any, is last
};

// Parses a whole script. On failure returns false and sets *error to
// "line N: <fault>"; nothing partial is kept.
bool parseScript(std::string_view text, Script &out, std::string *error);

// The largest script file read: a long session at 125 Hz, while the
// parsed events stay within a few hundred MiB even for the shortest lines.
constexpr std::size_t kMaxScriptFileBytes = 16u << 20;

// Reads and parses a script file; errors name the file. Only regular files
// up to kMaxScriptFileBytes are read: a FIFO or device would block or never end.
bool loadScriptFile(const std::string &path, Script &out, std::string *error);

// Parses one event without a time column ("state blink=1 action=2").
// Loop lines are refused: they only make sense in a script.
bool parseEventLine(std::string_view line, ScriptEvent &out, std::string *error);

// True for a line that carries no event: only blanks, or a comment.
bool isBlankLine(std::string_view line);

// Writes an event without its time column, every key present, floats in the
// shortest text that reads back to the same bits.
std::string formatEventLine(const ScriptEvent &event);

// A script line: the time, then only the keys that differ from their
// defaults (to the bit: -0 is written), for scripts people read and edit.
std::string formatScriptLine(const ScriptEvent &event);

// Text for a message: in quotes, control characters as \xNN, cut after 64
// characters.
std::string quotedForMessage(std::string_view text);

// The built-in demo: loops forever, touches every detection at a lively pace.
const std::string &demoScriptText();

} // namespace kdk

#endif
