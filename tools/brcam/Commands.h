// The camera commands of brcam. Each Add function registers one command with its options.
#pragma once

#include "tools/brcam/CommandLine.h"

namespace brcam {

void AddInfoCommand(CommandLine& commandLine);
void AddPropsCommand(CommandLine& commandLine);
void AddGetCommand(CommandLine& commandLine);
void AddSnapCommand(CommandLine& commandLine);
void AddLiveCommand(CommandLine& commandLine);

}  // namespace brcam
