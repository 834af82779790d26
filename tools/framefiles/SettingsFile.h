// Settings documents in files: a JSON document of its own, or a recording written by this
// project, whose recorded properties and region are read as the same document.
#pragma once

#include <string>

#include "tools/standin_host/Settings.h"

namespace framefiles {

// True for the name of a recording these writers make: OME-TIFF, OME-Zarr or PNG.
bool IsRecording(const std::string& path);
// Reads the settings in `path`: from a recording's properties and region, or from the JSON
// document any other file holds. Throws standin::HostError naming the file and what is wrong.
// Any thread.
standin::SettingsDocument ReadSettingsFile(const std::string& path);
// Writes the document as JSON to `path`, beside it first and then renamed over it, so that an
// existing file is either kept or replaced whole. Refuses the name of an image file (a
// recording is never replaced). Throws standin::HostError. Any thread.
void WriteSettingsFile(const std::string& path, const standin::SettingsDocument& document);

}  // namespace framefiles
