// brcam: shows a camera module working — its catalogue, properties, a snap and a live run.
#include <csignal>
#include <cstdio>

#include "tools/brcam/CommandLine.h"
#include "tools/brcam/Commands.h"
#include "tools/brcam/Platform.h"

int main(int argc, char** argv) {
    // First of all: a launcher may have closed standard input, output or error.
    if (!brcam::KeepStandardDescriptorsOpen()) {
        std::fputs("brcam: cannot open the null device for a closed standard stream\n", stderr);
        return brcam::kExitError;
    }
#ifdef SIGPIPE
    // A pipe whose reader has gone (standard error piped into a program that ended) fails the
    // write instead of ending the process: log lines are then lost as with standard error
    // closed, and the file is still completed; results that cannot be written fail the command.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Past a file size limit a write fails with its reason instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    brcam::CommandLine commandLine;
    // The commands, in the order the help lists them.
    brcam::AddInfoCommand(commandLine);
    brcam::AddPropsCommand(commandLine);
    brcam::AddGetCommand(commandLine);
    brcam::AddSnapCommand(commandLine);
    brcam::AddLiveCommand(commandLine);
    brcam::AddTimelapseCommand(commandLine);
    brcam::AddSettingsCommand(commandLine);
    brcam::AddCheckCommand(commandLine);
#ifdef BRCAM_WITH_LIVEVIEW
    brcam::AddServeCommand(commandLine);
#endif
    return commandLine.Run(argc, argv);
}
