// `brcam info`: the module, its catalogue and the camera's identity.
#include "tools/brcam/Commands.h"

#include <iostream>

#include "tools/brcam/CameraOptions.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;

// The properties that say which camera this is, as `info` shows them.
constexpr const char* kIdentity[] = {"Name",
                                     "Description",
                                     "ProductName",
                                     "PixelType",
                                     "ImageDeviceSize_H(pixel)",
                                     "ImageDeviceSize_V(pixel)"};

// Collects the catalogue and the identity before printing, so an exception while opening the
// camera leaves no partial output. The JSON and text forms then show the same collected values.
int Info(Context& context) {
    standin::Module& module = context.session.Module();
    const std::vector<standin::CatalogueEntry> catalogue = module.Catalogue();
    HostedCamera& camera = context.session.Open();
    ordered_json identity = ordered_json::object();
    for (const char* name : kIdentity) {
        const std::string value = ValueOr(camera, name);
        // Properties with an empty value are left out, so the object can hold fewer names than
        // kIdentity. An ordered_json keeps the rest in the order of that table.
        if (!value.empty()) identity[name] = value;
    }

    if (context.output.json) {
        // Created as an array so that an empty catalogue prints as [] and not as null.
        ordered_json entries = ordered_json::array();
        for (const auto& entry : catalogue) {
            // The JSON library turns a braced list of pairs that each start with a string into an
            // object, so every entry becomes one object with four keys.
            entries.push_back({{"name", entry.name},
                               {"type", entry.type},
                               {"camera", entry.type == kCameraDeviceType},
                               {"description", entry.description}});
        }
        PrintJson({{"module",
                    {{"path", module.Path()},
                     {"version", module.ModuleVersion()},
                     {"interfaceVersion", module.InterfaceVersion()}}},
                   {"catalogue", entries},
                   {"device",
                    {{"name", context.session.DeviceName()},
                     {"label", camera.Label()},
                     {"properties", identity}}}});
        // Returning here keeps the text form out of the JSON output.
        return kExitOk;
    }
    std::cout << "module:            " << module.Path() << '\n'
              << "module version:    " << module.ModuleVersion() << '\n'
              << "interface version: " << module.InterfaceVersion() << '\n'
              << "catalogue:\n";
    // The number shown is the entry's position in the catalogue, counted from 0.
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& entry = catalogue[i];
        std::cout << "  " << i << "  " << entry.name << "  type " << entry.type
                  << (entry.type == kCameraDeviceType ? " (camera)" : "") << "  \""
                  << entry.description << "\"\n";
    }
    std::cout << "device \"" << context.session.DeviceName() << "\" as \"" << camera.Label()
              << "\":\n";
    for (const auto& [name, value] : identity.items()) {
        // Taken out as a string because streaming the JSON value itself would print it with quotes
        // and escapes.
        std::cout << "  " << name << ": " << value.get<std::string>() << '\n';
    }
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CommandLine& commandLine) {
    // Info needs no options of its own, so the function itself serves as the callback.
    commandLine.Add("info", "Module and interface versions, catalogue, device", Info);
}

}  // namespace brcam
