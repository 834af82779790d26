// OME-Zarr stores (version 0.4 of the format, on Zarr version 2 in a directory): array "0"
// with axes t, y, x (t, c, y, x for colour), one chunk per frame, compressed with blosc/zstd on
// several threads unless asked not to; array "planes" with one JSON text per frame (its time,
// exposure and tags), in chunks of a fixed number of frames.
//
// What a run costs does not grow with its length: a frame writes its own chunk, and the
// metadata (both arrays' shapes, the last partial chunk of "planes" and the group's small
// attributes) is rewritten only every kMetadataInterval and at Close, each document beside its
// old one and renamed over it. A run that ends in any way, a kill included, leaves a store that
// reads back up to its last metadata update: frames written after it lie beyond the shape.
#include <blosc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "tools/imagefiles/OutputFile.h"
#include "tools/imagefiles/Writers.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace imagefiles {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Fast zstd with bit shuffle: halves most frames at several hundred MB/s per core.
constexpr int kZstdLevel = 1;
// Room on the disk kept for the metadata that Close writes.
constexpr std::size_t kMetadataMargin = 1024 * 1024;
// How often the shapes, the frames' JSON and the attributes are brought up to date.
constexpr auto kMetadataInterval = std::chrono::milliseconds(250);
// Frames per chunk of "planes": the partial chunk rewritten at each update stays small.
constexpr std::size_t kPlanesPerChunk = 256;
// Below this many bytes a frame is compressed on one thread: threads would cost more.
constexpr std::size_t kBytesPerThread = 256 * 1024;
// zstd's blocks: larger ones compress faster per core and a little smaller (256 KiB blocks ran
// at 1.4 times the speed of blosc's own choice of 32 KiB on the colour camera's frames).
constexpr std::size_t kSmallestBlock = 256 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;

std::string StoreName(const std::string& path) {
    fs::path name = fs::path(path).filename();
    if (name.empty()) name = fs::path(path).parent_path().filename();
    std::string text = name.string();
    const std::string ending = ".ome.zarr";
    if (text.size() > ending.size()) text.resize(text.size() - ending.size());
    return text;
}

// The processors this process may run on (all of the machine's unless it is pinned).
unsigned ProcessorsAllowed() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Compression threads for a frame of `bytes`: one per processor allowed, less one for the
// camera's own thread, at most one per kBytesPerThread of the frame and at most 8.
int CompressionThreads(std::size_t bytes) {
    const unsigned processors = ProcessorsAllowed();
    const unsigned spare = processors > 2 ? processors - 1 : processors;
    const std::size_t byBytes = std::max<std::size_t>(1, bytes / kBytesPerThread);
    return static_cast<int>(std::min<std::size_t>({spare, byBytes, 8}));
}

// Blocks for a frame of `bytes` on `threads`: at least two per thread, so they share the work.
std::size_t BlockBytes(std::size_t bytes, int threads) {
    return std::clamp(bytes / (2 * static_cast<std::size_t>(threads)), kSmallestBlock,
                      kLargestBlock);
}

