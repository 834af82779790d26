// brcam end to end: the built binary runs as a person would run it, and its files are read
// back with libtiff, libpng and a plain PNM reader.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/SimControl.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFolder.h"
#include "tools/standin_host/Acquisition.h"
#include "tools/standin_host/HostedCamera.h"
#include "tools/standin_host/Module.h"
#include "tools/standin_host/StandinHost.h"

namespace fs = std::filesystem;

namespace {

using brtest::Quote;
using brtest::ReadFile;
using brtest::Result;

// Fixture that gives a test its own working folder and runs programs through the shell. A run
// leaves its output in stdout.txt and stderr.txt in that folder, so a second run overwrites the
// files of the first; the Result holds copies of the text and stays valid. Tests that compare two
// runs therefore keep two Results.
class BrcamTest : public ::testing::Test {
protected:
    void SetUp() override { dir = brtest::FreshTestFolder(TEST_WORK_DIR); }
    void TearDown() override { brtest::RemoveIfPassed(dir); }

    // The environment goes into the command unquoted, so the shell reads "A=1 B=2" as assignments
    // for this one program. The program and its arguments are quoted, so a property such as
    // "Exposure (msec)" stays one word. A test that needs a terminal, a background job or its own
    // redirections passes script or /bin/sh as the program and gives the brcam command line as an
    // argument.
    Result Brcam(const std::vector<std::string>& args, const std::string& environment = "",
                 const std::string& program = BRCAM_BINARY) {
        std::string command = environment + " " + Quote(program);
        for (const std::string& arg : args) command += " " + Quote(arg);
        const fs::path out = dir / "stdout.txt";
        const fs::path err = dir / "stderr.txt";
        // Both streams go to files, so brcam sees no terminal here, and standard input is empty,
        // so nothing can wait for a key. Keeping the two streams apart lets the tests say which
        // text belongs on which.
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        Result result;
        // std::system returns a wait status, not an exit code. The shell passes on the status of
        // the command it ran; -1 means that the shell itself did not exit normally or could not be
        // started.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        return result;
    }

