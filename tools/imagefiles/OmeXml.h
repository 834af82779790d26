// The OME-XML that describes an OME-TIFF stack: image, pixels, one plane per frame and the
// camera's properties as a key/value annotation.
#pragma once

#include <cstdint>
#include <string>

#include "tools/imagefiles/ImageWriter.h"

namespace imagefiles {

// `text` with the five XML special characters as entities, control characters replaced and
// bytes that are not UTF-8 kept as \xNN.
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
    // The whole document for the planes added so far: Head(), PlaneElements(), Tail().
    std::string Text() const;
    // Everything before the first plane. Its length never changes: the plane counts in it are
    // padded with spaces to a fixed width, so that a stored document can be brought up to date
    // by rewriting its head and appending planes.
    std::string Head() const;
    const std::string& PlaneElements() const { return planeElements; }
    const std::string& Tail() const { return tail; }
    std::size_t Length() const { return headLength + planeElements.size() + tail.size(); }
    // An upper bound of the document's length after one more plane.
    std::size_t LengthWithOneMore() const;

private:
    std::string head;     // up to the value of SizeT
    std::string channel;  // the Channel element
    std::string planeElements;
    std::string tail;
    std::size_t headLength = 0;
    std::uint64_t planes = 0;
};

}  // namespace imagefiles
