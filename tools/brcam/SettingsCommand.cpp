// `brcam settings`: the camera's settings saved to a file, and a settings file shown.
#include "tools/brcam/Commands.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/framefiles/SettingsFile.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;

// Open() has already applied --settings and --set, so the captured document includes their effect.
// Success is reported only once the file has been written, as a failure leaves by exception.
int Save(Context& context, const std::string& path) {
    standin::HostedCamera& camera = context.session.Open();
    const standin::SettingsDocument document = standin::CaptureSettings(camera);
    framefiles::WriteSettingsFile(path, document);
    // An empty string stands for a camera without a region here, and the JSON output turns it into
    // null.
    const std::string region = document.region ? standin::RegionText(*document.region) : "";
    if (context.output.json) {
        PrintJson({{"output", path},
                   {"product", document.product},
                   {"values", document.values.size()},
                   {"readOnly", document.readOnly.size()},
                   {"region", region.empty() ? ordered_json(nullptr) : ordered_json(region)}});
    } else {
        std::cout << "settings: wrote " << path << " (" << document.product << ", "
                  << document.values.size() << " values, region " << region << ")\n";
    }
    return kExitOk;
}

// The document a file holds, as brcam would apply it; no camera is opened.
int Show(Context& context, const std::string& path) {
    const standin::SettingsDocument document = framefiles::ReadSettingsFile(path);
    // The file is read into a document and written out again as JSON, so a recording and a
    // settings document print in the same form.
    const std::string text = standin::SettingsJson(document);
    if (context.output.json) {
        // Parsed back so that PrintJson can take it; ordered_json keeps the keys in the order of
        // the text.
        PrintJson(ordered_json::parse(text));
    } else {
        std::cout << text;
    }
    return kExitOk;
}

}  // namespace

void AddSettingsCommand(CommandLine& commandLine) {
    // The parser fills these strings after this function has returned, so they live in shared
    // pointers that the command's lambda holds.
    auto save = std::make_shared<std::string>();
    auto show = std::make_shared<std::string>();
    CLI::App* settings =
        commandLine.Add("settings", "Save the camera's settings to a file, or show a settings file",
                        [save, show](Context& context) {
                            // FILE is required and at most one subcommand is accepted, so a filled
                            // save path tells that "save" was chosen.
                            return !save->empty() ? Save(context, *save) : Show(context, *show);
                        });
    // Zero subcommands pass this check, which leaves it to the callback below to refuse them with
    // a message that names both forms.
    settings->require_subcommand(0, 1);
    CLI::App* saveCommand = settings->add_subcommand(
        "save", "Write the camera's settings (after --settings and --set) as a JSON document");
    saveCommand->add_option("FILE", *save, "The settings file to write")->required();
    CLI::App* showCommand = settings->add_subcommand(
        "show", "Print the settings a file holds: a settings document or a recording");
    showCommand->add_option("FILE", *show, "A settings file, .ome.tif, .ome.zarr or .png")
        ->required();
    settings->callback([settings] {
        // get_subcommands() without arguments gives the subcommands found on the command line, not
        // those defined.
        if (settings->get_subcommands().empty()) {
            throw CLI::ValidationError("settings needs \"save FILE\" or \"show FILE\"");
        }
    });
}

}  // namespace brcam
