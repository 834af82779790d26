// `brcam serve`: the live view as a brcam command.
#pragma once

#include "tools/brcam/CommandLine.h"

namespace liveview {

void AddServeCommand(brcam::CommandLine& commandLine);

}  // namespace liveview
