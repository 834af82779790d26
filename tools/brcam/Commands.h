// The commands of brcam, one source file each. Each Add function registers one command with its
// options.
#pragma once

#include "tools/brcam/CommandLine.h"

namespace brcam {

void AddInfoCommand(CommandLine& commandLine);
void AddPropsCommand(CommandLine& commandLine);
void AddGetCommand(CommandLine& commandLine);
void AddSnapCommand(CommandLine& commandLine);
void AddLiveCommand(CommandLine& commandLine);
void AddTimelapseCommand(CommandLine& commandLine);
void AddSettingsCommand(CommandLine& commandLine);
void AddCheckCommand(CommandLine& commandLine);
// Built with BRCAM_WITH_LIVEVIEW only (ServeCommand.cpp, on the live view library).
void AddServeCommand(CommandLine& commandLine);

}  // namespace brcam
