// Parsing brcam's command line and running the command it names.
#include "tools/brcam/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/brcam/Platform.h"
#include "tools/brcam/Text.h"
#include "tools/standin_host/Module.h"

#ifndef BRCAM_VERSION
// Used when the build does not define the version.
#define BRCAM_VERSION "unknown"
#endif

namespace brcam {

namespace {

// Shown as the footer of the help. The numbers are written out by hand, so they must be kept in
// step with the kExit constants the commands return.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    the camera, the module or a file failed\n"
    "  2    the command line is wrong: an unknown command or option, a missing or bad value\n"
    "  3    a live run lost frames\n"
    "  130  interrupted by Ctrl-C\n"
    "  143  terminated by SIGTERM, or a hang-up (SIGHUP)";

// Set by PrintJson and read by CommandLine::Finish, which adds a document of its own only when
// none was printed. It belongs to the process and is not reset between runs.
bool jsonPrinted = false;

// Whether --json was asked for, also when the command line failed to parse before CLI11 saw it.
bool JsonAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // What follows "--" is not an option, so "brcam snap -- --json" does not ask for JSON.
        if (argument == "--") break;
        if (argument == "--json") return true;
    }
    return false;
}

}  // namespace

// Standard output for std::cout: the text goes through stdio, and the system's reason for the
// first write that failed is kept, since a failure shows only at a flush, long after the text
// was written. Main thread; the live view's server thread writes no results.
class CheckedOutput : public std::streambuf {
public:
    // Everything written so far reaches standard output; "" or why not.
    std::string Flush() {
        // The return value can be ignored because sync records its own failure. The ferror test
        // then catches a failed write to stdout that did not pass through this buffer.
        sync();
        if (failure.empty() && std::ferror(stdout)) failure = "a write failed";
        return failure;
    }

protected:
    // The class sets up no buffer of its own, so single characters arrive here and are passed on
    // to xsputn. An eof argument carries no character and must be answered with something other
    // than eof, which would mean failure.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        // Cleared first, so that Failed cannot report a reason left over from an earlier,
        // unrelated call.
        errno = 0;
        const std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(count), stdout);
        if (written < static_cast<std::size_t>(count)) Failed();
        return static_cast<std::streamsize>(written);
    }

    int sync() override {
        errno = 0;
        if (std::fflush(stdout) == 0) return 0;
        Failed();
        return -1;
    }

private:
    void Failed() {
        // Only the first reason is kept, as later failures may just follow from it. errno is read
        // at once, before another call can change it.
        if (failure.empty()) failure = errno != 0 ? std::strerror(errno) : "a write failed";
    }

    std::string failure;
};

// The range excludes `low` and includes `high`. With 0 and 1e7, "0" and "inf" are refused and
// "10000000" passes; "5ms" is refused because strtod stops at the "m".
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

// Both ends are included, unlike FiniteNumber's lower one. "2.5" is refused because strtoll stops
// at the point.
CLI::Validator WholeNumber(long long low, long long high) {
    const std::string wanted =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [wanted, low, high](std::string& text) -> std::string {
            char* end = nullptr;
            // strtoll returns the nearest limit on overflow and says so only through errno.
            // Without the reset, an old ERANGE would refuse a good number.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // The test for empty text is needed because strtoll turns "" into 0 with `end` on the
            // terminator, which a range containing 0 would accept.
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
    // No command at all is allowed here, so that --version can stand alone; Dispatch reports a
    // missing command itself.
    app.require_subcommand(0, 1);
    // Lets brcam's own options follow the command, as in "brcam snap --json". Subcommands inherit
    // this when they are created, so it has to be set before Add is called.
    app.fallthrough();
    app.footer(kExitStatusHelp);

    app.add_flag("--version", version, "Print brcam's version and the module's versions");
    app.add_flag("--json", output.json, "Print the result as one JSON document on standard output");
    CLI::Option* quietFlag =
        app.add_flag("-q,--quiet", quiet, "Hide the module's log lines and the progress bar");
    CLI::Option* verboseFlag =
        app.add_flag("-v,--verbose", verbose, "Also show the module's debug-only log lines");
    // The exclusion works in both directions, so Dispatch never sees both flags set.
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
    app.add_option("--settings", session.settingsFile,
                   "Apply a settings file (brcam settings save) or the settings of a recording "
                   "(.ome.tif, .ome.zarr, .png) before the command; --set applies after it")
        ->type_name("FILE");
    // Each --set takes one value only. Otherwise, in "--set A=1 snap", the command's name could be
    // taken as a second setting.
    app.add_option("--set", session.settings,
                   "Set a property before the command runs; repeatable, applied in order")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Only the name must not be empty: "Gain=" passes and "=5" is refused.
                const std::size_t equals = text.find('=');
                return equals == std::string::npos || equals == 0
                           ? "needs NAME=VALUE, not \"" + text + "\""
                           : "";
            },
            "", "Setting"));
}

// The returned command belongs to `app`; `commands` keeps a plain pointer to it beside the
// function. Nothing runs here: Dispatch picks the entry whose command was parsed. Callers use the
// pointer to add the command's own options before Run.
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
    // Kept as well as printed, since Finish puts it in the "error" field of the JSON document.
    failure = message;
    std::cerr << "brcam: " << message << "\nRun 'brcam --help' for the commands and options.\n";
    return kExitUsage;
}

int CommandLine::Help(const CLI::Error& help) {
    // CLI11 signals --help by throwing, and its exit prints the text and returns the status. With
    // --json the text is caught in a stream instead, so that standard output holds nothing but the
    // document.
    if (!output.json) return app.exit(help);  // the help on standard output, status 0
    std::ostringstream text;
    std::ostringstream errors;
    const int status = app.exit(help, text, errors);
    PrintJson({{"help", text.str()}, {"exitStatus", status}});
    return status;
}

