// kdk-sim: an engine host for the network engine, playing an engine script
// (or the built-in demo) to every client that connects.
#include "fromrecording.h"
#include "playback.h"
#include "script.h"
#include "simserver.h"
#include "platform.h" // UTF-8 arguments and messages

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Printed whole by --help on stdout; the exit statuses it lists are the ones main returns.
const char kUsage[] =
    "Usage: kdk-sim [--host ADDR] [--port N] [--script FILE | --replay FILE] [--verbose]\n"
    "       kdk-sim --convert FILE\n"
    "Serves headset engine events to Quillory (and any kdk network client).\n"
    "\n"
    "  --host ADDR    address to listen on (default 127.0.0.1)\n"
    "  --port N       port to listen on, 0 for any free port (default 3008)\n"
    "  --script FILE  engine script to play to each client from its connect\n"
    "                 time (default: the built-in demo)\n"
    "  --replay FILE  play a recording of Quillory's stream (quillory-relay\n"
    "                 --record) as engine states, at the recorded pace, so\n"
    "                 that Quillory shows and sends the session again\n"
    "  --convert FILE print that recording as an engine script and exit\n"
    "  -v, --verbose  report clients linking and leaving on stderr\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Prints \"kdk-sim: listening on ADDR:PORT\" once listening; stops on\n"
    "Ctrl-C or SIGTERM. Exit status: 0 stopped cleanly, 1 cannot load the\n"
    "script or listen, 2 bad command line or a recording that cannot be read\n"
    "or played (the message names its line).\n";

// Returns 2, the bad-command-line status, so callers can write return usageError(...).
int usageError(const std::string &message)
{
    kdk::sys::printText(stderr, "kdk-sim: %s\nTry 'kdk-sim --help' for more information.\n", message.c_str());
    return 2;
}

// Decimal digits only, covering the whole text: '8080' passes, while '8080x', '-1' and '70000'
// fail; 0 passes and lets the system choose a port.
bool parsePort(std::string_view text, unsigned short &port)
{
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments arrive as UTF-8 strings; args[0] is the program itself and is skipped by the loop.
    const std::vector<std::string> args = kdk::sys::commandLineArguments(argc, argv);
    std::string host = "127.0.0.1";
    unsigned short port = 3008;
    std::string scriptPath;
    std::string recordingPath;
    bool convert = false;
    bool verbose = false;

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool hasInlineValue = false;
        // Only long options split at '=': '--port=0' gives the value '0', while '-v=1' stays whole
        // and is refused as unknown.
        if (arg.substr(0, 2) == "--") {
            const std::size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // An inline value wins; otherwise the next argument is consumed whatever it looks like, so
        // '--host --port' takes '--port' as the host.
        auto takeValue = [&](std::string_view &out) {
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        // A flag given with '=value' is refused before it acts, so '--help=x' is an error rather
        // than help.
        const bool flag = arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version" ||
                          arg == "-v" || arg == "--verbose";
        if (flag && hasInlineValue)
            return usageError("option " + std::string(arg) + " takes no value");
        // Help and version exit at once, so later arguments are never read; errors in earlier
        // arguments have already returned.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("kdk-sim %s\n", KDK_SIM_VERSION);
            return 0;
        }
        if (arg == "-v" || arg == "--verbose") {
            verbose = true;
        } else if (arg == "--host" || arg == "--port" || arg == "--script" || arg == "--replay" ||
                   arg == "--convert") {
            std::string_view v;
            if (!takeValue(v))
                return usageError("option " + std::string(arg) + " needs a value");
            if (arg == "--host") {
                if (v.empty())
                    return usageError("empty --host");
                host = std::string(v);
            } else if (arg == "--port") {
                if (!parsePort(v, port))
                    return usageError("--port wants a number from 0 to 65535, got '" + std::string(v) + "'");
            } else if (arg == "--script") {
                if (v.empty())
                    return usageError("empty --script");
                scriptPath = std::string(v);
            } else {
                // This branch is --replay or --convert; the two share recordingPath, and convert
                // records which one was given.
                if (v.empty())
                    return usageError("empty " + std::string(arg));
                // Giving either option twice, or both, is refused rather than keeping the last.
                if (!recordingPath.empty())
                    return usageError("give one recording, with --replay or --convert");
                recordingPath = std::string(v);
                convert = arg == "--convert";
            }
        } else {
            return usageError("unknown argument '" + std::string(arg) + "'");
        }
    }

    // Checked after the loop so that the order of the options does not matter.
    if (!recordingPath.empty() && !scriptPath.empty())
        return usageError("--script and --" + std::string(convert ? "convert" : "replay") +
                          " both name what to play; give one");

    // The script is checked before anything listens, so a client never
    // reaches a host that cannot play.
    std::string error;
    Playback playback;
    // A recording that cannot be read exits with 2, while a script that cannot load exits with 1,
    // as the usage text lists.
    if (!recordingPath.empty()) {
        std::vector<RecordedState> states;
        if (!statesFromRecording(recordingPath, states, &error)) {
            kdk::sys::printText(stderr, "kdk-sim: %s\n", error.c_str());
            return 2;
        }
        // --convert prints and exits without creating the stop socket or listening; a failed write
        // to stdout makes the status 1.
        if (convert) {
            const std::string text = scriptOf(states, recordingPath);
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        playback = playbackOf(states);
    } else {
        kdk::Script script;
        // Without --script, the built-in demo text goes through the same parser as a file.
        const bool loaded = scriptPath.empty() ? kdk::parseScript(kdk::demoScriptText(), script, &error)
                                               : kdk::loadScriptFile(scriptPath, script, &error);
        if (!loaded) {
            kdk::sys::printText(stderr, "kdk-sim: %s\n", error.c_str());
            return 1;
        }
        playback = Playback::fromScript(script);
    }

    // Created before listening, so a failure here exits with 1 while nothing is bound yet.
    const kdk::sys::Socket stop = kdk::sys::stopRequestSocket(&error);
    if (stop == kdk::sys::kNoSocket) {
        kdk::sys::printText(stderr, "kdk-sim: %s\n", error.c_str());
        return 1;
    }

    // The server keeps its own Playback, and every session reads it by reference.
    SimServer server(std::move(playback), verbose);
    if (!server.listen(host, port, &error)) {
        kdk::sys::printText(stderr, "kdk-sim: %s\n", error.c_str());
        return 1;
    }
    // Flushed at once so that a process reading stdout through a pipe sees the line while the
    // server runs.
    std::printf("kdk-sim: listening on %s\n", server.address().c_str());
    std::fflush(stdout);

    // The stop socket stays readable once written, which is what stops every session.
    server.run(stop);
    // run returns only once the stop socket is readable and every session has been joined.
    return 0;
}
