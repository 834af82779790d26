// The image-file library on its own: what a stack keeps when a page cannot be written, what
// it refuses, and what is left when nothing was written. Files are read back with libtiff.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tools/imagefiles/Colour.h"
#include "tools/imagefiles/ImageWriter.h"

namespace fs = std::filesystem;
using imagefiles::FrameInfo;
using imagefiles::ImageView;
using imagefiles::WriteError;

namespace {

class ImageWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TEST_WORK_DIR) / "imagefiles" /
              (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    std::string File(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// A grey frame whose every pixel is `value`.
struct Frame {
    explicit Frame(unsigned char value, unsigned width = 64, unsigned height = 48)
        : pixels(std::size_t{width} * height, value), view{pixels.data(), width, height, 1} {}
    std::vector<unsigned char> pixels;
    ImageView view;
};

FrameInfo Tags(int number) {
    FrameInfo info;
    info.tags = {{"ImageNumber", std::to_string(number)}};
    info.elapsedMs = 10.0 * number;
    info.exposureMs = 5.0;
    return info;
}

imagefiles::StackInfo Stack() {
    imagefiles::StackInfo info;
    info.stack = true;
    info.properties = {{"Binning", "1"}};
    return info;
}

struct TiffContents {
    std::vector<unsigned char> firstPixels;  // first pixel of each page
    std::string description;
};

TiffContents ReadTiff(const std::string& path) {
    TiffContents contents;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return contents;
    char* description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description)) {
        contents.description = description;
    }
    do {
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        if (TIFFReadScanline(tiff, row.data(), 0) == 1) contents.firstPixels.push_back(row[0]);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return contents;
}

// Lowers the file size limit for as long as it lives; writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved{};
};

class FailedPageTest : public ImageWriterTest, public ::testing::WithParamInterface<const char*> {};

