// The image-file library on its own: what a stack keeps when a page cannot be written, what
// it refuses, and what is left when nothing was written. Files are read back with libtiff.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFolder.h"
#include "tools/imagefiles/Colour.h"
#include "tools/imagefiles/ImageWriter.h"
#include "tools/imagefiles/OutputFile.h"

namespace fs = std::filesystem;
using imagefiles::FrameInfo;
using imagefiles::ImageView;
using imagefiles::WriteError;

namespace {

class ImageWriterTest : public ::testing::Test {
protected:
    void SetUp() override { dir = brtest::FreshTestFolder(fs::path(TEST_WORK_DIR) / "imagefiles"); }
    void TearDown() override { brtest::RemoveIfPassed(dir); }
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

// True once `condition` holds, false when it still does not after `limit`.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

nlohmann::json ZarrShape(const std::string& store) {
    std::error_code error;
    if (!fs::exists(fs::path(store) / "0" / ".zarray", error)) return nullptr;
    return ReadJson(fs::path(store) / "0" / ".zarray")["shape"];
}

// The metadata of an open store (what a reader finds after a kill) lags the frames by at most
// the update interval, also when no frame follows, and a folder that is no store is never
// replaced.
TEST_F(ImageWriterTest, ZarrShapeIsCurrentWithinTheUpdateIntervalAndAFolderOfOtherDataIsKept) {
    const std::string path = File("run.ome.zarr");
    auto writer = imagefiles::Open(path, Stack());
    writer->Add(Frame(0).view, Tags(0));
    EXPECT_TRUE(Eventually(
        [&] {
            return ZarrShape(path) == nlohmann::json::array({1, 48, 64});
        },
        std::chrono::milliseconds(2000)))
        << "the first frame is described at once";
    for (int t = 1; t < 4; ++t) writer->Add(Frame(static_cast<unsigned char>(t)).view, Tags(t));
    EXPECT_TRUE(Eventually(
        [&] {
            return ZarrShape(path) == nlohmann::json::array({4, 48, 64});
        },
        std::chrono::milliseconds(2000)))
        << "before Close, with no frame after the last";
    // The planes' shape and the attributes follow the image's shape (the store's rename order).
    EXPECT_TRUE(Eventually(
        [&] {
            return ReadJson(fs::path(path) / "planes" / ".zarray")["shape"] ==
                   nlohmann::json::array({4});
        },
        std::chrono::milliseconds(2000)));
    EXPECT_TRUE(Eventually(
        [&] { return ReadJson(fs::path(path) / ".zattrs")["acquisition"]["frames"] == 4; },
        std::chrono::milliseconds(2000)));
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
    const Frame frame(7, 8, 8);
    const auto attributes = [](const std::string& store) {
        return fs::file_size(fs::path(store) / ".zattrs");
    };
    const std::string one = File("one.ome.zarr");
    auto writer = imagefiles::Open(one, Stack());
    writer->Add(frame.view, Tags(0));
    writer->Close();
    const std::string path = File("long.ome.zarr");
    writer = imagefiles::Open(path, Stack());
    for (int t = 0; t < 3000; ++t) writer->Add(frame.view, Tags(t));
    writer->Close();
    EXPECT_LE(attributes(path), attributes(one) + 64) << "the attributes grew with the frames";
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

imagefiles::StackInfo Uncompressed() {
    imagefiles::StackInfo info = Stack();
    info.compression = imagefiles::Compression::None;
    return info;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames are written on threads of the writer while the caller goes on: every frame taken,
// many more than are in flight at once, ends up in its own chunk with its own pixels and
// tags once Close returns (a buffer handed on too early would show another frame's pixels).
TEST_F(ImageWriterTest, ZarrCloseCompletesEveryFrameInFlightWithItsOwnPixels) {
    for (const bool colour : {false, true}) {
        const std::string path = File(colour ? "colour.ome.zarr" : "grey.ome.zarr");
        const unsigned width = 128, height = 96;
        const int frames = colour ? 300 : 600;
        auto writer = imagefiles::Open(path, Uncompressed());
        std::vector<unsigned char> pixels(std::size_t{width} * height * (colour ? 4 : 1));
        for (int t = 0; t < frames; ++t) {
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                pixels[i] = static_cast<unsigned char>(t + i % 4);
            }
            writer->Add({pixels.data(), width, height, colour ? 4u : 1u}, Tags(t));
        }
        writer->Close();
        ASSERT_EQ(writer->FramesWritten(), static_cast<std::uint64_t>(frames));
        EXPECT_EQ(ZarrShape(path)[0], frames);
        EXPECT_EQ(ReadJson(fs::path(path) / ".zattrs")["acquisition"]["frames"], frames);
        for (int t = 0; t < frames; ++t) {
            const fs::path chunk =
                fs::path(path) / "0" / std::to_string(t) / (colour ? "0/0/0" : "0/0");
            const std::string samples = ReadAll(chunk);
            ASSERT_EQ(samples.size(), std::size_t{width} * height * (colour ? 3 : 1)) << chunk;
            // Grey: the pixel's own value. Colour (blue, green, red, unused in the pixel): the
            // red plane first.
            const auto expected = static_cast<unsigned char>(t + (colour ? 2 : 0));
            ASSERT_EQ(static_cast<unsigned char>(samples[0]), expected) << chunk;
            if (colour) {
                ASSERT_EQ(static_cast<unsigned char>(samples[std::size_t{width} * height]),
                          static_cast<unsigned char>(t + 1))
                    << chunk;
            }
        }
        const std::string lastPlanes =
            ReadAll(fs::path(path) / "planes" / std::to_string((frames - 1) / 256));
        EXPECT_NE(lastPlanes.find("\"ImageNumber\":\"" + std::to_string(frames - 1) + "\""),
                  std::string::npos);
    }
}

// A reader looking at the store while frames are written on several threads at once (what
// it finds after a kill at that moment) finds every frame the shape covers whole, and the
// frames' JSON covering no more of them.
TEST_F(ImageWriterTest, ZarrMetadataNeverDescribesAFrameWhoseChunkIsIncomplete) {
    const std::string path = File("watched.ome.zarr");
    const Frame frame(9, 256, 192);
    const int frames = 600;
    auto writer = imagefiles::Open(path, Uncompressed());
    std::atomic<bool> done{false};
    int looks = 0;
    std::string problem;
    std::thread reader([&] {
        while (!done && problem.empty()) {
            // The shape of "planes" is renamed in after the image's: read first, it counts no
            // more frames than the image's shape read after it.
            const fs::path planesFile = fs::path(path) / "planes" / ".zarray";
            std::error_code error;
            if (!fs::exists(planesFile, error)) continue;
            const nlohmann::json planesArray = ReadJson(planesFile);
            const nlohmann::json shape = ZarrShape(path);
            if (shape.is_null()) continue;
            const int covered = shape[0];
            ++looks;
            for (int t = std::max(0, covered - 64); t < covered; ++t) {
                std::error_code error;
                const auto size =
                    fs::file_size(fs::path(path) / "0" / std::to_string(t) / "0" / "0", error);
                if (error || size != frame.pixels.size()) {
                    problem = "the shape covers " + std::to_string(covered) + " frames; frame " +
                              std::to_string(t) + " is incomplete";
                }
            }
            const int planes = planesArray["shape"][0];
            if (planes > covered) problem = "the frames' JSON describes frames the shape lacks";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int t = 0; t < frames; ++t) {
        writer->Add(frame.view, Tags(t));
        if (t % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    writer->Close();
    done = true;
    reader.join();
    EXPECT_EQ(problem, "");
    EXPECT_GT(looks, 0);
    EXPECT_EQ(ZarrShape(path)[0], frames);
}

// A chunk that cannot be written (a file stands where frame 5's folder goes) is reported once,
// by the next Add (`laterAdds`) or else by Close, with its reason; the store and FramesWritten
// end at the frame before it, and no chunk of a later frame is left behind.
void ExpectAFailedChunkEndsTheStore(const std::string& path, bool laterAdds) {
    auto writer = imagefiles::Open(path, Uncompressed());
    std::ofstream(fs::path(path) / "0" / "5") << "in the way";
    for (int t = 0; t < 6; ++t) writer->Add(Frame(static_cast<unsigned char>(t)).view, Tags(t));
    std::string reported;
    if (laterAdds) {
        const bool thrown = Eventually([&] {
            try {
                writer->Add(Frame(1).view, Tags(0));
                return false;
            } catch (const WriteError& e) {
                reported = e.what();
                return true;
            }
        });
        ASSERT_TRUE(thrown) << "no Add reported the failed chunk";
        EXPECT_THROW(writer->Add(Frame(1).view, Tags(0)), WriteError) << "nor the next";
        EXPECT_NO_THROW(writer->Close()) << "reported twice";
    } else {
        try {
            writer->Close();
            ADD_FAILURE() << "Close reported no failed chunk";
        } catch (const WriteError& e) {
            reported = e.what();
        }
    }
    EXPECT_NE(reported.find((fs::path("0") / "5").string()), std::string::npos) << reported;
    EXPECT_NE(reported.find("File exists"), std::string::npos) << reported;
    EXPECT_EQ(writer->FramesWritten(), 5u);
    EXPECT_EQ(ZarrShape(path)[0], 5);
    EXPECT_EQ(ReadJson(fs::path(path) / ".zattrs")["acquisition"]["frames"], 5);
    EXPECT_EQ(ReadJson(fs::path(path) / "planes" / ".zarray")["shape"][0], 5);
    for (int t = 6; t < 12; ++t) {
        EXPECT_FALSE(fs::exists(fs::path(path) / "0" / std::to_string(t) / "0" / "0")) << t;
    }
}

// The frames before a failed chunk are written even when the failure comes first: the chunk
// writers run side by side, so the case is run often.
TEST_F(ImageWriterTest, ZarrFailedChunkIsReportedOnceAndTheStoreEndsBeforeIt) {
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        for (const bool laterAdds : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) +
                         (laterAdds ? ", later adds" : ", close"));
            ExpectAFailedChunkEndsTheStore(
                File((laterAdds ? "later" : "last") + std::to_string(round) + ".ome.zarr"),
                laterAdds);
        }
    }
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

// Disk space a file (or every file of a store) holds, and the bytes it has.
struct DiskUse {
    std::uintmax_t allocated = 0;
    std::uintmax_t bytes = 0;
    std::uintmax_t files = 0;
};

DiskUse DiskUseOf(const fs::path& path) {
    DiskUse use;
    const auto add = [&use](const fs::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return;
        use.allocated += static_cast<std::uintmax_t>(status.st_blocks) * 512;
        use.bytes += static_cast<std::uintmax_t>(status.st_size);
        ++use.files;
    };
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (entry.is_regular_file()) add(entry.path());
        }
    } else {
        add(path);
    }
    return use;
}

// The space a writer holds ahead while it writes goes back at Close: a closed file takes about
// its own size on the disk, however far ahead the writer had held space.
TEST_F(ImageWriterTest, ClosedFilesHoldNoSpaceBeyondTheirBytes) {
    struct Case {
        const char* name;
        bool stack;
        int frames;
    };
    for (const Case& c : {Case{"stack.ome.tif", true, 3}, Case{"many.ome.tif", true, 300},
                          Case{"snap.ome.tif", false, 1}, Case{"snap.png", false, 1},
                          Case{"stack.ome.zarr", true, 3}}) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        imagefiles::StackInfo info = Stack();
        info.stack = c.stack;
        auto writer = imagefiles::Open(path, info);
        for (int t = 0; t < c.frames; ++t) {
            writer->Add(Frame(static_cast<unsigned char>(t), 640, 480).view, Tags(t));
        }
        writer->Close();
        const DiskUse use = DiskUseOf(path);
        ASSERT_GT(use.bytes, 0u);
        // A block at the end of each file, and a little the file system may keep at its choice.
        EXPECT_LE(use.allocated, use.bytes + use.files * 4096 + (std::uintmax_t{1} << 20))
            << use.allocated << " bytes on the disk for " << use.bytes << " in " << use.files
            << " files";
    }
}

// An open stack holds disk space ahead for its next pages; a run of a known number of frames
// holds no more than its remaining pages need, so a kill at its end leaves little held.
TEST_F(ImageWriterTest, AStackOfKnownLengthHoldsAheadOnlyWhatItsPagesNeed) {
    // The space held beyond the bytes of an open stack after four pages (what a kill leaves).
    const auto heldAfterFourPages = [&](std::uint64_t expected) {
        const std::string path = File("known" + std::to_string(expected) + ".ome.tif");
        imagefiles::StackInfo info = Stack();
        info.expectedFrames = expected;
        auto writer = imagefiles::Open(path, info);
        for (int t = 0; t < 4; ++t) writer->Add(Frame(1, 640, 480).view, Tags(t));
        const DiskUse open = DiskUseOf(path);
        writer->Close();
        return open.allocated - std::min(open.allocated, open.bytes);
    };
    const std::uintmax_t growing = heldAfterFourPages(0);
    if (growing == 0) GTEST_SKIP() << "this file system holds no space ahead";
    EXPECT_GE(growing, std::uintmax_t{16} << 20);
    const std::uintmax_t known = heldAfterFourPages(4);
    EXPECT_LE(known, std::uintmax_t{2} << 20) << known << " bytes held by a run of 4 frames";
}

// The shuffles against the byte loop, for every remainder of their 16-pixel steps, in place
// and not.
// A colour stack's pages are converted to RGB on a thread of their own, strip by strip ahead of
// the writes: every page holds its own frame's pixels, also when the caller refills its one
// buffer as soon as Add returns, and the pixels of every row of every strip are in place.
TEST_F(ImageWriterTest, ColourTiffStackHoldsEachFramesOwnPixels) {
    const std::string path = File("colour.ome.tif");
    const unsigned width = 640, height = 480;  // four strips of about 256 KiB
    std::vector<unsigned char> bgra(std::size_t{width} * height * 4);
    const auto pixel = [](int t, unsigned x, unsigned y, int channel) {
        return static_cast<unsigned char>(t * 7 + x * 3 + y * 5 + channel * 11);
    };
    const int frames = 12;
    {
        auto writer = imagefiles::Open(path, Stack());
        for (int t = 0; t < frames; ++t) {
            for (unsigned y = 0; y < height; ++y) {
                for (unsigned x = 0; x < width; ++x) {
                    unsigned char* p = &bgra[(std::size_t{y} * width + x) * 4];
                    p[0] = pixel(t, x, y, 2);  // blue
                    p[1] = pixel(t, x, y, 1);
                    p[2] = pixel(t, x, y, 0);  // red
                    p[3] = 0xff;
                }
            }
            writer->Add(ImageView{bgra.data(), width, height, 4}, Tags(t));
        }
        writer->Close();
    }
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    int t = 0;
    do {
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        for (unsigned y = 0; y < height; y += 17) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y), 1);
            for (unsigned x = 0; x < width; x += 13) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(row[x * 3 + c], pixel(t, x, y, c))
                        << "page " << t << ", x " << x << ", y " << y << ", channel " << c;
                }
            }
        }
        ++t;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    EXPECT_EQ(t, frames);
}

