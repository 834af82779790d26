// The camera's properties that a file written by these writers records, read back: from the
// OME-XML of an OME-TIFF, the attributes of an OME-Zarr store and the text chunks of a PNG.
#pragma once

#include <stdexcept>
#include <string>

#include "tools/imagefiles/ImageWriter.h"

namespace imagefiles {

// A file that could not be read, or that holds no camera properties; names the file and why.
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const std::string& message) : std::runtime_error(message) {}
};

// The properties recorded at the start of the recording in `path` (.ome.tif/.tif, .ome.zarr,
// .png), in the order they were written, with the region as "Region" = "X,Y,W,H". A PNG holds
// its frame's tags in the same chunks; they come too, and a property whose tag of the same name
// differs is read under its own name. Throws ReadError. Any thread.
KeyValues ReadRecordedProperties(const std::string& path);

}  // namespace imagefiles
