// Parsing brcam's command line and running the command it names.
#include "tools/brcam/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/brcam/Platform.h"
#include "tools/brcam/Text.h"
#include "tools/standin_host/Module.h"

#ifndef BRCAM_VERSION
#define BRCAM_VERSION "unknown"
#endif

namespace brcam {

namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the camera, the module or a file failed\n"
    "  2    the command line is wrong: an unknown command or option, a missing or bad value\n"
    "  3    a live run lost frames\n"
    "  130  interrupted by Ctrl-C\n"
    "  143  terminated by SIGTERM";

}  // namespace

CLI::Validator FiniteNumber(double low, double high, const std::string& unit) {
    const std::string wanted =
        "a number of " + unit + " above " + Number(low) + " and at most " + Number(high);
    return CLI::Validator(
        [wanted, low, high](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= low ||
                value > high) {
                return "needs " + wanted + ", not \"" + text + "\"";
            }
            return "";
        },
        "", "FiniteNumber");
}

CLI::Validator WholeNumber(long long low, long long high) {
    const std::string wanted =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [wanted, low, high](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || value < low || value > high) {
                return "needs " + wanted + ", not \"" + text + "\"";
            }
            return "";
        },
        "", "WholeNumber");
}

CLI::Validator OneLine() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (text.find_first_of("\r\n") != std::string::npos) {
                return "must be one line: line feeds would break the image tags that carry it";
            }
            return "";
        },
        "", "OneLine");
}

CommandLine::CommandLine()
    : app("brcam - drive a camera device module through the stand-in host", "brcam") {
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.footer(kExitStatusHelp);

    app.add_flag("--version", version, "Print brcam's version and the module's versions");
    app.add_flag("--json", output.json, "Print the result as one JSON document on standard output");
    CLI::Option* quietFlag =
        app.add_flag("-q,--quiet", quiet, "Hide the module's log lines and the progress bar");
    CLI::Option* verboseFlag =
        app.add_flag("-v,--verbose", verbose, "Also show the module's debug-only log lines");
    quietFlag->excludes(verboseFlag);

    app.add_option("--module", session.modulePath,
                   "Module file to load (default: the module beside brcam)");
    app.add_option("--model", session.model, "Simulated camera model (sets BRCAMD_MODEL)")
        ->check(CLI::IsMember({"mono", "color", "color-roi"}));
    app.add_option("--device", session.deviceName,
                   "Catalogue name of the device (default: the first camera)");
    app.add_option("--label", session.label, "Label the host gives the device (one line)")
        ->capture_default_str()
        ->check(OneLine());
    app.add_option("--set", session.settings,
                   "Set a property before the command runs; repeatable, applied in order")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                const std::size_t equals = text.find('=');
                return equals == std::string::npos || equals == 0
                           ? "needs NAME=VALUE, not \"" + text + "\""
                           : "";
            },
            "", "Setting"));
}

CLI::App* CommandLine::Add(const std::string& name, const std::string& description,
                           CommandFunction run) {
    CLI::App* command = app.add_subcommand(name, description);
    commands.push_back({command, std::move(run)});
    return command;
}

std::vector<std::string> CommandLine::CommandNames() const {
    std::vector<std::string> names;
    for (const Command& command : commands) names.push_back(command.app->get_name());
    return names;
}

int CommandLine::Usage(const std::string& message) {
    std::cerr << "brcam: " << message << "\nRun 'brcam --help' for the commands and options.\n";
    return kExitUsage;
}

int CommandLine::UnknownCommand(const std::string& name) {
    const std::string closest = ClosestName(name, CommandNames());
    return Usage("unknown command \"" + name + "\"" +
                 (closest.empty() ? "." : "; did you mean \"" + closest + "\"?") +
                 " The commands are: " + Join(CommandNames()) + ".");
}

int CommandLine::UnexpectedArgument(const std::string& argument) {
    std::string suggestion;
    if (argument.rfind("--", 0) == 0) {
        // The long options of the command given and of brcam itself.
        std::vector<std::string> names;
        std::vector<const CLI::App*> scopes = {&app};
        for (const CLI::App* command : app.get_subcommands()) scopes.push_back(command);
        for (const CLI::App* scope : scopes) {
            for (const CLI::Option* option : scope->get_options()) {
                for (const std::string& name : option->get_lnames()) names.push_back(name);
            }
        }
        const std::string wanted = argument.substr(2, argument.find('=') - 2);
        const std::string closest = ClosestName(wanted, names);
        if (!closest.empty()) suggestion = "; did you mean \"--" + closest + "\"?";
    }
    return Usage("unexpected argument \"" + argument + "\"" + suggestion);
}

int CommandLine::Run(int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help: the help on standard output, status 0
    } catch (const CLI::ExtrasError&) {
        // Words brcam does not know; before any command, the first of them was meant as one.
        const std::vector<std::string> extras = app.remaining();
        if (app.get_subcommands().empty() && !extras.empty() && !extras[0].empty() &&
            extras[0][0] != '-') {
            return UnknownCommand(extras[0]);
        }
        return UnexpectedArgument(extras.empty() ? "" : extras[0]);
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }

    const CommandFunction* run = nullptr;
    for (const Command& command : commands) {
        if (command.app->parsed()) run = &command.run;
    }
    if (!run && !version) {
        return Usage("no command given. The commands are: " + Join(CommandNames()) + ".");
    }
    output.verbosity =
        quiet ? Verbosity::Quiet : (verbose ? Verbosity::Verbose : Verbosity::Normal);
    Console console(output.verbosity, StandardErrorIsTerminal());
    if (version) return PrintVersion(console);
    return RunCommand(*run, console);
}

int CommandLine::RunCommand(const CommandFunction& run, Console& console) {
    try {
        brcam::Session running(session);
        running.Host().SetLogSink([&console](const std::string& line) { console.Log(line); });
        running.Host().ShowDebugLines(output.verbosity == Verbosity::Verbose);
        Context context{running, output, console};
        return run(context);
    } catch (const std::exception& e) {
        console.EndProgress();
        console.Error(e.what());
        return kExitError;
    }
}

int CommandLine::PrintVersion(Console& console) {
    nlohmann::ordered_json document = {{"brcam", BRCAM_VERSION},
                                       {"hostInterfaceVersion", kDeviceInterfaceVersion},
                                       {"module", nullptr}};
    if (!output.json) {
        std::cout << "brcam " << BRCAM_VERSION
                  << "\nhost interface version: " << kDeviceInterfaceVersion << '\n';
    }
    int status = kExitOk;
    try {
        brcam::Session running(session);
        standin::Module& module = running.Module();
        document["module"] = {{"path", module.Path()},
                              {"version", module.ModuleVersion()},
                              {"interfaceVersion", module.InterfaceVersion()}};
        if (!output.json) {
            std::cout << "module: " << module.Path()
                      << "\nmodule version: " << module.ModuleVersion()
                      << "\nmodule interface version: " << module.InterfaceVersion() << '\n';
        }
    } catch (const std::exception& e) {
        console.Error(e.what());
        status = kExitError;
    }
    if (output.json) PrintJson(document);
    return status;
}

void PrintJson(const nlohmann::ordered_json& document) {
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
}

}  // namespace brcam