// Appends gathered into pieces that end on 256 KiB boundaries, mixed with writes elsewhere, reads,
// cuts and extensions, leave the file as plain writes would: after every Flush another reader
// of the file finds exactly the bytes written, and so do ReadAt and the closed file.
TEST_F(ImageWriterTest, OutputFileHoldsWhatWasWrittenWhateverTheOrderOfWrites) {
    const std::string path = File("model.bin");
    std::mt19937 random(37);
    imagefiles::OutputFile file(path);
    std::string model;  // what the file must hold
    const auto bytes = [&](std::size_t count) {
        std::string text(count, '\0');
        for (char& c : text) c = static_cast<char>(random());
        return text;
    };
    const auto onDisk = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int step = 0; step < 300; ++step) {
        const int what = static_cast<int>(random() % 10);
        if (what < 5) {  // append, from a few bytes to several pieces
            const std::string text = bytes(random() % 4 ? random() % 70000 : random() % 700000);
            file.Append(text.data(), text.size());
            model += text;
        } else if (what < 7 && !model.empty()) {  // overwrite inside, or run past the end
            const std::size_t at = random() % model.size();
            const std::string text = bytes(1 + random() % 300);
            file.WriteAt(at, text.data(), text.size());
            if (model.size() < at + text.size()) model.resize(at + text.size());
            model.replace(at, text.size(), text);
        } else if (what == 7 && !model.empty()) {  // read back
            const std::size_t at = random() % model.size();
            const std::size_t count = std::min<std::size_t>(model.size() - at, 5000);
            std::string got(count, '\0');
            ASSERT_TRUE(file.ReadAt(at, got.data(), count));
            ASSERT_EQ(got, model.substr(at, count)) << "step " << step;
        } else if (what == 8) {  // cut back or extend with zeros
            const std::size_t length = random() % (model.size() + 300000);
            file.Truncate(length);
            model.resize(length);
        } else {
            file.Flush();
            ASSERT_EQ(onDisk(), model) << "step " << step;
        }
        ASSERT_EQ(file.Size(), model.size());
    }
    file.Close();
    EXPECT_EQ(onDisk(), model);
}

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
