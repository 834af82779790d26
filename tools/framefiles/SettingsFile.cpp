// Reading and writing settings documents.
#include "tools/framefiles/SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/imagefiles/ImageWriter.h"
#include "tools/imagefiles/RecordedProperties.h"

namespace framefiles {

// Judges by the name alone, so the file need not exist. FormatOf throws both for an unknown ending
// and for a format this build cannot write, and either gives false; .pgm and .ppm are image names
// too, but give false as well.
bool IsRecording(const std::string& path) {
    try {
        const imagefiles::Format format = imagefiles::FormatOf(path);
        return format == imagefiles::Format::Tiff || format == imagefiles::Format::Png ||
               format == imagefiles::Format::OmeZarr;
    } catch (const imagefiles::WriteError&) {
        return false;  // no image file's name
    }
}

standin::SettingsDocument ReadSettingsFile(const std::string& path) {
    if (IsRecording(path)) {
        try {
            return standin::SettingsFromRecorded(imagefiles::ReadRecordedProperties(path), path);
        } catch (const imagefiles::ReadError& e) {
            // Callers then have one type to catch, the same HostError that a file that cannot be
            // opened gives below.
            throw standin::HostError(e.what());
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw standin::HostError("cannot read settings from " + path + ": " + std::strerror(errno));
    }
    // An empty file sets the fail bit on `text`, but str() still returns an empty string, so the
    // parser decides what an empty document means.
    std::ostringstream text;
    text << in.rdbuf();
    return standin::ParseSettingsJson(text.str(), path);
}

void WriteSettingsFile(const std::string& path, const standin::SettingsDocument& document) {
    // An image file's name would have the document replace a recording, and it could not be
    // read back as settings: such a name is read as the recording it names.
    bool imageName = true;
    // Only whether FormatOf throws matters here. Unlike IsRecording, this also refuses .pgm and
    // .ppm names.
    try {
        imagefiles::FormatOf(path);
    } catch (const imagefiles::WriteError&) {
        imageName = false;
    }
    if (imageName) {
        throw standin::HostError("cannot write settings to " + path +
                                 ": that is an image file's name; a settings file is JSON "
                                 "(for example settings.json)");
    }
    const std::string partial = path + ".partial";
    // Built before the partial file is opened, so an exception from here leaves nothing behind on
    // disk.
    const std::string text = standin::SettingsJson(document);
    {
        // The enclosing block ends the stream's life, and so closes the file, before the rename
        // below.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw standin::HostError("cannot write settings to " + path + ": " +
                                     std::strerror(errno));
        }
        out << text;
        // Pushes the buffered text out now, so that a full disk shows in the check below; the
        // destructor would swallow the error and the rename would go ahead.
        out.flush();
        if (!out) {
            // Copied first, because std::remove may overwrite errno.
            const std::string reason = std::strerror(errno);
            std::remove(partial.c_str());
            throw standin::HostError("cannot write settings to " + path + ": " + reason);
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(partial.c_str());
        throw standin::HostError("cannot write settings to " + path + ": " + reason);
    }
}

}  // namespace framefiles