// numcodecs' vlen-utf8 encoding of a chunk of texts: the count, then each text's length and
// bytes, all numbers 4 bytes little-endian.
std::string VlenUtf8(const std::vector<std::string>& texts, std::size_t count) {
    std::string encoded;
    const auto number = [&encoded](std::size_t value) {
        for (int i = 0; i < 4; ++i) encoded += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    number(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string empty;
        const std::string& text = i < texts.size() ? texts[i] : empty;
        number(text.size());
        encoded += text;
    }
    return encoded;
}

class ZarrWriter : public ImageWriter {
public:
    ZarrWriter(const std::string& path, const StackInfo& info)
        : path(path), root(path), info(info) {
        compress = info.compression != Compression::None;
        std::error_code error;
        if (info.createNew) {
            // mkdir makes the folder or fails, also on a link of that name: nothing is followed.
            if (!fs::create_directory(root, error) && !error) {
                throw FileExists("cannot create " + path + ": it exists already");
            }
            if (error == std::errc::file_exists) {
                throw FileExists("cannot create " + path + ": it exists already");
            }
            if (error) throw WriteError("cannot create " + path + ": " + error.message());
        } else if (fs::exists(root, error)) {
            // Only a store, or an empty folder, is replaced: never someone's other data.
            const bool store =
                fs::is_directory(root) && (fs::exists(root / ".zgroup") ||
                                           fs::exists(root / ".zattrs") || fs::is_empty(root));
            if (!store && fs::is_directory(root)) {
                throw WriteError("cannot create " + path +
                                 ": a folder of that name exists and is no Zarr store");
            }
            fs::remove_all(root, error);
            if (error) throw WriteError("cannot replace " + path + ": " + error.message());
        }
        fs::create_directories(root / "0", error);
        if (!error) fs::create_directories(root / "planes", error);
        if (error) throw WriteError("cannot create " + path + ": " + error.message());
        WriteJson(root / ".zgroup", Json{{"zarr_format", 2}});
    }
    ~ZarrWriter() override {
        try {
            Close();
        } catch (const WriteError&) {
        }
    }

    // Runs on the caller's thread (the live consumer thread in a live run); compression runs on
    // blosc's threads of this call.
    void Add(const ImageView& image, const FrameInfo& frame) override {
        RequireAddable(failure, closed, path);
        if (!info.stack && written > 0) {
            throw WriteError("a snap store holds one image: " + path);
        }
        TakeLayout(first, written, image, path);
        // Grey pixels are written as they are; colour is split into its three planes.
        const unsigned char* plane = image.pixels;
        std::size_t bytes = SampleBytes(image);
        if (IsColour(image)) {
            PlanarSamples(image, samples);
            plane = samples.data();
        }
        const void* data = plane;
        if (compress) {
            compressed.resize(bytes + BLOSC_MAX_OVERHEAD);
            if (threads == 0) {  // every frame has the first one's size
                threads = CompressionThreads(bytes);
                blockBytes = BlockBytes(bytes, threads);
            }
            const int size =
                blosc_compress_ctx(kZstdLevel, BLOSC_BITSHUFFLE, 1, bytes, plane, compressed.data(),
                                   compressed.size(), "zstd", blockBytes, threads);
            if (size <= 0) {
                failure = "cannot compress frame " + std::to_string(written) + " for " + path;
                throw WriteError(failure);
            }
            data = compressed.data();
            bytes = static_cast<std::size_t>(size);
        }

        const fs::path chunk = ChunkPath(written);
        try {
            // The frame's own folders: 0/t, 0/t/0 for colour's channel block, then 0.
            std::error_code error;
            fs::path folder = root / "0" / std::to_string(written);
            fs::create_directory(folder, error);
            if (Colour() && !error) fs::create_directory(folder /= "0", error);
            if (!error) fs::create_directory(folder / "0", error);
            if (error) {
                throw WriteError("cannot write " + chunk.string() + ": " + error.message());
            }
            OutputFile file(chunk.string());
            // Room stays for the metadata that follows, up to the final attributes.
            file.RequireFreeSpace(bytes + kMetadataMargin);
            file.Append(data, bytes);
            file.Close();
        } catch (const WriteError& e) {
            failure = e.what();
            std::error_code ignored;
            fs::remove(chunk, ignored);  // the shape never covered it
            throw;
        }
        ++written;
        AddPlane(frame);
        const auto now = Clock::now();
        if (written == 1 || now - lastMetadata >= kMetadataInterval) {
            try {
                WriteMetadata();
            } catch (const WriteError&) {
                // Tried again at the next update and at Close; the frames themselves are safe.
            }
            lastMetadata = now;
        }
    }

    // Runs on the caller's thread; writes at most one partial chunk of "planes" and three small
    // documents, whatever the length of the run.
    void Close() override {
        if (closed) return;
        closed = true;
        if (written == 0) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            return;
        }
        WriteMetadata();
    }

    std::uint64_t FramesWritten() const override { return written; }
    const std::string& Path() const override { return path; }

private:
    bool Colour() const { return IsColour(first); }

    fs::path ChunkPath(std::uint64_t t) const {
        fs::path chunk = root / "0" / std::to_string(t);
        if (Colour()) chunk /= "0";
        return chunk / "0" / "0";
    }

    // The frame's JSON text goes into the current chunk of "planes"; a chunk that is full is
    // written at once and never again.
    void AddPlane(const FrameInfo& frame) {
        Json plane = {{"TheT", written - 1}};
        if (frame.elapsedMs >= 0) plane["DeltaT-ms"] = frame.elapsedMs;
        if (frame.exposureMs >= 0) plane["ExposureTime-ms"] = frame.exposureMs;
        Json tags = Json::object();
        for (const auto& [key, value] : frame.tags) tags[ValidUtf8(key)] = ValidUtf8(value);
        plane["tags"] = std::move(tags);
        planes.push_back(plane.dump(-1, ' ', true));
        if (frame.elapsedMs >= 0) {
            if (firstElapsed < 0) firstElapsed = frame.elapsedMs;
            lastElapsed = frame.elapsedMs;
            ++timedFrames;
        }
        if (planes.size() == kPlanesPerChunk) {
            try {
                WritePlanesChunk();
                planes.clear();
                ++fullChunks;
            } catch (const WriteError&) {
                // Kept in memory; written with the next update.
            }
        }
    }

    void WritePlanesChunk() {
        const std::string encoded = VlenUtf8(planes, kPlanesPerChunk);
        WriteFile(root / "planes" / std::to_string(fullChunks), encoded);
    }

    // The shapes, the partial chunk of "planes" and the attributes, in the order that keeps a
    // store read at any moment consistent: the frames' JSON covers at least the pixel shape.
    void WriteMetadata() {
        while (planes.size() >= kPlanesPerChunk) {  // a full chunk whose write failed before
            WritePlanesChunk();
            planes.erase(planes.begin(), planes.begin() + kPlanesPerChunk);
            ++fullChunks;
        }
        if (!planes.empty()) WritePlanesChunk();
        WritePlanesArray(written);
        WriteArray(written);
        WriteAttributes();
    }

    // Writes beside the file and renames over it, so a reader never sees half a document.
    void WriteFile(const fs::path& file, const std::string& text) {
        const fs::path temporary = file.string() + ".partial";
        {
            OutputFile out(temporary.string());
            out.RequireFreeSpace(text.size());
            out.Append(text.data(), text.size());
            out.Close();
        }
        std::error_code error;
        fs::rename(temporary, file, error);
        if (error) {
            fs::remove(temporary, error);
            throw WriteError("cannot write " + file.string() + ": " + error.message());
        }
    }

    void WriteJson(const fs::path& file, const Json& document) {
        WriteFile(file, document.dump(1, ' ', true) + "\n");
    }

    void WriteArray(std::uint64_t frames) {
        Json shape = Json::array({frames});
        Json chunks = Json::array({1});
        if (Colour()) {
            shape.push_back(3);
            chunks.push_back(3);
        }
        shape.push_back(first.height);
        shape.push_back(first.width);
        chunks.push_back(first.height);
        chunks.push_back(first.width);
        Json compressor = nullptr;
        if (compress) {
            compressor = Json{{"id", "blosc"},
                              {"cname", "zstd"},
                              {"clevel", kZstdLevel},
                              {"shuffle", BLOSC_BITSHUFFLE},
                              {"blocksize", 0}};
        }
        WriteJson(root / "0" / ".zarray", Json{{"zarr_format", 2},
                                               {"shape", shape},
                                               {"chunks", chunks},
                                               {"dtype", "|u1"},
                                               {"compressor", compressor},
                                               {"fill_value", 0},
                                               {"order", "C"},
                                               {"filters", nullptr},
                                               {"dimension_separator", "/"}});
    }

    void WritePlanesArray(std::uint64_t frames) {
        WriteJson(root / "planes" / ".zarray",
                  Json{{"zarr_format", 2},
                       {"shape", Json::array({frames})},
                       {"chunks", Json::array({kPlanesPerChunk})},
                       {"dtype", "|O"},
                       {"compressor", nullptr},
                       {"fill_value", ""},
                       {"order", "C"},
                       {"filters", Json::array({Json{{"id", "vlen-utf8"}}})}});
    }

    // The mean time between frames, for the time axis' scale; 1 when unknown.
    double FrameIntervalMs() const {
        if (timedFrames < 2 || firstElapsed < 0) return 1.0;
        const double interval = (lastElapsed - firstElapsed) / static_cast<double>(timedFrames - 1);
        return interval > 0 ? interval : 1.0;
    }

    void WriteAttributes() {
        const std::string name = ValidUtf8(StoreName(path));
        Json axes = Json::array({Json{{"name", "t"}, {"type", "time"}, {"unit", "millisecond"}}});
        Json scale = Json::array({FrameIntervalMs()});
        if (Colour()) {
            axes.push_back(Json{{"name", "c"}, {"type", "channel"}});
            scale.push_back(1.0);
        }
        axes.push_back(Json{{"name", "y"}, {"type", "space"}});
        axes.push_back(Json{{"name", "x"}, {"type", "space"}});
        scale.push_back(1.0);
        scale.push_back(1.0);
        Json multiscale = {
            {"version", "0.4"},
            {"name", name},
            {"axes", axes},
            {"datasets",
             Json::array({Json{{"path", "0"},
                               {"coordinateTransformations",
                                Json::array({Json{{"type", "scale"}, {"scale", scale}}})}}})},
            // One level at full resolution: nothing was downscaled.
            {"type", "none"},
            {"metadata",
             {{"description", "a single full-resolution level, as the camera delivered it"},
              {"method", "brenlo imagefiles"}}}};
        Json channels = Json::array();
        const Json window = {{"min", 0}, {"max", 255}, {"start", 0}, {"end", 255}};
        const char* labels[] = {"red", "green", "blue"};
        const char* colours[] = {"FF0000", "00FF00", "0000FF"};
        for (int c = 0; c < (Colour() ? 3 : 1); ++c) {
            channels.push_back(Json{{"label", Colour() ? labels[c] : "grey"},
                                    {"color", Colour() ? colours[c] : "FFFFFF"},
                                    {"active", true},
                                    {"coefficient", 1},
                                    {"family", "linear"},
                                    {"inverted", false},
                                    {"window", window}});
        }
        Json properties = Json::object();
        for (const auto& [key, value] : info.properties) {
            properties[ValidUtf8(key)] = ValidUtf8(value);
        }
        Json document = {
            {"multiscales", Json::array({multiscale})},
            {"omero",
             {{"version", "0.4"},
              {"name", name},
              {"channels", channels},
              {"rdefs", {{"model", Colour() ? "color" : "greyscale"}, {"defaultT", 0}}}}},
            {"acquisition",
             {{"date", ValidUtf8(info.acquisitionDate)},
              {"frames", written},
              {"properties", properties},
              {"planes", "planes"}}}};
        WriteJson(root / ".zattrs", document);
    }

    std::string path;
    fs::path root;
    StackInfo info;
    bool compress = true;
    ImageView first;
    std::vector<unsigned char> samples;
    std::vector<char> compressed;
    int threads = 0;                  // compression threads, chosen at the first frame
    std::size_t blockBytes = 0;       // zstd's block size, chosen with them
    std::vector<std::string> planes;  // the frames' JSON texts after the last full chunk
    std::uint64_t fullChunks = 0;     // chunks of "planes" written whole
    double firstElapsed = -1.0;
    double lastElapsed = -1.0;
    std::uint64_t timedFrames = 0;  // frames that came with their elapsed time
    Clock::time_point lastMetadata;
    std::uint64_t written = 0;
    std::string failure;
    bool closed = false;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenZarr(const std::string& path, const StackInfo& info) {
    return std::make_unique<ZarrWriter>(path, info);
}

}  // namespace imagefiles
