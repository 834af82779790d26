// `brcam serve`: the live view (tools/liveview) as a brcam command.
#include <memory>

#include "tools/brcam/Commands.h"
#include "tools/brcam/Interrupt.h"
#include "tools/liveview/LiveServer.h"

namespace brcam {

// Registers the serve command and binds its options to one ServeOptions. The parser writes the
// port, address and folder into that object while reading the command line, and the callback reads
// it when the command runs. The shared pointer held by the callback keeps the object alive after
// this function returns. The interrupt guard lives for the whole of Serve, which is given a
// function that reports whether an interrupt has been requested.
void AddServeCommand(CommandLine& commandLine) {
    auto options = std::make_shared<liveview::ServeOptions>();
    CLI::App* serve = commandLine.Add(
        "serve", "Live view in the browser: watch the camera and adjust it",
        [options](Context& context) {
            // Ctrl-C and SIGTERM end serving with status 0.
            const InterruptGuard interrupts;
            return liveview::Serve(context.session.Open(), context.session.Host(), *options,
                                   [] { return InterruptGuard::Requested() != 0; });
        });
    serve->add_option("--port", options->port, "TCP port (0: any free port)")
        ->capture_default_str()
        ->check(WholeNumber(0, 65535));
    serve
        ->add_option("--listen", options->listenAddress,
                     "Address to listen on (0.0.0.0: every network of this machine)")
        ->capture_default_str();
    serve->add_option("--output-dir", options->outputDir, "Folder for recordings")
        ->capture_default_str();
    serve->footer(
        "Prints \"serving http://ADDR:PORT/?token=TOKEN\" first and serves until Ctrl-C or "
        "SIGTERM, which end it with status 0. Every change needs the token.");
}

}  // namespace brcam
