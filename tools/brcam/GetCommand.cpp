// `brcam get`: property values as NAME=VALUE lines or JSON.
#include "tools/brcam/Commands.h"

#include <iostream>
#include <memory>

#include "tools/standin_host/HostError.h"
#include "tools/standin_host/PropertyJson.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;
using standin::HostError;

// Prints each value that could be read: "NAME=VALUE" lines, or one JSON object of them (a
// number for an Integer or Float property, else the text), with "errors" naming each name that
// failed and why. A name that fails is reported on standard error and makes the status 1.
int Get(Context& context, const std::vector<std::string>& names) {
    HostedCamera& camera = context.session.Open();
    int status = kExitOk;
    ordered_json values = ordered_json::object();
    ordered_json errors = ordered_json::object();
    for (const std::string& name : names) {
        try {
            const std::string value = ReadProperty(camera, name);
            if (context.output.json) {
                values[name] = standin::ValueJson<ordered_json>(camera.TypeOf(name), value);
            } else {
                std::cout << name << '=' << value << '\n';
            }
        } catch (const HostError& e) {
            std::cout.flush();
            context.console.Error(e.what());
            errors[name] = e.what();
            status = kExitError;
        }
    }
    if (!errors.empty()) values["errors"] = errors;
    if (context.output.json) PrintJson(values);
    return status;
}

}  // namespace

void AddGetCommand(CommandLine& commandLine) {
    auto names = std::make_shared<std::vector<std::string>>();
    CLI::App* get = commandLine.Add("get", "Print property values as NAME=VALUE",
                                    [names](Context& context) { return Get(context, *names); });
    get->add_option("NAME", *names, "Property names")->required();
}

}  // namespace brcam
