// brcam's command line: the options every command shares, the commands themselves and the
// rules that turn a parsed command line into an exit status.
//
// A command is registered with Add: it gets a CLI11 subcommand for its own options and a
// function that runs once the whole line is parsed. Adding a command is
//
//     CLI::App* sub = commandLine.Add("name", "What it does", [&options](Context& context) {
//         return DoIt(context, options);
//     });
//     sub->add_option(...);
//
// in a function that main() calls.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/brcam/Console.h"
#include "tools/brcam/Session.h"

namespace brcam {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;  // the camera, the module or a file let the command down
constexpr int kExitUsage = 2;  // the command line itself is wrong
constexpr int kExitFramesLost = 3;
constexpr int kExitInterrupted = 130;  // the shell's status for a program ended by Ctrl-C
constexpr int kExitTerminated = 143;   // ... and for one ended by SIGTERM

// A command line that is wrong in a way seen only once the command runs: options that do not
// go together, an -o name the camera's images do not fit. Ends the command with kExitUsage.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// How a command reports: tables and lines, or one JSON document on standard output.
struct OutputOptions {
    bool json = false;
    Verbosity verbosity = Verbosity::Normal;
};

// What a running command works with.
struct Context {
    Session& session;
    const OutputOptions& output;
    Console& console;
};

using CommandFunction = std::function<int(Context& context)>;

class CheckedOutput;

class CommandLine {
public:
    CommandLine();

    // Registers a command; `run` is called when it is the one given on the command line.
    CLI::App* Add(const std::string& name, const std::string& description, CommandFunction run);
    // The session every command opens, for commands whose options shape it.
    SessionOptions& Session() { return session; }

    // Parses, runs the command given and returns the exit status. Usage errors name what was
    // wrong and give kExitUsage. With --json exactly one JSON document reaches standard output,
    // an error document when the command printed none. Results that could not be written to
    // standard output give kExitError.
    int Run(int argc, char** argv);

private:
    int Dispatch(int argc, char** argv);
    // The JSON error document when none was printed, then the check of standard output.
    int Finish(int status, CheckedOutput& results);
    int Help(const CLI::Error& help);
    int Usage(const std::string& message);
    int UnknownCommand(const std::string& name);
    int UnexpectedArgument(const std::string& argument);
    int RunCommand(const CommandFunction& run, Console& console);
    int PrintVersion(Console& console);
    std::vector<std::string> CommandNames() const;

    CLI::App app;
    std::string failure;  // the message of the error that decided the exit status
    SessionOptions session;
    OutputOptions output;
    bool quiet = false;
    bool verbose = false;
    bool version = false;
    struct Command {
        CLI::App* app;
        CommandFunction run;
    };
    std::vector<Command> commands;
};

// Prints one JSON document on standard output. Main thread.
void PrintJson(const nlohmann::ordered_json& document);
// True once PrintJson has printed a document.
bool JsonPrinted();

// Option values as CLI11 validators: a finite number within (low, high], a whole number within
// [low, high], and one line of text.
CLI::Validator FiniteNumber(double low, double high, const std::string& unit);
CLI::Validator WholeNumber(long long low, long long high);
CLI::Validator OneLine();

}  // namespace brcam
