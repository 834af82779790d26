// `brcam props`: every property of the camera, as a table or JSON.
#include "tools/brcam/Commands.h"

#include <algorithm>
#include <iostream>

#include "tools/brcam/Text.h"
#include "tools/standin_host/PropertyJson.h"

namespace brcam {

namespace {

using nlohmann::ordered_json;
using standin::HostedCamera;

// Makes two passes, because no line can be padded until every row has been measured. Widths are
// counted in bytes with size().
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: the list grows to the longest row seen so far and never
        // shrinks, and a new column starts at width 0.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // Pads to the widest cell plus a gap of two, so with a widest cell of 8 a 4-character
            // name is filled to 10. The last cell needs no padding; when it is empty, the loop
            // below strips the spaces left by the cells before it.
            if (c + 1 < row.size()) cell.resize(widths[c] + 2, ' ');
            line += cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << '\n';
    }
}

// The property in the vocabulary of every front end, with brcam's old names beside it:
// "allowedValues" (now "allowed") and "error" (now "readError").
ordered_json PropertyJson(const standin::PropertyInfo& info) {
    ordered_json property = standin::PropertyJson<ordered_json>(info);
    property["allowedValues"] = info.allowedValues;
    // After a failed read, value holds the text of the failure; the table shows the same case in
    // parentheses.
    if (info.readStatus != 0) property["error"] = info.value;
    return property;
}

int Props(Context& context) {
    HostedCamera& camera = context.session.Open();
    std::vector<standin::PropertyInfo> infos;
    // All properties are described before anything is printed, so an exception here leaves no
    // half-written table or JSON.
    for (const std::string& name : camera.PropertyNames()) infos.push_back(camera.Describe(name));

    if (context.output.json) {
        ordered_json properties = ordered_json::array();
        for (const auto& info : infos) properties.push_back(PropertyJson(info));
        PrintJson({{"device", context.session.DeviceName()},
                   {"label", camera.Label()},
                   {"properties", properties}});
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"NAME", "TYPE", "VALUE", "READ-ONLY", "LIMITS", "ALLOWED VALUES"}};
    for (const auto& info : infos) {
        // The cells must stay in the order of the headings above, since PrintTable matches them by
        // position alone.
        rows.push_back({info.name, standin::PropertyTypeName(info.type),
                        info.readStatus == 0 ? info.value : "(" + info.value + ")",
                        info.readOnly ? "yes" : "no",
                        info.hasLimits ? Number(info.low) + " .. " + Number(info.high) : "",
                        Join(info.allowedValues)});
    }
    PrintTable(rows);
    return kExitOk;
}

}  // namespace

void AddPropsCommand(CommandLine& commandLine) {
    commandLine.Add("props", "Table of every property after Initialize", Props);
}

}  // namespace brcam
