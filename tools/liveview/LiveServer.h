// The live view: an HTTP server with the page and its API over one camera of the stand-in host.
#pragma once

#include <functional>
#include <string>

#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/StandinHost.h"

namespace liveview {

struct ServeOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 8765;  // 0: any free port, shown in the printed address
    std::string outputDir = "out";
    bool startLive = true;  // live runs from the start, so the page shows the camera at once
};

// Serves until `stopRequested` answers true (polled), then stops the live run, completes a running
// recording and returns the exit status. The first line on standard output is "serving
// http://ADDR:PORT/?token=TOKEN". Main thread.
int Serve(standin::HostedCamera& camera, standin::StandinHost& host, const ServeOptions& options,
          std::function<bool()> stopRequested = nullptr);

}  // namespace liveview
