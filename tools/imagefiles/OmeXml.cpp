// Building the OME-XML document.
#include "tools/imagefiles/OmeXml.h"

#include "tools/imagefiles/Writers.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace imagefiles {

namespace {

// Serves as the default namespace and as the first half of the schemaLocation pair, which must
// match for a validator to find the schema.
constexpr const char* kNamespace = "http://www.openmicroscopy.org/Schemas/OME/2016-06";
// The longest plane element: three large numbers of at most 24 characters each.
constexpr std::size_t kLongestPlane = 200;
// The width a plane count is padded to: the digits of any 64-bit number.
constexpr std::size_t kCountWidth = 20;

// `count` in quotes, then spaces up to the fixed width (space between attributes, or before
// the end of a tag, is allowed anywhere).
std::string PaddedCount(std::uint64_t count) {
    // The largest 64-bit number has exactly 20 digits, so the subtraction cannot wrap. A count of
    // 7 gets 19 spaces and 12 gets 18: 22 characters either way.
    const std::string digits = std::to_string(count);
    return "\"" + digits + "\"" + std::string(kCountWidth - digits.size(), ' ');
}

// Only the value is escaped; the name must already be a valid XML name.
std::string Attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + XmlEscaped(value) + "\"";
}

}  // namespace

std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // ValidUtf8 runs first, so a stray byte has become \xNN text, and bytes from 0x80 up can be
    // copied singly: they belong to whole characters.
    for (unsigned char c : ValidUtf8(text)) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            // Written as references, as are the two below, because a parser turns a literal line
            // break or tab inside an attribute into a space.
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            default:
                // XML 1.0 forbids the remaining control characters even as references, so they are
                // replaced and the document stays readable.
                escaped += c < 0x20 ? '?' : static_cast<char>(c);
        }
    }
    return escaped;
}

// 12.5 is first written "12.5000" and trimmed to "12.5"; 100 goes from "100.0000" through "100."
// to "100", the point keeping the zeros before it.
std::string DecimalText(double value) {
    // Four decimals with '.', whatever locale the process has set.
    char text[400];
    // The largest double needs 309 digits before the point, so sign, point and decimals still fit
    // in the buffer.
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string number(text, written.ec == std::errc() ? written.ptr : text);
    while (!number.empty() && number.back() == '0') number.pop_back();
    if (!number.empty() && number.back() == '.') number.pop_back();
    // A tiny negative value such as -0.00001 rounds to "-0.0000" and is trimmed to "-0".
    return number == "-0" ? "0" : number;
}

// Builds once the parts that adding frames does not change; Text() later puts the counts and plane
// elements between them.
OmeXml::OmeXml(const std::string& name, const StackInfo& info, unsigned width, unsigned height,
               bool colour) {
    head =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OME") +
        Attribute("xmlns", kNamespace) +
        Attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") +
        Attribute("xsi:schemaLocation", std::string(kNamespace) + " " + kNamespace + "/ome.xsd") +
        Attribute("Creator", "brenlo imagefiles") + ">\n" + "  <Image" +
        Attribute("ID", "Image:0") + Attribute("Name", name) + ">\n" + "    <AcquisitionDate>" +
        XmlEscaped(info.acquisitionDate) + "</AcquisitionDate>\n" + "    <Pixels" +
        Attribute("ID", "Pixels:0") + Attribute("DimensionOrder", "XYCZT") +
        Attribute("Type", "uint8") + Attribute("SignificantBits", "8") +
        Attribute("Interleaved", colour ? "true" : "false") + Attribute("BigEndian", "false") +
        Attribute("SizeX", std::to_string(width)) + Attribute("SizeY", std::to_string(height)) +
        Attribute("SizeC", colour ? "3" : "1") + Attribute("SizeZ", "1") + " SizeT=";
    // SizeT, then the channel and TiffData, come in Text().
    tail = "    </Pixels>\n";
    // Written under the same condition as the annotation block below, since a reference without
    // its target would be invalid.
    if (!info.properties.empty()) tail += "    <AnnotationRef ID=\"Annotation:0\"/>\n";
    tail += "  </Image>\n";
    if (!info.properties.empty()) {
        tail += "  <StructuredAnnotations>\n    <MapAnnotation" + Attribute("ID", "Annotation:0") +
                Attribute("Namespace", "brenlo.camera-properties") + ">\n" +
                "      <Description>Camera properties at the start</Description>\n" +
                "      <Value>\n";
        for (const auto& [key, value] : info.properties) {
            tail += "        <M" + Attribute("K", key) + ">" + XmlEscaped(value) + "</M>\n";
        }
        tail += "      </Value>\n    </MapAnnotation>\n  </StructuredAnnotations>\n";
    }
    tail += "</OME>\n";
    // The channel element follows the Pixels start tag.
    channel = std::string("      <Channel") + Attribute("ID", "Channel:0:0") +
              Attribute("SamplesPerPixel", colour ? "3" : "1") + "/>\n";
    // Must come after `head` and `channel` are set. The length holds for any later number of
    // planes, because the counts are padded to a fixed width.
    headLength = Head().size();
}

// TheT is the number of planes before this one, so the first frame gets 0. An unknown time, which
// is negative, leaves its attribute out instead of recording a false value.
void OmeXml::AddPlane(const FrameInfo& frame) {
    std::string plane =
        "      <Plane TheZ=\"0\" TheC=\"0\"" + Attribute("TheT", std::to_string(planes));
    if (frame.elapsedMs >= 0) {
        plane += Attribute("DeltaT", DecimalText(frame.elapsedMs)) + " DeltaTUnit=\"ms\"";
    }
    if (frame.exposureMs >= 0) {
        plane +=
            Attribute("ExposureTime", DecimalText(frame.exposureMs)) + " ExposureTimeUnit=\"ms\"";
    }
    plane += "/>\n";
    planeElements += plane;
    ++planes;
}

// SizeT and PlaneCount both come from `planes`, so they agree with each other and with the plane
// elements added so far.
std::string OmeXml::Head() const {
    return head + PaddedCount(planes) + ">\n" + channel +
           "      <TiffData IFD=\"0\" PlaneCount=" + PaddedCount(planes) + "/>\n";
}

std::string OmeXml::Text() const { return Head() + planeElements + tail; }

// One more frame lengthens the document only by its plane element, for which kLongestPlane is the
// allowance; the padded counts in the head take no extra room.
std::size_t OmeXml::LengthWithOneMore() const { return Length() + kLongestPlane; }

}  // namespace imagefiles
