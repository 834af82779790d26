// OME-Zarr stores (version 0.4 of the format, on Zarr version 2 in a directory): array "0"
// with axes t, y, x (t, c, y, x for colour), one chunk per frame, compressed with blosc/zstd
// unless asked not to. The array's shape follows every frame written, so a run that ends
// early leaves a store that reads up to its last whole frame; the group's attributes (OME
// metadata, the start properties and every frame's tags) are rewritten as the run goes on and
// completed by Close.
#include <blosc.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tools/imagefiles/OutputFile.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Fast zstd: keeps up with the camera on one core and still halves most frames.
constexpr int kZstdLevel = 1;
// Room on the disk kept for the metadata that Close writes.
constexpr std::size_t kMetadataMargin = 64 * 1024;

std::string StoreName(const std::string& path) {
    fs::path name = fs::path(path).filename();
    if (name.empty()) name = fs::path(path).parent_path().filename();
    std::string text = name.string();
    const std::string ending = ".ome.zarr";
    if (text.size() > ending.size()) text.resize(text.size() - ending.size());
    return text;
}

class ZarrWriter : public ImageWriter {
public:
    ZarrWriter(const std::string& path, const StackInfo& info)
        : path(path), root(path), info(info) {
        compress = info.compression != Compression::None;
        std::error_code error;
        if (fs::exists(root, error)) {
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
        if (error) throw WriteError("cannot create " + path + ": " + error.message());
        WriteJson(root / ".zgroup", Json{{"zarr_format", 2}});
        lastAttributes = std::chrono::steady_clock::now();
    }
    ~ZarrWriter() override {
        try {
            Close();
        } catch (const WriteError&) {
        }
    }

    // Runs on the caller's thread (the live consumer thread in a live run).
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
            const int size = blosc_compress_ctx(kZstdLevel, BLOSC_BITSHUFFLE, 1, bytes, plane,
                                                compressed.data(), compressed.size(), "zstd", 0, 1);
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
            file.Reserve(bytes, false);
            // Room stays for the metadata that follows, up to the final attributes.
            file.RequireFreeSpace(bytes + 2 * attributesBytes + kMetadataMargin);
            file.Append(data, bytes);
            file.Close();
            WriteArray(written + 1);
        } catch (const WriteError& e) {
            failure = e.what();
            std::error_code ignored;
            fs::remove(chunk, ignored);  // the shape never covered it
            throw;
        }
        ++written;
        Json tags = Json::object();
        for (const auto& [key, value] : frame.tags) tags[key] = value;
        frameTags.push_back(std::move(tags));
        elapsed.push_back(frame.elapsedMs);
        exposures.push_back(frame.exposureMs);
        // The attributes grow with every frame: rewritten after 1, 2, 4, ... frames and at
        // least every few seconds, they cost a bounded share of the writing.
        const auto now = std::chrono::steady_clock::now();
        if (written >= nextAttributesAt || now - lastAttributes > std::chrono::seconds(5)) {
            try {
                WriteAttributes();
            } catch (const WriteError&) {
                // Tried again at Close; the frames themselves are safe.
            }
            nextAttributesAt = written * 2;
            lastAttributes = now;
        }
    }

    void Close() override {
        if (closed) return;
        closed = true;
        if (written == 0) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
            return;
        }
        WriteAttributes();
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

    // Writes beside the file and renames over it, so a reader never sees half a document.
    // Returns the document's length.
    std::size_t WriteJson(const fs::path& file, const Json& document) {
        const std::string text = document.dump(1);
        const fs::path temporary = file.string() + ".partial";
        {
            OutputFile out(temporary.string());
            out.Reserve(text.size() + 1, false);
            out.Append(text.data(), text.size());
            out.Append("\n", 1);
            out.Close();
        }
        std::error_code error;
        fs::rename(temporary, file, error);
        if (error) {
            fs::remove(temporary, error);
            throw WriteError("cannot write " + file.string() + ": " + error.message());
        }
        return text.size();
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

    // The mean time between frames, for the time axis' scale; 1 when unknown.
    double FrameIntervalMs() const {
        if (elapsed.size() < 2 || elapsed.front() < 0 || elapsed.back() < 0) return 1.0;
        const double interval =
            (elapsed.back() - elapsed.front()) / static_cast<double>(elapsed.size() - 1);
        return interval > 0 ? interval : 1.0;
    }

    void WriteAttributes() {
        const std::string name = StoreName(path);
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
                                Json::array({Json{{"type", "scale"}, {"scale", scale}}})}}})}};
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
        for (const auto& [key, value] : info.properties) properties[key] = value;
        Json planes = Json::array();
        for (std::size_t t = 0; t < frameTags.size(); ++t) {
            Json plane = {{"TheT", t}};
            if (elapsed[t] >= 0) plane["DeltaT-ms"] = elapsed[t];
            if (exposures[t] >= 0) plane["ExposureTime-ms"] = exposures[t];
            plane["tags"] = frameTags[t];
            planes.push_back(std::move(plane));
        }
        Json document = {
            {"multiscales", Json::array({multiscale})},
            {"omero",
             {{"version", "0.4"},
              {"name", name},
              {"channels", channels},
              {"rdefs", {{"model", Colour() ? "color" : "greyscale"}, {"defaultT", 0}}}}},
            {"acquisition",
             {{"date", info.acquisitionDate},
              {"frames", written},
              {"properties", properties},
              {"planes", planes}}}};
        attributesBytes = WriteJson(root / ".zattrs", document);
    }

    std::string path;
    fs::path root;
    StackInfo info;
    bool compress = true;
    ImageView first;
    std::vector<unsigned char> samples;
    std::vector<char> compressed;
    std::vector<Json> frameTags;
    std::vector<double> elapsed;
    std::vector<double> exposures;
    std::size_t attributesBytes = 0;
    std::uint64_t nextAttributesAt = 1;
    std::chrono::steady_clock::time_point lastAttributes;
    std::uint64_t written = 0;
    std::string failure;
    bool closed = false;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenZarr(const std::string& path, const StackInfo& info) {
    return std::make_unique<ZarrWriter>(path, info);
}

}  // namespace imagefiles