    // The name may hold a subfolder, as in "out/snap.tif"; this only builds the path and creates
    // nothing.
    std::string File(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// A macro and not a function, so that a failure is reported at the line of the test that used it.
// It does not end the test. Both arguments are evaluated again for the message when the check
// fails, so they must have no side effects.
#define EXPECT_CONTAINS(text, part)                            \
    EXPECT_NE(std::string(text).find(part), std::string::npos) \
        << "missing \"" << (part) << "\" in:\n"                \
        << (text)

struct TiffPage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned samples = 0;
    unsigned bits = 0;
    std::string description;  // the OME-XML on the first page
    std::string tags;         // the frame's own tags, "name=value" lines, in PageName
    // The rows one after another in file order, each TIFFScanlineSize bytes long, with nothing
    // between them, so that a page can be compared with a frame in a single comparison.
    std::vector<unsigned char> bytes;
};

// Reads every page of the file into memory. A file that cannot be opened gives no pages instead of
// a failure, so a caller asserts the number of pages before it indexes them. TIFFOpen has already
// read the first directory, hence the do-while: TIFFReadDirectory moves on to the next one and
// returns 0 when there is none or it cannot be read, which also shows as a wrong page count.
std::vector<TiffPage> ReadTiff(const std::string& path) {
    std::vector<TiffPage> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return pages;
    do {
        TiffPage page;
        uint32_t width = 0, height = 0;
        uint16_t samples = 0, bits = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // These two tags may be absent from a valid file; the Defaulted call then gives the value
        // the TIFF standard assumes, where the plain one would leave the variable as it was.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        // libtiff keeps the memory of the strings it hands out, and it is gone once the next
        // directory is read or the file is closed. The page therefore copies them into its own
        // strings at once.
        char* description = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description) {
            page.description = description;
        }
        char* tags = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_PAGENAME, &tags) && tags) page.tags = tags;
        page.width = width, page.height = height, page.samples = samples, page.bits = bits;
        const tmsize_t line = TIFFScanlineSize(tiff);
        page.bytes.resize(static_cast<std::size_t>(line) * height);
        for (uint32_t row = 0; row < height; ++row) {
            TIFFReadScanline(tiff, page.bytes.data() + row * line, row);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// What a TIFF, PNG or PNM file holds: one sample per grey pixel, three per colour pixel.
std::vector<unsigned char> FileSamplesOf(const standin::Frame& frame) {
    // A frame with one byte per pixel is already in file order. Otherwise a pixel takes four bytes
    // with blue first, and the file holds red, green, blue without the fourth: the bytes 10 20 30
    // 0 become 30 20 10. The loop condition asks for a whole pixel, so with 8 bytes it runs for i
    // = 0 and i = 4 and stops at 8, where 11 is past the end.
    if (frame.bytesPerPixel == 1) return frame.pixels;
    std::vector<unsigned char> rgb;
    for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        rgb.insert(rgb.end(), {frame.pixels[i + 2], frame.pixels[i + 1], frame.pixels[i]});
    }
    return rgb;
}

// The first frame a freshly opened simulated camera of `model` delivers, through the host
// library in this process.
standin::Frame SnapInProcess(const std::string& model) {
    // The simulator is reset and given its model and pacing before the camera is opened, since the
    // frame wanted is the first of a camera opened in that state. It is the counterpart of running
    // brcam with BRCAMD_UNPACED=1 in a process of its own: the two are compared byte for byte, so
    // their setups must stay alike.
    brcamsim::Reset();
    EXPECT_TRUE(brcamsim::SelectModel(model));
    // Unpaced, frames are numbered one after another whatever the timing.
    brcamsim::SetPaced(false);
    // The order of declaration matters: the camera is built on the module and the host, and locals
    // are destroyed in reverse, so the camera goes first and the module last.
    auto module = standin::Module::Load(CAMERA_MODULE);
    module->InitializeModuleData();
    standin::StandinHost host;
    host.SetLogSink(nullptr);
    standin::HostedCamera camera(*module, host, "BRCam", "Camera");
    return camera.Snap();
}

// The first frames of a live run of a freshly opened camera of `model`, in this process.
std::vector<standin::Frame> LiveInProcess(const std::string& model, int count) {
    // The same setup as for a single snap, so that the frames of this run can be compared with the
    // pages brcam wrote from a live run of the same model and length.
    brcamsim::Reset();
    EXPECT_TRUE(brcamsim::SelectModel(model));
    // Unpaced, frames are numbered one after another whatever the timing.
    brcamsim::SetPaced(false);
    auto module = standin::Module::Load(CAMERA_MODULE);
    module->InitializeModuleData();
    standin::StandinHost host;
    host.SetLogSink(nullptr);
    standin::HostedCamera camera(*module, host, "BRCam", "Camera");
    std::vector<standin::Frame> frames;
    // Declared after the camera and the host it works with, so it is destroyed before them, also
    // when the function is left early by an exception.
    standin::Acquisition run(camera, host);
    standin::AcquisitionSettings settings;
    settings.count = count;
    run.Start(settings);
    // Next may come back without a frame once its 5 s are over. That does not end the loop: it
    // asks again whether the run has ended, and the count in the settings is what bounds the run.
    // The frame is moved out, because a full picture is costly to copy.
    while (!run.Ended()) {
        if (std::optional<standin::Frame> frame = run.Next(std::chrono::seconds(5))) {
            frames.push_back(std::move(*frame));
        }
    }
    return frames;
}

// Both streams together for failure messages: when a command fails its reason is on standard
// error, while standard output shows how far it came.
std::string Capture(const Result& result) { return result.out + result.err; }

// The version numbers are written out here, in the --version test and in the wrong-interface case,
// so a change of the module or interface version has to be made in all of these places.
TEST_F(BrcamTest, InfoShowsVersionsCatalogueAndDevice) {
    const Result result = Brcam({"info"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    EXPECT_CONTAINS(result.out, "module version:    10");
    EXPECT_CONTAINS(result.out, "interface version: 65");
    EXPECT_CONTAINS(result.out, "BRCam  type 2 (camera)  \"Brenlo Camera\"");
    EXPECT_CONTAINS(result.out, "Name: BRCam");
    EXPECT_CONTAINS(result.out, "Description: BRENLO Camera Device Adapter");
    EXPECT_CONTAINS(result.out, "ProductName: ");
}

// The cells of the row of `name` in the props table, cut at the header's column starts.
std::vector<std::string> TableRow(const std::string& table, const std::string& name) {
    // The table has no separators to split at, and both names and values hold spaces, so the cells
    // are cut by position. NAME starts at 0 and the other columns where their titles stand in the
    // header. find takes the first match, so "VALUE" means its own column only as long as that
    // stands before "ALLOWED VALUES".
    std::istringstream lines(table);
    std::string header;
    std::getline(lines, header);
    std::vector<std::size_t> starts = {0};
    for (const char* column : {"TYPE", "VALUE", "READ-ONLY", "LIMITS", "ALLOWED VALUES"}) {
        starts.push_back(header.find(column));
    }
    std::string line;
    while (std::getline(lines, line)) {
        // The space after the name keeps a longer name that starts with the same letters from
        // matching; rfind with position 0 can match only at the start of the line.
        if (line.rfind(name + " ", 0) != 0) continue;
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < starts.size(); ++c) {
            // The last column has no successor and runs to the end of the line: substr cuts a
            // count that is too large down to what is there.
            const std::size_t end = c + 1 < starts.size() ? starts[c + 1] : std::string::npos;
            // A row may be shorter than the header when its last cells are empty. substr throws
            // for a start past the end of the text, so such a cell is made empty without calling
            // it.
            std::string cell =
                starts[c] < line.size() ? line.substr(starts[c], end - starts[c]) : "";
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
            cells.push_back(cell);
        }
        return cells;
    }
    // An unknown property gives no cells at all. A comparison with a full row then fails, and
    // at(5) throws, which GoogleTest reports as a failure of the test.
    return {};
}

using Row = std::vector<std::string>;

TEST_F(BrcamTest, PropsListsEveryPropertyWithTypeLimitsAndAllowedValues) {
    const Result result = Brcam({"--model", "color", "props"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    EXPECT_EQ(result.out.rfind("NAME ", 0), 0u) << result.out;
    // The cells are name, type, value, read-only, limits and allowed values. Binning allows
    // nothing but 1 here because the model is the one without binning; another model would give
    // another list.
    EXPECT_EQ(TableRow(result.out, "Binning"), (Row{"Binning", "Integer", "1", "no", "", "1"}));
    EXPECT_EQ(TableRow(result.out, "PixelType"),
              (Row{"PixelType", "String", "32bit_BGR", "yes", "", ""}));
    const Row gain = TableRow(result.out, "WhiteBalance_GainR");
    // Asserted before the cells are read by index, since a missing row has none. The gain's
    // current value is left unchecked; its type and its limits are what count.
    ASSERT_EQ(gain.size(), 6u) << result.out;
    EXPECT_EQ(gain[1], "Integer");
    EXPECT_EQ(gain[4], "128 .. 640");
    EXPECT_EQ(TableRow(result.out, "ALC_Mode").at(5),
              "Auto Shutter/AGC, Auto Shutter/Manual Gain, Fixed Shutter/AGC, Fixed "
              "Shutter/Manual Gain");
    EXPECT_EQ(TableRow(result.out, "TransposeXY"),
              (Row{"TransposeXY", "Integer", "0", "no", "", "0, 1"}));
}

TEST_F(BrcamTest, SetAppliesInOrderBeforeGetReads) {
    const Result result =
        Brcam({"--model", "mono", "--set", "Binning=2", "--set", "SnapDelay (msec)=5", "get",
               "Binning", "SnapDelay (msec)", "PixelType"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // The whole output is compared, so the values must come in the order they were asked for, one
    // to a line, with nothing else on standard output. PixelType shows that --model took effect as
    // well.
    EXPECT_EQ(result.out, "Binning=2\nSnapDelay (msec)=5\nPixelType=8bit_MONO\n");
}

// One command line and how it must fail. The name becomes part of the test's name, so it must be
// unique within its list and hold only letters, digits and underscores. The message is searched
// for as a part of standard error: a "brcam: " at its front or a line feed at its end pins that
// edge of the text, and without them the rest of the line is free to change.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
};

// Every failure says what went wrong on standard error, in whole lines, and leaves standard
// output empty; usage errors exit with 2, everything else with 1.
class BrcamErrorTest : public BrcamTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(BrcamErrorTest, PrintsItsMessageOnStandardErrorAndExitsWithItsStatus) {
    const Result result = Brcam(GetParam().args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << Capture(result);
    EXPECT_CONTAINS(result.err, GetParam().message);
    // rfind with position 0 asks whether the text starts with the prefix. A log line of the module
    // printed ahead of the message would fail this too.
    EXPECT_EQ(result.err.rfind("brcam: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n') << result.err;
    EXPECT_EQ(result.out, "");
}

// These get as far as a module, a camera or a settings file and end with 1; the settings command
// without its argument is the one that ends with 2. The refused regions are just past an edge:
// with binning 2 the frame is 640 x 512, and 8 + 640 = 648 is too wide while 8 + 480 = 488 would
// fit; on the 1920 x 1200 sensor 1900 + 100 and 1190 + 100 are both too large.
INSTANTIATE_TEST_SUITE_P(
    Camera, BrcamErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownProperty",
                  {"get", "NoSuchProperty"},
                  1,
                  "brcam: no property \"NoSuchProperty\"; brcam props lists them\n"},
        ErrorCase{"MisspeltProperty",
                  {"get", "Binnig"},
                  1,
                  "brcam: no property \"Binnig\"; did you mean \"Binning\"?\n"},
        ErrorCase{"PropertyNameWithoutItsUnit",
                  {"get", "exposure"},
                  1,
                  "no property \"exposure\"; did you mean \"Exposure (msec)\"?"},
        ErrorCase{"UnknownPropertySet",
                  {"--set", "Nope=1", "props"},
                  1,
                  "brcam: no property \"Nope\"; brcam props lists them\n"},
        ErrorCase{"MisspeltPropertySet",
                  {"--set", "binning=2", "info"},
                  1,
                  "no property \"binning\"; did you mean \"Binning\"?"},
        ErrorCase{"RefusedValueNamesTheAllowedValues",
                  {"--model", "color", "--set", "Binning=2", "info"},
                  1,
                  "cannot set \"Binning\" to \"2\": Invalid property value: Binning (code 3); "
                  "allowed values: 1\n"},
        ErrorCase{"RefusedValueNamesTheAllowedRange",
                  {"--model", "mono", "snap", "--exposure", "99999", "-o", "/tmp/brcam-x.tif"},
                  1,
                  "cannot set \"Exposure (msec)\" to \"99999.0000\": out of range; allowed "
                  "range: "},
        // A number property refuses text before the camera sees it (the camera reads it as 0).
        ErrorCase{"TextForANumberIsRefused",
                  {"--set", "Exposure (msec)=abc", "get", "Exposure (msec)"},
                  1,
                  "cannot set \"Exposure (msec)\" to \"abc\": not a number; allowed range: "},
        ErrorCase{"ReadOnly", {"--set", "PixelType=32bit_BGR", "info"}, 1, "is read-only"},
        // The camera hands the region to the driver as it is; the simulated driver cannot read
        // out a region past its binned frame, and brcam reports the camera's refusal.
        ErrorCase{"RegionPastTheBinnedFrame",
                  {"--model", "mono", "snap", "--binning", "2", "--roi", "8,8,640,480", "-o",
                   "/tmp/brcam-x.pgm"},
                  1,
                  "brcam: cannot set the region 8,8,640,480: Failed to set ROI. (code 10427); a "
                  "region must lie within the frame: the sensor is 1280 x 1024 pixels (binning "
                  "2: a frame of 640 x 512)\n"},
        ErrorCase{"EndlessReadoutTime",
                  {"--set", "ReadoutTime=1e9", "live", "-n", "3"},
                  1,
                  "cannot set \"ReadoutTime\" to \"1e9\": Invalid property value: ReadoutTime "
                  "(code 3)"},
        ErrorCase{"SettingsWithoutSaveOrShow",
                  {"settings"},
                  2,
                  "brcam: settings needs \"save FILE\" or \"show FILE\"\n"},
        ErrorCase{"SettingsFileThatIsNone",
                  {"--settings", "/nonexistent/s.json", "props"},
                  1,
                  "brcam: cannot read settings from /nonexistent/s.json: No such file or "
                  "directory\n"},
        ErrorCase{"SettingsOfAFileWithoutThem",
                  {"settings", "show", "/nonexistent/run.ome.zarr"},
                  1,
                  "cannot read the camera's properties from /nonexistent/run.ome.zarr: it has "
                  "no .zattrs"},
        ErrorCase{"MissingModule",
                  {"--module", "/nonexistent/libdal_none.so", "info"},
                  1,
                  "cannot load module /nonexistent/libdal_none.so"},
        ErrorCase{"WrongInterfaceVersion",
                  {"--module", WRONG_VERSION_MODULE, "info"},
                  1,
                  "built for device interface version 64, this host needs version 65"},
        ErrorCase{"MissingExport",
                  {"--module", MISSING_EXPORT_MODULE, "info"},
                  1,
                  "does not export GetDeviceType"},
        // A refused region or binning says why: no region support, the sensor's size, the
        // factors the camera takes.
        ErrorCase{
            "RegionOnACameraWithout",
            {"--model", "color", "snap", "--roi", "10,10,100,100", "-o", "/tmp/brcam-roi.tif"},
            1,
            "cannot set the region 10,10,100,100: this camera reads out its whole sensor "
            "only and takes no region (Unsupported device command, code 11)\n"},
        ErrorCase{"RegionPastTheSensor",
                  {"snap", "--roi", "1900,1190,100,100", "-o", "/tmp/brcam-roi.tif"},
                  1,
                  "cannot set the region 1900,1190,100,100: Failed to set ROI. (code 10427); a "
                  "region must lie within the frame: the sensor is 1920 x 1200 pixels\n"},
        ErrorCase{"BinningNamesTheAllowedFactors",
                  {"snap", "--binning", "4", "-o", "/tmp/brcam-bin.tif"},
                  1,
                  "cannot set binning 4: Invalid property value: Binning (code 3); allowed "
                  "values: 1, 2\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// All of these end with 2, including those that can be judged only when the camera's images are
// known, such as a .ppm file for a grey camera. Several messages are cut before a part that may
// grow: the one for an unknown command stops just ahead of the list of commands, so adding a
// command does not break it. "nan", "inf" and "1e300" are there because they parse as numbers and
// have to be refused by range.
INSTANTIATE_TEST_SUITE_P(
    Usage, BrcamErrorTest,
    ::testing::Values(
        ErrorCase{
            "UnknownCommand", {"foo"}, 2, "brcam: unknown command \"foo\". The commands are: "},
        ErrorCase{"MisspeltCommand", {"lve"}, 2, "unknown command \"lve\"; did you mean \"live\"?"},
        ErrorCase{"NoCommand", {}, 2, "no command given"},
        ErrorCase{"UnknownOption", {"live", "--bogus"}, 2, "unexpected argument \"--bogus\""},
        ErrorCase{"ExtraArgument", {"info", "extra"}, 2, "unexpected argument \"extra\""},
        ErrorCase{"MisspeltOption",
                  {"live", "-n", "3", "--exposre", "5"},
                  2,
                  "unexpected argument \"--exposre\"; did you mean \"--exposure\"?\n"},
        ErrorCase{"MisspeltGlobalOption",
                  {"--labl", "cam", "info"},
                  2,
                  "unexpected argument \"--labl\"; did you mean \"--label\"?\n"},
        ErrorCase{"LiveWithoutLength", {"live"}, 2, "live needs -n N or --seconds S"},
        ErrorCase{"CountAndSeconds", {"live", "-n", "3", "--seconds", "1"}, 2, "excludes"},
        ErrorCase{"SecondsNan", {"live", "--seconds", "nan"}, 2, "--seconds: needs a number"},
        ErrorCase{"SecondsInfinite", {"live", "--seconds", "inf"}, 2, "--seconds: needs a number"},
        ErrorCase{"SecondsNegative", {"live", "--seconds", "-1"}, 2, "--seconds: needs a number"},
        ErrorCase{"StallTimeoutHuge",
                  {"live", "-n", "3", "--stall-timeout", "1e300"},
                  2,
                  "--stall-timeout: needs a number of seconds above 0 and at most 86400, not "
                  "\"1e300\""},
        ErrorCase{"StallTimeoutNan",
                  {"live", "-n", "3", "--stall-timeout", "nan"},
                  2,
                  "--stall-timeout: needs a number"},
        // Wrong only together, or once the camera's images are known: usage errors still.
        ErrorCase{"CompressionForATiff",
                  {"live", "-n", "2", "--compression", "zstd", "-o", "/tmp/brcam-x.tif"},
                  2,
                  "brcam: --compression applies to .ome.zarr stores only\n"},
        ErrorCase{"ColourFileForAGreyCamera",
                  {"--model", "mono", "live", "-n", "2", "-o", "/tmp/brcam-x.ppm"},
                  2,
                  "brcam: a grey image needs a .pgm file, not /tmp/brcam-x.ppm\n"},
        ErrorCase{"GreyFileForAColourSnap",
                  {"--model", "color", "snap", "-o", "/tmp/brcam-x.pgm"},
                  2,
                  "brcam: a colour image needs a .ppm file, not /tmp/brcam-x.pgm\n"},
        ErrorCase{"QueueMibHuge",
                  {"live", "-n", "3", "--queue-mib", "1e30"},
                  2,
                  "--queue-mib: needs a number of MiB above 0 and at most 1048576"},
        ErrorCase{"QueueFramesZero",
                  {"live", "-n", "3", "--queue-frames", "0"},
                  2,
                  "--queue-frames: needs a whole number from 1"},
        ErrorCase{"CountFraction", {"live", "-n", "1.5"}, 2, "--count: needs a whole number"},
        ErrorCase{"CountTooLarge", {"live", "-n", "99999999999"}, 2, "--count: needs a whole"},
        ErrorCase{"ExposureNan",
                  {"snap", "--exposure", "nan", "-o", "/tmp/brcam-x.tif"},
                  2,
                  "--exposure: needs a number of milliseconds"},
        ErrorCase{"RoiMalformed",
                  {"snap", "--roi", "1,2", "-o", "/tmp/brcam-x.tif"},
                  2,
                  "--roi: needs X,Y,W,H as four whole numbers, not \"1,2\""},
        ErrorCase{"RoiOfNoPixels",
                  {"--model", "mono", "snap", "--roi", "0,0,0,0", "-o", "/tmp/brcam-x.tif"},
                  2,
                  "--roi: needs a width and a height of at least 1 pixel, not \"0,0,0,0\""},
        ErrorCase{"RoiWithoutHeight",
                  {"--model", "mono", "live", "-n", "2", "--roi", "8,8,64,0"},
                  2,
                  "--roi: needs a width and a height of at least 1 pixel"},
        ErrorCase{"UnknownFileEnding",
                  {"snap", "-o", "/tmp/brcam-snap.bmp"},
                  2,
                  "--output: cannot tell the image format of /tmp/brcam-snap.bmp"},
        ErrorCase{"LiveUnknownFileEnding",
                  {"live", "-n", "2", "-o", "/tmp/brcam-live.jpg"},
                  2,
                  "--output: cannot tell the image format"},
        ErrorCase{"LiveIntoASingleImageFormat",
                  {"live", "-n", "2", "-o", "/tmp/brcam-live.png"},
                  2,
                  "--output: a PNG file holds one image"},
        ErrorCase{"SnapToNoName", {"snap", "-o", ""}, 2, "--output: needs a file name"},
        ErrorCase{"LiveToNoName", {"live", "-n", "2", "-o", ""}, 2, "--output: needs a file name"},
        ErrorCase{
            "SettingWithoutValue", {"--set", "Binning", "info"}, 2, "--set: needs NAME=VALUE"},
        ErrorCase{"LabelWithLineFeed",
                  {"--label", "two\nlines", "live", "-n", "3"},
                  2,
                  "--label: must be one line"},
        ErrorCase{"QuietAndVerbose", {"-q", "-v", "info"}, 2, "excludes"},
        ErrorCase{"UnknownModel", {"--model", "infrared", "info"}, 2, "--model"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// A name that is unknown does not stop the ones after it: Name comes after Nope and is still
// printed. The exit status is 1 all the same, so a script must not take output alone for success.
// This is the one kind of failure here with text on both streams by design.
TEST_F(BrcamTest, GetPrintsTheValuesItReadsAndReportsTheOthersOnStandardError) {
    const Result result = Brcam({"get", "Binning", "Nope", "Name"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "Binning=1\nName=BRCam\n");
    EXPECT_EQ(result.err, "brcam: no property \"Nope\"; brcam props lists them\n");
}

TEST_F(BrcamTest, VersionNamesBrcamTheHostAndTheModule) {
    const Result result = Brcam({"--version"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // Compared as a whole, so the order of the lines counts. BRCAM_VERSION and CAMERA_MODULE come
    // from the build, which keeps the expected text in step with the binary under test.
    EXPECT_EQ(result.out, std::string("brcam ") + BRCAM_VERSION +
                              "\nhost interface version: 65\nmodule: " + CAMERA_MODULE +
                              "\nmodule version: 10\nmodule interface version: 65\n");
    EXPECT_EQ(result.err, "");

    // When the module cannot be loaded, brcam's own version must still be on standard output, and
    // the reason goes to standard error with status 1.
    const Result missing = Brcam({"--module", "/nonexistent/libdal_none.so", "--version"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out.rfind(std::string("brcam ") + BRCAM_VERSION + "\n", 0), 0u);
    EXPECT_CONTAINS(missing.err, "cannot load module /nonexistent/libdal_none.so");
}

TEST_F(BrcamTest, HelpListsTheCommandsAndTheExitStatuses) {
    const Result result = Brcam({"--help"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    for (const char* word : {"info", "props", "get", "snap", "live", "--json", "--quiet",
                             "--verbose", "--version", "\n  2    the command line is wrong"}) {
        EXPECT_CONTAINS(result.out, word);
    }
    const Result live = Brcam({"live", "--help"});
    ASSERT_EQ(live.exitCode, 0) << Capture(live);
    // The help has to state the rule of the stall timeout, which the test of the stall message
    // further down checks with numbers.
    EXPECT_CONTAINS(live.out, "plus three exposure times");
}

// Verbosity flags and which of two kinds of module log line must then appear: the ordinary one,
// printed at the end of a run, and the debug-only one, printed at its start.
struct LogCase {
    const char* name;
    std::vector<std::string> flags;
    bool ordinaryShown;
    bool debugShown;
};

class BrcamLogTest : public BrcamTest, public ::testing::WithParamInterface<LogCase> {};

// The fake camera logs one debug-only line when a run starts and an ordinary one at its end.
TEST_P(BrcamLogTest, ShowsTheModulesLogLinesByVerbosity) {
    // The flags go in front of the command, as they are global options. They are copied first
    // because the test parameter is const.
    std::vector<std::string> args = GetParam().flags;
    args.insert(args.end(), {"--module", FAKE_MODULE, "live", "-n", "3"});
    const Result result = Brcam(args);
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // Comparing "was it found" with the expected answer checks presence and absence in one
    // statement, so a line that shows up when it should be hidden fails as well.
    EXPECT_EQ(result.err.find("[Camera] Sequence thread exiting\n") != std::string::npos,
              GetParam().ordinaryShown)
        << result.err;
    EXPECT_EQ(result.err.find("[Camera] Sequence thread started\n") != std::string::npos,
              GetParam().debugShown)
        << result.err;
    // The summary is a result and not a log line: it is on standard output in every one of the
    // cases, also with -q.
    EXPECT_CONTAINS(result.out, "live: 3 frames in");
}

INSTANTIATE_TEST_SUITE_P(Verbosity, BrcamLogTest,
                         ::testing::Values(LogCase{"Default", {}, true, false},
                                           LogCase{"Quiet", {"-q"}, false, false},
                                           LogCase{"QuietLong", {"--quiet"}, false, false},
                                           LogCase{"Verbose", {"-v"}, true, true}),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                             return info.param.name;
                         });

// A simulated model, the file to write and the samples per pixel the file must have: 1 for grey, 3
// for colour, although the camera delivers four bytes for a colour pixel. The file names cover
// both .tif and .tiff.
struct SnapCase {
    const char* model;
    const char* file;
    unsigned samples;
};

class BrcamSnapTest : public BrcamTest, public ::testing::WithParamInterface<SnapCase> {};

TEST_P(BrcamSnapTest, TiffHoldsExactlyThePixelsTheSimulatorDelivered) {
    const std::string path = File(GetParam().file);
    // brcam runs unpaced because the frame it is compared with is taken unpaced in this process.
    // Only with equal frame numbering can the two pictures be expected to be the same.
    const Result result =
        Brcam({"--model", GetParam().model, "snap", "-o", path}, "BRCAMD_UNPACED=1");
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    EXPECT_CONTAINS(result.out, "snap: wrote " + path);

    const std::vector<TiffPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 1u);
    // The value FindModel returns is dereferenced without a check, so the name must be one the
    // simulator knows; it is the same name brcam gets with --model.
    const brcamsim::Model model = *brcamsim::FindModel(GetParam().model);
    EXPECT_EQ(pages[0].width, model.sensorWidth);
    EXPECT_EQ(pages[0].height, model.sensorHeight);
    EXPECT_EQ(pages[0].samples, GetParam().samples);
    EXPECT_EQ(pages[0].bits, 8u);
    EXPECT_CONTAINS(pages[0].tags, "Camera=Camera\n");
    const standin::Frame frame = SnapInProcess(GetParam().model);
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both pictures on a
    // mismatch. A grey one of 1280 x 1024 alone has 1310720 bytes.
    EXPECT_TRUE(pages[0].bytes == FileSamplesOf(frame)) << "pixels differ from the simulator's";
}

INSTANTIATE_TEST_SUITE_P(Models, BrcamSnapTest,
                         ::testing::Values(SnapCase{"mono", "mono.tif", 1},
                                           SnapCase{"color", "color.tiff", 3},
                                           SnapCase{"color-roi", "roi.tif", 3}),
                         [](const ::testing::TestParamInfo<SnapCase>& info) {
                             std::string name = info.param.model;
                             // Test names may not hold a hyphen, so "color-roi" becomes
                             // "color_roi".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(BrcamTest, SnapWritesPngAndPnmThatReadBackWithThePixels) {
    const standin::Frame frame = SnapInProcess("mono");
    const std::vector<unsigned char> expected = FileSamplesOf(frame);

    ASSERT_EQ(
        Brcam({"--model", "mono", "snap", "-o", File("snap.png")}, "BRCAMD_UNPACED=1").exitCode, 0);
    png_image png{};
    // The version must be set before libpng's simplified reader is called. Beginning the read
    // fills in the size and the file's own format; the format wanted is set after that and before
    // PNG_IMAGE_SIZE, which works the buffer size out from it. The row stride of 0 asks for rows
    // without padding, so the buffer can be compared directly.
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, File("snap.png").c_str()));
    png.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(png.width, frame.width);
    EXPECT_TRUE(pixels == expected);

    ASSERT_EQ(
        Brcam({"--model", "mono", "snap", "-o", File("snap.pgm")}, "BRCAMD_UNPACED=1").exitCode, 0);
    const std::string pgm = ReadFile(File("snap.pgm"));
    // Between "P5" and the size stand comment lines with the frame's tags, and their number is not
    // fixed here. The size and the maximum value are therefore searched for as one text, and the
    // pixels start right behind it.
    const std::string header =
        "\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    ASSERT_EQ(pgm.rfind("P5\n# Camera=Camera\n", 0), 0u);
    const std::size_t data = pgm.find(header);
    ASSERT_NE(data, std::string::npos);
    // Everything from the header to the end of the file must equal the pixels, so a single byte
    // missing or added at the end fails too.
    EXPECT_TRUE(std::vector<unsigned char>(pgm.begin() + static_cast<long>(data + header.size()),
                                           pgm.end()) == expected);
}

TEST_F(BrcamTest, SnapShortcutsSetBinningRegionAndExposure) {
    const std::string path = File("small.tif");
    const Result result = Brcam({"--model", "color-roi", "snap", "--binning", "2", "--roi",
                                 "16,8,320,240", "--exposure", "2.5", "-o", path});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    const std::vector<TiffPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 1u);
    // The page has the size that was asked for, not half of it: with binning 2 the region is
    // counted in pixels of the binned frame, so brcam must not scale it.
    EXPECT_EQ(pages[0].width, 320u);
    EXPECT_EQ(pages[0].height, 240u);
    EXPECT_CONTAINS(pages[0].tags, "Binning=2\n");
    // No line feed at the end of the text, unlike the binning above, because the camera gives the
    // value with more decimals than were typed, as in 12.5000.
    EXPECT_CONTAINS(pages[0].tags, "Exposure (msec)=2.5");
}

// The settings of one camera, saved and applied to a fresh one before the command; those of a
// recording likewise; a file with a refused value changes nothing and names it.
TEST_F(BrcamTest, SettingsFileOrRecordingIsAppliedBeforeTheCommand) {
    // Three properties moved away from their start values, as global options. The commands below
    // that use them all start a fresh simulated camera, so whatever a later run shows has come
    // from its own arguments and files.
    const std::vector<std::string> set = {
        "--model", "color-roi",         "--set", "Binning=2", "--set", "Exposure (msec)=12.5",
        "--set",   "TransposeMirrorY=1"};
    // Appends a command to a copy of the options above, so the order stays global options first
    // and then the command. The list is held by reference and must outlive the lambda, which it
    // does within this test.
    const auto with = [&set](std::vector<std::string> more) {
        std::vector<std::string> args = set;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string saved = File("s.json");
    ASSERT_EQ(Brcam(with({"settings", "save", saved})).exitCode, 0);
    const Result first = Brcam(with({"props"}));
    const Result applied = Brcam({"--model", "color-roi", "--settings", saved, "props"});
    ASSERT_EQ(applied.exitCode, 0) << Capture(applied);
    // Comparing the full tables of properties shows that the file restores the whole camera: a
    // property that was left out, or changed by the order in which others were applied, would show
    // as a differing row.
    EXPECT_EQ(applied.out, first.out);
    EXPECT_EQ(applied.err, "");

    const std::string run = File("run.ome.tif");
    ASSERT_EQ(Brcam(with({"snap", "--roi", "8,4,200,100", "-o", run})).exitCode, 0);
    // Saving settings under a recording's name is refused, and the recording stays as it was.
    const Result overRecording = Brcam(with({"settings", "save", run}));
    EXPECT_EQ(overRecording.exitCode, 1);
    EXPECT_CONTAINS(overRecording.err, "that is an image file's name; a settings file is JSON");
    // The recording's settings come first and --set goes on top: TransposeXY was not among the
    // values it was recorded with, and must read 1 here next to the three that come from the file.
    const Result recorded =
        Brcam({"--model", "color-roi", "--settings", run, "--set", "TransposeXY=1", "get",
               "Binning", "Exposure (msec)", "TransposeMirrorY", "TransposeXY"});
    ASSERT_EQ(recorded.exitCode, 0) << Capture(recorded);
    EXPECT_EQ(recorded.out,
              "Binning=2\nExposure (msec)=12.5000\nTransposeMirrorY=1\nTransposeXY=1\n");

    std::string text = ReadFile(saved);
    // Puts a gain the camera refuses into the saved file. The text replaced is 20 characters long
    // and so is the new one, the shorter number being filled up with two spaces, which JSON
    // permits there. If the saved file had another gain, find would return npos and replace would
    // throw, so the test cannot go on with an unchanged file.
    text.replace(text.find("\"ShutterGain\": \"160\""), 20, "\"ShutterGain\": \"9\"  ");
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before brcam reads it.
    std::ofstream(File("bad.json")) << text;
    const Result refused =
        Brcam({"--model", "color-roi", "--settings", File("bad.json"), "get", "Binning"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_CONTAINS(refused.err,
                    "the camera refused a value\n  cannot set \"ShutterGain\" to \"9\"");
    // Values that were accepted before the refused one must not stay behind. The empty standard
    // output below shows that the get command was not run either.
    EXPECT_CONTAINS(refused.err, "the camera was put back to the values it had");
    EXPECT_EQ(refused.out, "");
}

// The figures of a live summary.
struct LiveFigures {
    // Frames the camera took, times the queue refused one, frames lost by that and pages written.
    // Pages is 0 when the summary has no line about a written file.
    unsigned long frames = 0, queueFull = 0, lost = 0, pages = 0;
};

// The whole number right after the first `prefix` in `text`, or -1.
long NumberAfter(const std::string& text, const std::string& prefix) {
    // From "live: 3 frames in" and the prefix "live: " this gives 3, as strtol stops at the first
    // character that is not a digit. When there is no digit at all strtol leaves end at the start,
    // which is how "no number" is told from a real 0.
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    const char* start = text.c_str() + at + prefix.size();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    return end == start ? -1 : value;
}

LiveFigures ParseSummary(const std::string& out) {
    LiveFigures figures;
    // This relies on the line with the frame count being the first to start with "live: "; the
    // line "live: wrote" comes after it. A figure that is not in the text is -1 cast to unsigned,
    // a huge number and not 0, so a comparison with the expected count fails.
    figures.frames = static_cast<unsigned long>(NumberAfter(out, "live: "));
    figures.queueFull = static_cast<unsigned long>(NumberAfter(out, "queue-full events: "));
    figures.lost = static_cast<unsigned long>(NumberAfter(out, "frames lost: "));
    const std::size_t wrote = out.find("live: wrote ");
    // The text is cut at "live: wrote" before the bracket is searched for, because the line about
    // the queue has a bracket of its own. "live: wrote live.tif (8 pages; ..." then gives 8. A
    // path that itself held a space and a bracket would be misread.
    figures.pages = wrote == std::string::npos
                        ? 0
                        : static_cast<unsigned long>(NumberAfter(out.substr(wrote), " ("));
    return figures;
}

// A page without the tag gives -1 and keeps its place in the list, so the list is as long as the
// file has pages.
std::vector<long> ImageNumbers(const std::vector<TiffPage>& pages) {
    std::vector<long> numbers;
    for (const TiffPage& page : pages) {
        numbers.push_back(NumberAfter(page.tags, "ImageNumber="));
    }
    return numbers;
}

TEST_F(BrcamTest, LiveStackHasAPagePerFrameWithItsTagsAndASummary) {
    const std::string path = File("live.tif");
    const Result result = Brcam({"--model", "mono", "live", "-n", "8", "-o", path});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    EXPECT_CONTAINS(result.out, "frames per second");
    EXPECT_CONTAINS(result.out, "MiB/s");
    EXPECT_CONTAINS(result.out, "queue-full events: 0, frames lost: 0");
    EXPECT_CONTAINS(result.out, "live: wrote " + path + " (8 pages; completed in ");
    // The bar is drawn with carriage returns. Standard error is a file in this run, so none may be
    // in it.
    EXPECT_EQ(result.err.find("\r"), std::string::npos) << "progress bar drawn off a terminal";

    const std::vector<TiffPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 8u);
    const brcamsim::Model model = *brcamsim::FindModel("mono");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].width, model.sensorWidth);
        EXPECT_EQ(pages[i].samples, 1u);
        EXPECT_CONTAINS(pages[i].tags, "Camera=Camera\n");
        // With no frame lost, page i carries number i. The line feed after the number makes the
        // match exact, so that 1 would not be found in 10.
        EXPECT_CONTAINS(pages[i].tags, "ImageNumber=" + std::to_string(i) + "\n");
        EXPECT_CONTAINS(pages[i].tags, "ElapsedTime-ms=");
        EXPECT_CONTAINS(pages[i].tags, "StartTime-ms=");
    }
}

TEST_F(BrcamTest, LivePagesHoldExactlyThePixelsTheSimulatorDelivered) {
    const std::string path = File("colour.tif");
    const Result result =
        Brcam({"--model", "color", "live", "-n", "2", "-o", path}, "BRCAMD_UNPACED=1");
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    const std::vector<TiffPage> pages = ReadTiff(path);
    // A second run of the same model in this process, from a freshly opened camera, so that frame
    // i here has the number of page i in the file.
    const std::vector<standin::Frame> frames = LiveInProcess("color", 2);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(frames.size(), 2u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].samples, 3u);
        EXPECT_TRUE(pages[i].bytes == FileSamplesOf(frames[i])) << "page " << i << " differs";
    }
    // Without this the comparison above would prove little: if the simulator gave the same picture
    // twice, a file with one frame written to both pages would pass.
    EXPECT_FALSE(pages[0].bytes == pages[1].bytes) << "two live frames came out the same";
}

// The commands of scripts/demo, and the files a person then finds in out/.
TEST_F(BrcamTest, DemoFilesReadBackWithTheirSizePagesAndTags) {
    fs::create_directories(dir / "out");
    const std::string snap = File("out/snap.tif");
    const std::string mono = File("out/snap-mono.png");
    const std::string live = File("out/live.tif");
    ASSERT_EQ(Brcam({"info"}).exitCode, 0);
    ASSERT_EQ(Brcam({"props"}).exitCode, 0);
    ASSERT_EQ(Brcam({"snap", "-o", snap}).exitCode, 0);
    ASSERT_EQ(Brcam({"--model", "mono", "snap", "--exposure", "5", "-o", mono}).exitCode, 0);
    const Result run = Brcam({"--model", "mono", "live", "-n", "50", "-o", live});
    ASSERT_EQ(run.exitCode, 0) << Capture(run);
    EXPECT_CONTAINS(run.out, "frames per second");

    // The first snap names no model, so this also pins down which one brcam uses when it is not
    // told.
    const brcamsim::Model colour = *brcamsim::FindModel("color-roi");
    const std::vector<TiffPage> snapPages = ReadTiff(snap);
    ASSERT_EQ(snapPages.size(), 1u);
    EXPECT_EQ(snapPages[0].width, colour.sensorWidth);
    EXPECT_EQ(snapPages[0].height, colour.sensorHeight);
    EXPECT_EQ(snapPages[0].samples, 3u);
    EXPECT_CONTAINS(snapPages[0].tags, "PixelType=32bit_BGR\n");

    const brcamsim::Model grey = *brcamsim::FindModel("mono");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, mono.c_str()));
    EXPECT_EQ(png.width, grey.sensorWidth);
    EXPECT_EQ(png.height, grey.sensorHeight);
    // After the read has begun, the format describes the file itself. Equal to plain grey means
    // that the file has no colour, no alpha channel and no palette; it is not converted here, as
    // it is in the test that reads the pixels.
    EXPECT_EQ(png.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
    // Only the header was read. Finishing the read would have released libpng's memory; since that
    // is not done, it has to be freed here.
    png_image_free(&png);

    const std::vector<TiffPage> livePages = ReadTiff(live);
    ASSERT_EQ(livePages.size(), 50u);
    // Fifty pages of which the last has number 49: together with the page count this shows that no
    // frame went missing on the way.
    EXPECT_EQ(ImageNumbers(livePages).back(), 49);
    for (const TiffPage& page : livePages) {
        EXPECT_EQ(page.width, grey.sensorWidth);
        EXPECT_EQ(page.height, grey.sensorHeight);
        EXPECT_EQ(page.samples, 1u);
        EXPECT_CONTAINS(page.tags, "Camera=Camera\n");
    }
}

TEST_F(BrcamTest, TimedRunStopsWhenTheTimeIsUp) {
    const std::string path = File("timed.tif");
    const auto start = std::chrono::steady_clock::now();
    const Result result = Brcam({"--model", "mono", "live", "--seconds", "1", "-o", path});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // Only a lower bound: a loaded machine may take longer, but stopping before the second is over
    // is wrong on any machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const LiveFigures figures = ParseSummary(result.out);
    EXPECT_GT(figures.frames, 0u);
    // How many frames fit into the time depends on the machine, so the count is not fixed. What
    // must hold is that the summary agrees with itself and, below, with the pages really in the
    // file.
    EXPECT_EQ(figures.pages, figures.frames);
    EXPECT_EQ(ReadTiff(path).size(), figures.pages);
    // brcam stopped the run, not the user: the camera's word for every stop stays out of the
    // default output, and -v shows it.
    EXPECT_EQ(result.err.find("interrupted by the user"), std::string::npos) << result.err;
    EXPECT_CONTAINS(result.err, "[Camera] Sequence thread exiting\n");
    const Result verbose = Brcam({"-v", "--model", "mono", "live", "--seconds", "0.2"});
    ASSERT_EQ(verbose.exitCode, 0) << Capture(verbose);
    EXPECT_CONTAINS(verbose.err, "[Camera] SeqAcquisition interrupted by the user\n");
}

TEST_F(BrcamTest, ProgressBarIsDrawnOnATerminal) {
    // script(1) gives brcam a terminal for its standard error.
    const std::string live = Quote(BRCAM_BINARY) + " --module " + Quote(FAKE_MODULE) +
                             " live -n 500 --queue-frames 1000";
    // script runs the command given with -c on a terminal of its own, -e makes it return the
    // command's exit status and -q drops its own messages; its record goes to /dev/null. Both
    // streams of brcam then arrive mixed in result.out. The queue has room for 1000 frames, more
    // than the whole run of 500, so this fast camera cannot lose one and the bar must end full.
    const Result result = Brcam({"-qec", live, "/dev/null"}, "", "script");
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    EXPECT_CONTAINS(result.out, "\r[##############################] 500 frames written");
}

TEST_F(BrcamTest, TimelapseShowsItsTimePointsOnATerminalAndNeedsItsLength) {
    const std::string path = File("progress.ome.zarr");
    const std::string timelapse = Quote(BRCAM_BINARY) + " --model mono timelapse --interval " +
                                  "0.2s --count 3 -o " + Quote(path);
    const Result result = Brcam({"-qec", timelapse, "/dev/null"}, "", "script");
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // A loaded machine may take a point late; the line then says so between the two.
    EXPECT_CONTAINS(result.out, "] time point 1 of 3, 1 frame, ");
    EXPECT_CONTAINS(result.out, ", next in ");
    EXPECT_CONTAINS(result.out, "\r[##############################] time point 3 of 3, 3 frames");
    EXPECT_CONTAINS(result.out, "timelapse: wrote " + path + " (3 frames)");

    // Two usage errors: a time lapse without an end, and an interval of zero.
    const Result unbounded = Brcam({"timelapse", "--interval", "1s", "-o", path});
    EXPECT_EQ(unbounded.exitCode, 2);
    EXPECT_CONTAINS(unbounded.err, "timelapse needs --count N or --duration TIME");
    const Result badInterval = Brcam({"timelapse", "--interval", "0s", "-n", "2", "-o", path});
    EXPECT_EQ(badInterval.exitCode, 2);
    EXPECT_CONTAINS(badInterval.err, "needs a time such as 30s");
}

TEST_F(BrcamTest, LogLinesOnATerminalGoAboveTheProgressBar) {
    // Frames 1 ms apart: the bar is drawn before the camera logs the end of its run.
    const std::string live = Quote(BRCAM_BINARY) + " --module " + Quote(FAKE_MODULE) +
                             " --set FrameGap-us=1000 live -n 400";
    const Result result = Brcam({"-qec", live, "/dev/null"}, "", "script");
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // The bar is erased, the line printed whole at the start of the line, and the bar redrawn.
    EXPECT_CONTAINS(result.out, "\r\033[K[Camera] Sequence thread exiting\r\n[");
    EXPECT_CONTAINS(result.out, "] 400 frames written");

    // Everything arrives on the one terminal, so standard output is where both the log lines and
    // the bar would show up. It also checks that -q is accepted after the command's own options.
    const Result quiet = Brcam({"-qec", live + " -q", "/dev/null"}, "", "script");
    ASSERT_EQ(quiet.exitCode, 0) << Capture(quiet);
    EXPECT_EQ(quiet.out.find("Sequence thread"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("frames written"), std::string::npos) << "bar drawn though quiet";
}

TEST_F(BrcamTest, FramesWithMalformedTagsFailTheRun) {
    const Result result = Brcam({"--module", FAKE_MODULE, "--set", "BadTags=1", "live", "-n", "3"});
    EXPECT_EQ(result.exitCode, 1) << Capture(result);
    // The camera makes the tags of each of the three frames malformed, and each is counted; the
    // run must not end as a success although all its frames arrived.
    EXPECT_CONTAINS(result.err, "brcam: 3 frames came with malformed tags\n");
}

TEST_F(BrcamTest, StallMessageGivesTheTimeWaitedAndItsRule) {
    // One frame, then a gap far longer than the timeout; the fake camera's exposure is 10 ms.
    const Result result = Brcam({"--module", FAKE_MODULE, "--set", "FrameGap-us=1500000", "live",
                                 "-n", "5", "--stall-timeout", "0.2"});
    EXPECT_EQ(result.exitCode, 1) << Capture(result);
    // The time is worked out, not measured: 0.2 s plus three exposures of 10 ms is 0.23 s. The gap
    // of 1.5 s between frames is far above that, so the second frame cannot come in time even on a
    // slow machine.
    EXPECT_CONTAINS(result.err,
                    "brcam: no frame arrived for 0.23 s (the stall timeout of 0.2 s plus three "
                    "exposures); the run was stopped\n");
    // The one frame before the gap is counted in the singular.
    EXPECT_CONTAINS(result.out, "live: 1 frame in ");
    EXPECT_CONTAINS(result.out, "live: 1 frame received (no -o, not saved)\n");
    EXPECT_EQ(result.out.find("1 frames"), std::string::npos) << result.out;
}

TEST_F(BrcamTest, SummaryShowsAQueueOfLessThanAMebibyte) {
    const Result result = Brcam({"--module", FAKE_MODULE, "live", "-n", "2", "--queue-mib", "0.5"});
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // Half a MiB must be shown as 0.5 and not rounded to a whole number.
    EXPECT_CONTAINS(result.out, "queue: 64 frames / 0.5 MiB (");
    EXPECT_CONTAINS(result.out, "as asked), queue-full events: 0");
}

TEST_F(BrcamTest, InterruptStopsTheRunAndKeepsWhatWasWritten) {
    const std::string path = File("interrupted.tif");
    // The shell starts brcam in the background and sends it SIGINT up to eight times, 0.3 s apart,
    // then returns its exit status with wait. A shell without job control starts background
    // commands with SIGINT ignored, so a signal that comes early does no harm, and the later ones
    // work only because brcam installs a handler of its own. The messages of kill are dropped, as
    // brcam may be gone before the last round.
    const std::string live = Quote(BRCAM_BINARY) + " --module " + Quote(FAKE_MODULE) +
                             " --set FrameGap-us=1000 live --seconds 60 -o " + Quote(path);
    const auto start = std::chrono::steady_clock::now();
    const Result result =
        // Interrupts more than once, in case the first comes before brcam is listening.
        Brcam({"-c", live + " & for i in 1 2 3 4 5 6 7 8; do sleep 0.3; kill -INT $! 2>/dev/null; "
                            "done; wait $!"},
              "", "/bin/sh");
    // The signals take about 2.4 s and the run was to last 60 s, so a bound of 30 s tells an
    // interrupted run from one that went on to its end, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 130) << Capture(result);
    EXPECT_CONTAINS(result.err, "interrupted; the run was stopped");
    const LiveFigures figures = ParseSummary(result.out);
    EXPECT_GT(figures.frames, 0u);
    // The file must have been closed properly after the interrupt: it can be read back and has as
    // many pages as the summary says.
    EXPECT_EQ(ReadTiff(path).size(), figures.pages);
}

// A live frame waiting for an hour's readout time ends its wait when Ctrl-C stops the run.
TEST_F(BrcamTest, InterruptEndsALongReadoutWait) {
    // The readout time of 3600000 ms is one hour, and three frames are asked for. The run can end
    // within the bound below only if the wait itself is cut short, not merely checked between two
    // frames.
    const std::string live = Quote(BRCAM_BINARY) + " --module " + Quote(CAMERA_MODULE) +
                             " --set ReadoutTime=3600000 live -n 3";
    const auto start = std::chrono::steady_clock::now();
    const Result result =
        Brcam({"-c", live + " & for i in 1 2 3 4 5 6 7 8; do sleep 0.3; kill -INT $! 2>/dev/null; "
                            "done; wait $!"},
              "", "/bin/sh");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.exitCode, 130) << Capture(result);
    EXPECT_CONTAINS(result.err, "interrupted; the run was stopped");
    // Here the user did interrupt: the camera's line is shown.
    EXPECT_CONTAINS(result.err, "[Camera] SeqAcquisition interrupted by the user\n");
}

TEST_F(BrcamTest, FindsTheModuleInTheLibFolderBesideAnInstalledBinary) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    // brcam is copied and not linked, so that its own path really lies in this folder. The module
    // is linked under its own file name, and no --module is given.
    fs::copy_file(BRCAM_BINARY, dir / "bin" / "brcam");
    const fs::path module = dir / "lib" / fs::path(CAMERA_MODULE).filename();
    fs::create_symlink(CAMERA_MODULE, module);
    // As installed, the driver lies beside the module, which finds it there.
    fs::create_symlink(CAMERA_DRIVER, dir / "lib" / fs::path(CAMERA_DRIVER).filename());
    const Result result = Brcam({"info"}, "", (dir / "bin" / "brcam").string());
    ASSERT_EQ(result.exitCode, 0) << Capture(result);
    // The path printed must be the one in the test's lib folder. That the command worked would not
    // be enough, as brcam could have found the module in the place where it was built.
    EXPECT_CONTAINS(result.out, "module:            " + module.string() + "\n");
}

// Checks that every frame of a run is a page or counted as lost, and the gaps are the losses.
void ExpectEveryFrameAccountedFor(const Result& result, const std::string& path,
                                  int lostStatus = 3) {
    // Example: of 6 frames the pages have the numbers 0, 1 and 4. The first two add no gap; 4
    // where 2 was expected adds 2, and 5 is expected next; the end adds 6 - 5 = 1. That makes 3,
    // which must equal the frames reported lost, and 3 pages plus 3 lost are the 6 frames taken.
    const LiveFigures figures = ParseSummary(result.out);
    EXPECT_EQ(figures.pages + figures.lost, figures.frames) << result.out;
    const std::vector<long> numbers = ImageNumbers(ReadTiff(path));
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(numbers.size(), figures.pages);
    unsigned long gaps = 0;
    long expected = 0;
    for (long number : numbers) {
        // The numbers must rise strictly: a repeated page, one out of order and one without a
        // number, read as -1, are all below what is expected. It also keeps the subtraction below
        // from going negative before the cast.
        ASSERT_GE(number, expected) << "pages out of order";
        gaps += static_cast<unsigned long>(number - expected);
        expected = number + 1;
    }
    // Frames lost after the last page written leave no gap between pages, so they are counted from
    // the total. If no page was written, expected is still 0 and every frame counts as lost.
    gaps += figures.frames - static_cast<unsigned long>(expected);
    EXPECT_EQ(gaps, figures.lost);
    EXPECT_CONTAINS(result.out, "frames: " + std::to_string(figures.frames) + " taken, " +
                                    std::to_string(figures.pages) + " written, " +
                                    std::to_string(figures.lost) + " lost, 0 not written\n");
    if (figures.lost > 0) {
        // Lost frames have an exit status of their own, so that a script can tell them from
        // success and from other failures even though a file was written.
        EXPECT_EQ(result.exitCode, lostStatus) << "lost frames reported as success";
        EXPECT_CONTAINS(result.err, std::to_string(figures.lost) +
                                        (figures.lost == 1 ? " frame lost" : " frames lost"));
    } else {
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

TEST_F(BrcamTest, OverflowingATinyQueueReportsEveryLostFrame) {
    const std::string path = File("overflow.tif");
    const Result result =
        Brcam({"--module", FAKE_MODULE, "live", "-n", "3000", "--queue-frames", "1", "-o", path});
    const LiveFigures figures = ParseSummary(result.out);
    EXPECT_EQ(figures.frames, 3000u);
    // The queue of one frame must really have overflowed; otherwise the accounting below would
    // pass without having seen a single loss.
    EXPECT_GT(figures.queueFull, 0u);
    EXPECT_GT(figures.lost, 0u);
    ExpectEveryFrameAccountedFor(result, path);
}

TEST_F(BrcamTest, UnpacedCameraIntoATinyQueueLosesNoFrameSilently) {
    const std::string path = File("unpaced.tif");
    const Result result =
        Brcam({"--model", "mono", "live", "-n", "60", "--queue-frames", "2", "-o", path},
              "BRCAMD_UNPACED=1");
    // Whether this queue overflows depends on the speed of the machine, so a loss is not demanded,
    // unlike with the fake camera above. The helper accepts both outcomes as long as the figures,
    // the file and the exit status agree.
    EXPECT_EQ(ParseSummary(result.out).frames, 60u) << Capture(result);
    ExpectEveryFrameAccountedFor(result, path);
}

TEST_F(BrcamTest, EndOnOverflowSaysTheQueueWasFullInCorrectEnglish) {
    const std::string path = File("overflow.tif");
    const Result result = Brcam({"--module", FAKE_MODULE, "live", "-n", "3000", "--queue-frames",
                                 "1", "--end-on-overflow", "-o", path});
    EXPECT_EQ(result.exitCode, 3) << Capture(result);
    EXPECT_CONTAINS(result.err, "the image queue was full and the run ended on overflow");
    EXPECT_EQ(result.err.find("ended the run by itself"), std::string::npos) << result.err;
    // The run ends at the first frame the queue refuses, so there is exactly one queue-full event
    // and one lost frame however fast the machine is. That makes the singular forms testable.
    EXPECT_CONTAINS(result.err, "1 frame lost: the image queue was full once and refused it");
    EXPECT_EQ(result.err.find("1 frames"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("1 times"), std::string::npos) << result.err;
    ExpectEveryFrameAccountedFor(result, path);
}

// A run the camera ends is reported from what the host knows, at once: no snap to learn why,
// which would first wait out the snap delay and expose over the last image.
TEST_F(BrcamTest, ARunTheCameraEndsIsReportedAtOnceWithoutASnap) {
    const auto started = std::chrono::steady_clock::now();
    // The snap delay is set to 8 s so that a snap taken to learn the reason would be noticed by
    // the time it costs. Unpaced, the 20 frames before the failure take little time themselves, so
    // the limit of 6 s below lies between the two cases.
    const Result result =
        Brcam({"--model", "mono", "--set", "SnapDelay (msec)=8000", "live", "-n", "100"},
              "BRCAMD_FAIL=TakeRawSnapshot@20 BRCAMD_UNPACED=1");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.exitCode, 1) << Capture(result);
    EXPECT_CONTAINS(result.err,
                    "brcam: the camera ended the run by itself after 20 of 100 frames; it gave no "
                    "reason\n");
    EXPECT_LT(seconds, 6.0) << "the 8 s snap delay was waited out";
}

// Launchers that close standard streams, or give a full disk as standard output.

// With a standard stream closed, the file brcam writes must not take its descriptor: the log
// lines (standard error) or the results (standard output) would be written into the file.
TEST_F(BrcamTest, ClosedStandardStreamsNeverReachTheOutputFile) {
    // Opening a file gives the lowest free descriptor. With standard error closed the output file
    // could become number 2, with standard output closed as well number 1, and with all three
    // closed number 0; the combinations take these in turn.
    for (const std::string closing : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const std::string path = File("closed.ome.tif");
        // Removed before each round, so that a good file from the round before cannot make this
        // one pass.
        fs::remove(path);
        // The closing text is added unquoted, since the shell has to act on it. It applies to
        // brcam alone and comes after the redirections of the outer shell, so brcam's streams are
        // closed although the test collects the shell's output.
        const std::string live =
            Quote(BRCAM_BINARY) + " --model mono live -n 5 -o " + Quote(path) + " " + closing;
        const Result result = Brcam({"-c", live}, "", "/bin/sh");
        ASSERT_EQ(result.exitCode, 0) << Capture(result);
        const std::vector<TiffPage> pages = ReadTiff(path);
        ASSERT_EQ(pages.size(), 5u);
        for (const TiffPage& page : pages) EXPECT_EQ(page.width * page.height, 1280u * 1024u);
        EXPECT_CONTAINS(pages[0].description, "<OME");
        // The log line is searched for in the raw bytes, because text that slipped in between the
        // pages need not disturb a TIFF reader.
        EXPECT_EQ(ReadFile(path).find("Sequence thread exiting"), std::string::npos);
    }
    // A plain file shows a stray log line at once.
    const std::string pgm = File("closed.pgm");
    const Result snap =
        Brcam({"-c", Quote(BRCAM_BINARY) + " --model mono snap -o " + Quote(pgm) + " 2>&-"}, "",
              "/bin/sh");
    ASSERT_EQ(snap.exitCode, 0) << Capture(snap);
    const std::string bytes = ReadFile(pgm);
    EXPECT_EQ(bytes.rfind("P5", 0), 0u);
    // The bracketed form is what a log line starts with. The file's own tag comments hold
    // "Camera=" and do not match.
    EXPECT_EQ(bytes.find("[Camera]"), std::string::npos);
}

TEST_F(BrcamTest, ResultsThatCannotBeWrittenFailTheCommand) {
    for (const std::string& command :
         std::vector<std::string>{"--json props", "props", "--model mono get Binning",
                                  "--json --module " + Quote(FAKE_MODULE) + " live -n 2"}) {
        SCOPED_TRACE(command);
        // Every write to /dev/full fails with "No space left on device". Output this short can
        // stay in a buffer until the end, so the error may show only when it is flushed; brcam has
        // to check that before it chooses its exit status. The command is not quoted as a whole
        // because the shell must split it into words.
        const Result result =
            Brcam({"-c", Quote(BRCAM_BINARY) + " " + command + " >/dev/full"}, "", "/bin/sh");
        EXPECT_EQ(result.exitCode, 1) << Capture(result);
        EXPECT_CONTAINS(result.err,
                        "brcam: cannot write the results to standard output: No space left on "
                        "device\n");
    }
}

// The loader maps a library straight from its file; a cut-off file is refused before that.
TEST_F(BrcamTest, TruncatedOrForeignModuleFilesAreClearErrors) {
    const std::string whole = ReadFile(CAMERA_MODULE);
    // Makes sure that the fixed sizes below, up to 4096 bytes, and half of the file do cut the
    // module where they are meant to.
    ASSERT_GT(whole.size(), 100000u);
    // Each length ends inside another part of a 64-bit ELF file: 2 bytes are less than its
    // four-byte magic, 40 less than the 64-byte header, and 100 leaves the header whole but cuts
    // the program header table, whose entries take 56 bytes each. At 4096 the headers are there
    // and a segment is not. One byte less than the whole is the smallest cut and must be noticed
    // as well.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {2, "not a shared library: the file has only 2 bytes"},
        {40, "the file is truncated: the ELF header"},
        {100, "the file is truncated: the program header table"},
        {4096, "the file is truncated: loadable segment"},
        {whole.size() / 2, "the file is truncated"},
        {whole.size() - 1, "the file is truncated"},
    };
    for (const auto& [size, message] : cases) {
        SCOPED_TRACE(size);
        const std::string path = File("cut.so");
        std::ofstream(path, std::ios::binary) << whole.substr(0, size);
        const Result result = Brcam({"--module", path, "info"});
        EXPECT_EQ(result.exitCode, 1) << Capture(result);
        // The message must follow the path directly, so the reason is the one brcam found itself
        // and not the text of the system's loader.
        EXPECT_CONTAINS(result.err, "brcam: cannot load module " + path + ": " + message);
    }
    const std::string text = File("notes.so");
    std::ofstream(text) << "not a library at all\n";
    const Result foreign = Brcam({"--module", text, "info"});
    EXPECT_EQ(foreign.exitCode, 1) << Capture(foreign);
    // Long enough not to be refused for its length alone, so the file is judged by its first bytes
    // and gets a message that differs from that of a truncated library.
    EXPECT_CONTAINS(foreign.err, "not a shared library (neither an ELF nor a PE file)");
}

}  // namespace
