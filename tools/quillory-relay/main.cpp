// quillory-relay: passes the OSC stream that Quillory sends to 127.0.0.1:7400
// on to other hosts, other ports and several receivers at once.
#include "commandline.h"
#include "linewriter.h"
#include "recordingfile.h"
#include "relay.h"
#include "platform.h" // UTF-8 arguments and messages

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // Every line for stderr goes through it, so that none can block; it
    // writes what is waiting when main returns, for a short while at most.
    relay::LineWriter err;
    const std::vector<std::string> args = kdk::sys::commandLineArguments(argc, argv);
    std::vector<const char *> values;
    for (const std::string &arg : args)
        values.push_back(arg.c_str());
    relay::Options options;
    std::string error;
    if (!relay::parseCommandLine(static_cast<int>(values.size()), values.data(), options, &error)) {
        err.post("quillory-relay: " + error);
        err.post("Try 'quillory-relay --help' for more information.");
        return 2;
    }
    if (options.action == relay::Options::Action::Help) {
        std::fputs(relay::kUsage, stdout);
        return 0;
    }
    if (options.action == relay::Options::Action::Version) {
        std::printf("quillory-relay %s\n", QUILLORY_RELAY_VERSION);
        return 0;
    }

    const kdk::sys::Socket stop = kdk::sys::stopRequestSocket(&error);
    if (stop == kdk::sys::kNoSocket) {
        err.post("quillory-relay: " + error);
        return 1;
    }
    relay::Relay relay(options, err);
    const int status = relay.open(stop, &error);
    if (status == relay::Relay::kStopped)
        return 0; // stopped by the user, as at any later point
    if (status) {
        err.post("quillory-relay: " + error);
        return status;
    }
    if (options.replay.empty()) {
        std::printf("quillory-relay: listening on %s\n", relay.listenAddress().c_str());
    } else {
        const relay::Recording &r = relay.replaying();
        kdk::sys::printText(stdout, "quillory-relay: replaying %s, %zu datagrams over %s s\n", options.replay.c_str(),
                            r.datagrams.size(), recording::formatSeconds(r.datagrams.back().micros).c_str());
    }
    std::fflush(stdout);
    relay.run(stop);
    return relay.recordingFailed() ? 2 : 0;
}