// The limit is set after the writer opened its file, so the page's first bytes go out before a
// write fails: the stack must cut that half page off again.
TEST_P(FailedPageTest, StackKeepsEveryWholePageBeforeIt) {
    const std::string path = File(std::string("stack") + GetParam());
    auto writer = imagefiles::Open(path, Stack());
    writer->Add(Frame(10).view, Tags(0));
    writer->Add(Frame(20).view, Tags(1));
    const std::uint64_t twoPages = fs::file_size(path);
    {
        const FileSizeLimit limit(twoPages + 1000);
        try {
            writer->Add(Frame(30).view, Tags(2));
            FAIL() << "a page past the file size limit was written";
        } catch (const WriteError& e) {
            EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        }
        EXPECT_THROW(writer->Add(Frame(40).view, Tags(3)), WriteError);
    }
    writer->Close();
    EXPECT_EQ(writer->FramesWritten(), 2u);

    if (path.size() > 4 && path.substr(path.size() - 4) == ".pgm") {
        EXPECT_EQ(fs::file_size(path), twoPages) << "half a page left after the last whole one";
        return;
    }
    const TiffContents contents = ReadTiff(path);
    EXPECT_EQ(contents.firstPixels, (std::vector<unsigned char>{10, 20}));
    EXPECT_NE(contents.description.find("SizeT=\"2\""), std::string::npos);
    EXPECT_NE(contents.description.find("PlaneCount=\"2\""), std::string::npos);
    EXPECT_NE(contents.description.find("TheT=\"1\" DeltaT=\"10\""), std::string::npos);
    EXPECT_EQ(contents.description.find("TheT=\"2\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedPageTest, ::testing::Values(".ome.tif", ".pgm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("tif") != std::string::npos
                                        ? "tiff"
                                        : "pgm";
                         });

class FormatTest : public ImageWriterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormatTest, StackRefusesAnImageOfAnotherSizeAndKeepsItsPages) {
    const std::string path = File(std::string("stack") + GetParam());
    auto writer = imagefiles::Open(path, Stack());
    writer->Add(Frame(1).view, Tags(0));
    EXPECT_THROW(writer->Add(Frame(2, 32, 48).view, Tags(1)), WriteError);
    writer->Close();
    EXPECT_EQ(writer->FramesWritten(), 1u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_P(FormatTest, NothingWrittenLeavesNoFile) {
    const std::string path = File(std::string("empty") + GetParam());
    auto writer = imagefiles::Open(path, Stack());
    writer->Close();
    EXPECT_FALSE(fs::exists(path));
}

// A name that exists, also as a link to a file or to nothing, is refused and left as it was;
// the link's target is neither created nor changed.
TEST_P(FormatTest, CreatingNewRefusesEveryExistingNameAndFollowsNoLink) {
    const std::string existing = File(std::string("existing") + GetParam());
    { std::ofstream(existing) << "keep"; }
    const std::string target = File("target");
    { std::ofstream(target) << "keep too"; }
    const std::string toFile = File(std::string("to-file") + GetParam());
    const std::string toNothing = File(std::string("to-nothing") + GetParam());
    fs::create_symlink(target, toFile);
    fs::create_symlink(File("nothing-here"), toNothing);
    imagefiles::StackInfo info = Stack();
    info.createNew = true;
    for (const std::string& path : {existing, toFile, toNothing}) {
        EXPECT_THROW(imagefiles::Open(path, info), imagefiles::FileExists) << path;
    }
    auto readAll = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(readAll(existing), "keep");
    EXPECT_EQ(readAll(target), "keep too");
    EXPECT_FALSE(fs::exists(File("nothing-here")));
    EXPECT_TRUE(fs::is_symlink(toFile) && fs::is_symlink(toNothing));
    // A new name is made and written as usual.
    auto writer = imagefiles::Open(File(std::string("new") + GetParam()), info);
    writer->Add(Frame(1).view, Tags(0));
    writer->Close();
    EXPECT_EQ(writer->FramesWritten(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::Values(".tif", ".pgm", ".ome.zarr"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param + 1;
                             for (char& c : name) c = c == '.' ? '_' : c;
                             return name;
                         });

nlohmann::json ReadJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

// The metadata of an open store (what a reader finds after a kill) lags the frames by at most
// the update interval, and a folder that is no store is never replaced.
TEST_F(ImageWriterTest, ZarrShapeIsCurrentWithinTheUpdateIntervalAndAFolderOfOtherDataIsKept) {
    const std::string path = File("run.ome.zarr");
    auto writer = imagefiles::Open(path, Stack());
    for (int t = 0; t < 3; ++t) writer->Add(Frame(static_cast<unsigned char>(t)).view, Tags(t));
    const auto shape = [&] { return ReadJson(fs::path(path) / "0" / ".zarray")["shape"]; };
    EXPECT_EQ(shape(), nlohmann::json::array({1, 48, 64}))
        << "the first frame is described at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer->Add(Frame(3).view, Tags(3));
    EXPECT_EQ(shape(), nlohmann::json::array({4, 48, 64})) << "before Close";
    EXPECT_EQ(ReadJson(fs::path(path) / "planes" / ".zarray")["shape"], nlohmann::json::array({4}));
    EXPECT_EQ(ReadJson(fs::path(path) / ".zattrs")["acquisition"]["frames"], 4);
    writer->Close();

    fs::create_directories(dir / "other.ome.zarr");
    std::ofstream(dir / "other.ome.zarr" / "notes.txt") << "keep me";
    EXPECT_THROW(imagefiles::Open(File("other.ome.zarr"), Stack()), WriteError);
    EXPECT_TRUE(fs::exists(dir / "other.ome.zarr" / "notes.txt"));
    // A store is replaced.
    imagefiles::Open(path, Stack())->Close();
    EXPECT_FALSE(fs::exists(path));
}

// What a long run rewrites stays the same size however many frames it has: the attributes do
// not list the frames, and the frames' JSON goes into chunks of its own that are written once.
TEST_F(ImageWriterTest, ZarrMetadataDoesNotGrowWithTheRun) {
    const std::string path = File("long.ome.zarr");
    auto writer = imagefiles::Open(path, Stack());
    const Frame frame(7, 8, 8);
    const auto attributes = [&] { return fs::file_size(fs::path(path) / ".zattrs"); };
    writer->Add(frame.view, Tags(0));
    const auto small = attributes();
    for (int t = 1; t < 3000; ++t) writer->Add(frame.view, Tags(t));
    writer->Close();
    EXPECT_LE(attributes(), small + 64) << "the attributes grew with the frames";
    std::size_t chunks = 0, largest = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(path) / "planes")) {
        if (entry.path().filename().string()[0] == '.') continue;
        ++chunks;
        largest = std::max<std::size_t>(largest, fs::file_size(entry));
    }
    EXPECT_EQ(chunks, (3000 + 255) / 256);
    EXPECT_LT(largest, 256u * 200) << "a chunk of the frames' JSON holds a bounded number of them";
    EXPECT_EQ(ReadJson(fs::path(path) / "0" / ".zarray")["shape"][0], 3000);
}

// An open OME-TIFF stack describes its pages within the update interval, as a reader finds it
// after a kill; the document is a whole one at every moment, and Close completes it.
TEST_F(ImageWriterTest, TiffDescriptionIsCurrentWhileTheStackIsOpen) {
    const std::string path = File("open.ome.tif");
    auto writer = imagefiles::Open(path, Stack());
    for (int t = 0; t < 5; ++t) writer->Add(Frame(static_cast<unsigned char>(t)).view, Tags(t));
    TiffContents contents = ReadTiff(path);
    EXPECT_EQ(contents.firstPixels.size(), 5u);
    EXPECT_NE(contents.description.find("SizeT=\"1\""), std::string::npos);
    for (int round = 1; round <= 3; ++round) {  // each copy of the document brought up to date
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int t = 0; t < 400; ++t) writer->Add(Frame(1).view, Tags(5 + t));
        const std::string count = std::to_string(5 + 400 * round);
        contents = ReadTiff(path);
        EXPECT_EQ(contents.firstPixels.size(), 5u + 400 * round);
        const std::size_t sizeT = contents.description.find("SizeT=\"");
        ASSERT_NE(sizeT, std::string::npos);
        const std::string described = contents.description.substr(sizeT + 7, count.size() + 1);
        EXPECT_GE(std::stoi(described), 5 + 400 * round - 400) << "round " << round;
        EXPECT_EQ(contents.description.substr(contents.description.size() - 7), "</OME>\n");
    }
    writer->Close();
    contents = ReadTiff(path);
    EXPECT_NE(contents.description.find("SizeT=\"1205\""), std::string::npos);
    EXPECT_NE(contents.description.find("TheT=\"1204\""), std::string::npos);
    EXPECT_NE(contents.description.find("PlaneCount=\"1205\""), std::string::npos);
}

// The shuffles against the byte loop, for every remainder of their 16-pixel steps, in place
// and not.
TEST(ColourTest, ShufflesGiveWhatTheByteLoopGives) {
    for (std::size_t pixels : {0, 1, 5, 15, 16, 17, 31, 32, 33, 47, 100, 1001}) {
        std::vector<std::uint8_t> bgra(pixels * 4);
        for (std::size_t i = 0; i < bgra.size(); ++i)
            bgra[i] = static_cast<std::uint8_t>(i * 7 + 3);
        std::vector<std::uint8_t> rgb(pixels * 3), planes(pixels * 3), expected(pixels * 3);
        for (std::size_t i = 0; i < pixels; ++i) {
            expected[3 * i] = bgra[4 * i + 2];
            expected[3 * i + 1] = bgra[4 * i + 1];
            expected[3 * i + 2] = bgra[4 * i];
        }
        imagefiles::BgraToRgb(bgra.data(), rgb.data(), pixels);
        EXPECT_EQ(rgb, expected) << pixels << " pixels";
        imagefiles::BgraToRgbPlanes(bgra.data(), planes.data(), planes.data() + pixels,
                                    planes.data() + 2 * pixels, pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(planes[i], expected[3 * i]) << "red of pixel " << i << " of " << pixels;
            ASSERT_EQ(planes[pixels + i], expected[3 * i + 1]) << "green of pixel " << i;
            ASSERT_EQ(planes[2 * pixels + i], expected[3 * i + 2]) << "blue of pixel " << i;
        }
        std::vector<std::uint8_t> inPlace = bgra;
        imagefiles::BgraToRgb(inPlace.data(), inPlace.data(), pixels);
        inPlace.resize(pixels * 3);
        EXPECT_EQ(inPlace, expected) << pixels << " pixels in place";
    }
}

struct WritableCase {
    const char* name;
    const char* path;
    unsigned bytesPerPixel;
    bool stack;
    bool accepted;
};

class WritableTest : public ::testing::TestWithParam<WritableCase> {};

TEST_P(WritableTest, EndingAndLayoutDecide) {
    const WritableCase& c = GetParam();
    if (c.accepted) {
        EXPECT_NO_THROW(imagefiles::RequireWritable(c.path, c.bytesPerPixel, c.stack));
    } else {
        EXPECT_THROW(imagefiles::RequireWritable(c.path, c.bytesPerPixel, c.stack), WriteError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WritableTest,
    ::testing::Values(WritableCase{"GreyTiff", "a.TIF", 1, true, true},
                      WritableCase{"ColourOmeTiff", "a.ome.tiff", 4, true, true},
                      WritableCase{"ColourZarrFolderWithSlash", "a.ome.zarr/", 4, true, true},
                      WritableCase{"PlainZarrIsNotOme", "a.zarr", 1, true, false},
                      WritableCase{"ColourIntoPgm", "a.pgm", 4, true, false},
                      WritableCase{"GreyIntoPpm", "a.ppm", 1, false, false},
                      WritableCase{"PngStack", "a.png", 1, true, false},
                      WritableCase{"PngSnap", "a.png", 4, false, true},
                      WritableCase{"TwoBytesPerPixel", "a.tif", 2, false, false},
                      WritableCase{"NoEnding", "image", 1, false, false}),
    [](const ::testing::TestParamInfo<WritableCase>& info) { return info.param.name; });

}  // namespace