int CommandLine::UnknownCommand(const std::string& name) {
    // An empty result means no name was close enough, and the message then goes without a
    // suggestion.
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
        // get_subcommands returns the commands that were parsed, not all those defined, so options
        // of other commands are not suggested.
        std::vector<const CLI::App*> scopes = {&app};
        for (const CLI::App* command : app.get_subcommands()) scopes.push_back(command);
        for (const CLI::App* scope : scopes) {
            for (const CLI::Option* option : scope->get_options()) {
                for (const std::string& name : option->get_lnames()) names.push_back(name);
            }
        }
        // Cuts the dashes and any value: in "--rio=1,2,3,4" the "=" is at 5, so 3 characters,
        // "rio", are kept. Without a "=", npos - 2 is still a huge length and substr stops at the
        // end of the text.
        const std::string wanted = argument.substr(2, argument.find('=') - 2);
        const std::string closest = ClosestName(wanted, names);
        if (!closest.empty()) suggestion = "; did you mean \"--" + closest + "\"?";
    }
    return Usage("unexpected argument \"" + argument + "\"" + suggestion);
}

int CommandLine::Run(int argc, char** argv) {
    CheckedOutput checked;
    // Swapped before anything is printed, so that every result written to std::cout is checked.
    // `checked` is local, so the old buffer has to be back before this function returns.
    std::streambuf* const previous = std::cout.rdbuf(&checked);
    // Set ahead of parsing, so that a command line that fails to parse is still answered in JSON.
    output.json = JsonAsked(argc, argv);
    const int status = Finish(Dispatch(argc, argv), checked);
    std::cout.rdbuf(previous);
    return status;
}

int CommandLine::Finish(int status, CheckedOutput& results) {
    // Covers the paths that print no document, such as a usage error, which gives its message and
    // exitStatus 2. The error is null when no message was kept.
    if (output.json && !JsonPrinted()) {
        PrintJson({{"error", failure.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(failure)},
                   {"exitStatus", status}});
    }
    // Comes after the last document, so that its loss is noticed too.
    const std::string reason = results.Flush();
    if (reason.empty()) return status;
    std::cerr << "brcam: cannot write the results to standard output: " << reason << '\n';
    // Lost results turn a success or a run with lost frames into 1. Other statuses, such as 2 or
    // 130, already tell of a failure and stay.
    return status == kExitOk || status == kExitFramesLost ? kExitError : status;
}

int CommandLine::Dispatch(int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return Help(e);  // --help: status 0
    } catch (const CLI::ExtrasError&) {
        // Words brcam does not know; before any command, the first of them was meant as one.
        const std::vector<std::string> extras = app.remaining();
        // "brcam snpa" is taken for a misspelt command. "brcam --foo snpa" begins with an option,
        // so it is reported as an unexpected argument instead.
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
        // At most one command can be parsed, given the limit set in the constructor. The pointer
        // into `commands` stays good because nothing is added from here on.
        if (command.app->parsed()) run = &command.run;
    }
    if (!run && !version) {
        return Usage("no command given. The commands are: " + Join(CommandNames()) + ".");
    }
    output.verbosity =
        quiet ? Verbosity::Quiet : (verbose ? Verbosity::Verbose : Verbosity::Normal);
    Console console(output.verbosity, StandardErrorIsTerminal());
    // --version wins over a command given with it, which then does not run.
    if (version) return PrintVersion(console);
    return RunCommand(*run, console);
}

int CommandLine::RunCommand(const CommandFunction& run, Console& console) {
    try {
        // Made inside the try block, so that a failure to set it up also becomes an exit status.
        // When something throws, the session is destroyed before the handlers below run. The sinks
        // hold `console` by reference, which is fine since Dispatch's console outlives the
        // session.
        brcam::Session running(session);
        running.Host().SetLogSink([&console](const std::string& line) { console.Log(line); });
        running.Host().ShowDebugLines(output.verbosity == Verbosity::Verbose);
        running.SetNoticeSink([&console](const std::string& note) { console.Error(note); });
        Context context{running, output, console};
        return run(context);
    } catch (const UsageError& e) {
        console.EndProgress();
        console.Error(e.what());
        failure = e.what();
        return kExitUsage;
    } catch (const std::exception& e) {
        console.EndProgress();
        console.Error(e.what());
        failure = e.what();
        return kExitError;
    }
}

int CommandLine::PrintVersion(Console& console) {
    // "module" stays null when the module cannot be loaded, so the key is there either way.
    nlohmann::ordered_json document = {{"brcam", BRCAM_VERSION},
                                       {"hostInterfaceVersion", kDeviceInterfaceVersion},
                                       {"module", nullptr}};
    // Printed before the module is touched, so brcam's own version appears even when loading
    // fails.
    if (!output.json) {
        std::cout << "brcam " << BRCAM_VERSION
                  << "\nhost interface version: " << kDeviceInterfaceVersion << '\n';
    }
    int status = kExitOk;
    // This path does not go through RunCommand, so it has to turn exceptions into a status itself.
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
        failure = e.what();
        status = kExitError;
        // Finish adds nothing once a document is printed, so the error and status have to go into
        // this one.
        document["error"] = failure;
        document["exitStatus"] = status;
    }
    if (output.json) PrintJson(document);
    return status;
}

void PrintJson(const nlohmann::ordered_json& document) {
    // Bytes that are not valid UTF-8, as a device's text may contain, are replaced; by default
    // dump would throw on them and the whole document would be lost.
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
    jsonPrinted = true;
}

bool JsonPrinted() { return jsonPrinted; }

}  // namespace brcam
