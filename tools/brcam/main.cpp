// brcam: shows a camera module working — its catalogue, properties, a snap and a live run.
#include "tools/brcam/CommandLine.h"
#include "tools/brcam/Commands.h"

int main(int argc, char** argv) {
    brcam::CommandLine commandLine;
    // The commands, in the order the help lists them.
    brcam::AddInfoCommand(commandLine);
    brcam::AddPropsCommand(commandLine);
    brcam::AddGetCommand(commandLine);
    brcam::AddSnapCommand(commandLine);
    brcam::AddLiveCommand(commandLine);
    return commandLine.Run(argc, argv);
}
