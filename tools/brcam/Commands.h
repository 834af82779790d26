// The brcam commands: each returns the process exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/brcam/Session.h"

namespace brcam {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitFramesLost = 3;
constexpr int kExitInterrupted = 130;  // the shell's status for a program ended by Ctrl-C
constexpr int kExitTerminated = 143;  // ... and for one ended by SIGTERM

struct Shortcuts {
    std::optional<double> exposureMs;
    std::optional<int> binning;
    std::optional<std::string> roi;  // X,Y,W,H
};

struct SnapOptions {
    std::string output;
    std::string compression;  // OME-Zarr: "zstd" or "none"; empty for the default
    Shortcuts shortcuts;
};

struct LiveOptions {
    int count = 0;
    double seconds = 0.0;
    std::string output;
    bool endOnOverflow = false;
    double stallSeconds = 10.0;
    std::string compression;  // OME-Zarr: "zstd" or "none"; empty for the default
    Shortcuts shortcuts;
};

int Info(Session& session);
int Props(Session& session);
int Get(Session& session, const std::vector<std::string>& names);
int Snap(Session& session, const SnapOptions& options);
int Live(Session& session, const LiveOptions& options);

}  // namespace brcam
