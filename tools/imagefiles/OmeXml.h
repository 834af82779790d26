// The OME-XML that describes an OME-TIFF stack: image, pixels, one plane per frame and the
// camera's properties as a key/value annotation.
#pragma once

#include <cstdint>
#include <string>

#include "tools/imagefiles/ImageWriter.h"

namespace imagefiles {

// `text` with the five XML special characters as entities and control characters replaced.
std::string XmlEscaped(const std::string& text);
// A number in plain decimal notation without trailing zeros.
std::string DecimalText(double value);

class OmeXml {
public:
    OmeXml(const std::string& name, const StackInfo& info, unsigned width, unsigned height,
           bool colour);
    // Adds the next plane (TheT one more than the last).
    void AddPlane(const FrameInfo& frame);
    std::uint64_t Planes() const { return planes; }
    // The whole document for the planes added so far.
    std::string Text() const;
    // An upper bound of the document's length after one more plane.
    std::size_t LengthWithOneMore() const;

private:
    std::string head;     // up to the value of SizeT
    std::string channel;  // the Channel element
    std::string planeElements;
    std::string tail;
    std::uint64_t planes = 0;
};

}  // namespace imagefiles
