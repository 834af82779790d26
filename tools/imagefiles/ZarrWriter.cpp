// OME-Zarr stores (version 0.4 of the format, on Zarr version 2 in a directory): array "0"
// with axes t, y, x (t, c, y, x for colour), one chunk per frame, compressed with blosc/zstd
// unless asked not to and written on chunk-writer threads of the writer's own; array "planes"
// with one JSON text per frame (its time, exposure and tags), in chunks of a fixed number of
// frames.
//
// What a run costs does not grow with its length: a frame writes its own chunk, and the
// metadata (both arrays' shapes, the last partial chunk of "planes" and the group's small
// attributes) is rewritten only every kMetadataInterval and at Close, each document beside its
// old one and renamed over it, the image's shape first (UpdateMetadata). A run that ends in any
// way, a kill included, leaves a store that reads back up to its last metadata update: frames
// written after it lie beyond the shape, and nothing describes a frame the image does not hold.
#include <blosc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/imagefiles/Colour.h"
#include "tools/imagefiles/OutputFile.h"
#include "tools/imagefiles/WorkerThreads.h"
#include "tools/imagefiles/WriterBase.h"
#include "tools/imagefiles/Writers.h"

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#endif
#ifndef _WIN32
#include <unistd.h>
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
// zstd's blocks: larger ones compress faster per core and a little smaller (256 KiB blocks ran
// at 1.4 times the speed of blosc's own choice of 32 KiB on the colour camera's frames); a frame
// is cut in at least two.
constexpr std::size_t kSmallestBlock = 256 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;
// Chunk-writer threads of a stack: one per processor allowed beyond the camera's thread and the
// caller's, at least one and at most this many (more gain nothing on one disk)...
constexpr unsigned kMostChunkWriters = 4;
// ...or, for compressed frames, this many: each compresses its frame on its own thread, so the
// store's threads are all there is, started once with the store (blosc's own threads, started
// and stopped on every call, were thousands a minute and could die when the system had no room
// for another).
constexpr unsigned kMostCompressingWriters = 8;
// Room beyond two blocks that one compression takes for zstd's workspace.
constexpr std::size_t kCompressorWorkspace = std::size_t{4} << 20;
// Frames in flight (taken, not yet written in order) hold at most about this many bytes...
constexpr std::size_t kInFlightBytes = 64 * 1024 * 1024;
// ...and are at most this many, however small: enough for a few seconds of a busy disk.
constexpr std::uint64_t kMostInFlight = 256;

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

// What one more chunk writer may take of the process's address space: its stack and the malloc
// arena the system gives each thread that allocates (64 MiB, reserved whole).
constexpr std::uint64_t kAddressSpacePerWriter = std::uint64_t{72} << 20;

// At most `wanted` chunk writers, fewer under a limit on the process's address space (ulimit -v):
// with eight, a colour store under 400 MiB ran out of it after a few frames. An eighth of the
// limit goes to the writers.
unsigned WritersWithinLimit(unsigned wanted) {
#ifdef __linux__
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t allowed =
            static_cast<std::uint64_t>(limit.rlim_cur) / 8 / kAddressSpacePerWriter;
        return static_cast<unsigned>(std::clamp<std::uint64_t>(allowed, 1, wanted));
    }
#endif
    return wanted;
}

// True when the memory one compression takes (blosc's buffers for a block, zstd's workspace) can
// be had. blosc takes it with malloc on every call and uses it unchecked: with none left it
// prints to standard output and crashes. The same room is taken here and given back just before
// the call on the same thread, where blosc then finds it.
bool RoomToCompress(std::size_t blockBytes) {
    void* room = std::malloc(2 * blockBytes + kCompressorWorkspace);
    if (!room) return false;
    std::free(room);
    return true;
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

// A frame handed to the chunk writers: its index and its pixels as the camera delivered them
// (a chunk writer splits colour into its planes, off the caller's thread).
struct Chunk {
    std::uint64_t index = 0;
    std::vector<unsigned char> pixels;
};

// A chunk writer's own buffers: the frame's planes (colour) and the compressed chunk.
struct Scratch {
    std::vector<unsigned char> planes;
    std::vector<char> compressed;
};

// A frame's JSON text for "planes", kept until its chunk of "planes" is written whole.
struct Plane {
    std::string text;
    double elapsedMs = -1.0;
};

// What the time axis' scale is computed from: the elapsed times of the frames described.
struct Timing {
    double firstElapsed = -1.0;
    double lastElapsed = -1.0;
    std::uint64_t timedFrames = 0;  // frames that came with their elapsed time

    void Add(double elapsedMs) {
        if (elapsedMs < 0) return;
        if (firstElapsed < 0) firstElapsed = elapsedMs;
        lastElapsed = elapsedMs;
        ++timedFrames;
    }
    // The mean time between frames; 1 when unknown.
    double IntervalMs() const {
        if (timedFrames < 2 || firstElapsed < 0) return 1.0;
        const double interval = (lastElapsed - firstElapsed) / static_cast<double>(timedFrames - 1);
        return interval > 0 ? interval : 1.0;
    }
};

// A stack's frames are written on chunk-writer threads of the writer's own, so that the caller
// (a live run's consumer) only copies each frame into a buffer: the threads split colour into
// planes, compress (each on its own thread), make
// the frame's folders and write its chunk, several frames at once. At most `window` frames are
// between the last one written in order and the newest one taken; Add waits for room, which
// holds the memory used and gives the caller back-pressure. The metadata only ever describes
// the frames written in order from the first (the "prefix"): a frame whose chunk is incomplete,
// or any frame after it, lies beyond the shape. A failed chunk write stops the prefix there; the
// next Add, or Close, throws its reason. A snap (one image) is written on the caller's thread.
//
// Locks: `mutex` guards everything the threads share (the queue of chunks, the prefix, the
// frames' JSON, the failure); no file is written while it is held. `metadataMutex` makes one
// thread at a time write the metadata; it is taken before `mutex`, never while holding it.
// Throws WriteError naming the first folder of the store at `root` whose entries this process may
// not remove (a read-only folder inside), before anything is removed.
void RequireRemovable(const fs::path& root, const std::string& path) {
#ifndef _WIN32
    const auto check = [&path](const fs::path& folder) {
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
            throw WriteError("cannot replace " + path + ": " + folder.string() +
                             " cannot be emptied: " + SystemText(errno));
        }
    };
    const fs::path parent = fs::absolute(root).parent_path();
    check(parent);
    check(root);
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        if (fs::is_directory(entry->symlink_status(error))) check(entry->path());
    }
    if (error) throw WriteError("cannot replace " + path + ": " + error.message());
#else
    (void)root;
    (void)path;
#endif
}

class ZarrWriter : public WriterBase {
public:
    // Runs on the caller's thread; makes the store's folders, starts no thread.
    ZarrWriter(const std::string& path, const StackInfo& info)
        : WriterBase(path, info, "a snap store"), root(path) {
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
            // Only a store, or an empty folder, is replaced: never someone's other data, nor a
            // store another run is writing, nor one that could only be deleted in part.
            if (!fs::is_directory(root)) {
                throw WriteError("cannot create " + path + ": a file of that name exists");
            }
            const bool store =
                fs::exists(root / ".zgroup") || fs::exists(root / ".zattrs") || fs::is_empty(root);
            if (!store) {
                throw WriteError("cannot create " + path +
                                 ": a folder of that name exists and is no Zarr store");
            }
            const FolderLock old(path);  // throws FileBusy
            RequireRemovable(root, path);
            fs::remove_all(root, error);
            if (error) throw WriteError("cannot replace " + path + ": " + error.message());
        }
        fs::create_directories(root / "0", error);
        if (!error) fs::create_directories(root / "planes", error);
        if (error) throw WriteError("cannot create " + path + ": " + error.message());
        storeLock.emplace(path);
        WriteJson(root / ".zgroup", Json{{"zarr_format", 2}});
    }
    // Runs on the caller's thread: closes the writer (joining its threads) without throwing.
    ~ZarrWriter() override { CloseQuietly(); }

private:
    // Runs on the caller's thread (the live consumer thread in a live run). Copies the frame
    // into a buffer without holding `mutex`, and takes `mutex` to hand the buffer to the chunk
    // writers; waits (on `progress`) while the window of frames in flight is full. A snap's
    // chunk and metadata are written here.
    void Write(const ImageView& image, const FrameInfo& frame) override {
        std::unique_lock<std::mutex> lock(mutex);
        const std::uint64_t taken = Added();
        if (taken == 0) Configure(SampleBytes(image));
        progress.wait(lock, [&] { return taken - written < window || !failure.empty(); });
        if (!failure.empty()) {
            failureReported = true;
            throw WriteError(failure);
        }
        Chunk chunk;
        chunk.index = taken;
        if (!spare.empty()) {
            chunk.pixels = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();

        const std::size_t pixelBytes =
            std::size_t{image.width} * image.height * image.bytesPerPixel;
        chunk.pixels.assign(image.pixels, image.pixels + pixelBytes);
        Plane plane{PlaneText(frame, chunk.index), frame.elapsedMs};

        if (!Info().stack) {
            {
                const std::lock_guard<std::mutex> guard(mutex);
                planes.push_back(std::move(plane));
                inOrder.push_back(false);
            }
            WriteChunk(chunk, snapScratch);
            if (!failure.empty()) {
                failureReported = true;
                throw WriteError(failure);
            }
            try {
                UpdateMetadata();
            } catch (const WriteError&) {
                // Tried again at Close; the image itself is written.
            }
            return;
        }
        lock.lock();
        if (!writers.Started()) StartWriters(lock);  // throws WriteError, nothing taken
        planes.push_back(std::move(plane));
        inOrder.push_back(false);
        queue.push_back(std::move(chunk));
        lock.unlock();
        work.notify_one();
    }

    // Runs on the caller's thread. Waits (on `progress`) until the chunk writers have written
    // every frame taken, then writes the metadata for them.
    void FlushFrames() override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            progress.wait(lock, [this] { return written == Added() || !failure.empty(); });
            if (!failure.empty()) {
                failureReported = true;
                throw WriteError(failure);
            }
            if (!Info().stack || written == described) return;
        }
        UpdateMetadata();
    }

    // Runs on the caller's thread. Lets the chunk writers finish every frame taken (at most
    // `window` of them), joins them, then writes the metadata for the frames written: at most
    // one partial chunk of "planes" and three small documents, whatever the length of the run.
    // Throws WriteError for a failed chunk write that no Add reported yet, or failed metadata.
    void Finish() override {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        work.notify_all();
        writers.Join();
        // Only this thread is left.
        if (!failure.empty()) {
            // Frames after the failed one may have been written: nothing describes them, and
            // their space is given back for the metadata.
            for (std::uint64_t t = written; t < Added(); ++t) {
                std::error_code ignored;
                fs::remove(ChunkPath(t), ignored);
            }
        }
        const bool unreported = !failure.empty() && !failureReported;
        failureReported = true;
        if (written == 0) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        } else {
            UpdateMetadata();
        }
        storeLock.reset();
        if (unreported) throw WriteError(failure);
    }

public:
    // Runs on any thread; takes `mutex`. The frames written in order from the first: what the
    // metadata describes once it is next brought up to date.
    std::uint64_t FramesWritten() const override {
        const std::lock_guard<std::mutex> guard(mutex);
        return written;
    }

private:
    bool Colour() const { return IsColour(First()); }

    fs::path ChunkPath(std::uint64_t t) const {
        fs::path chunk = root / "0" / std::to_string(t);
        if (Colour()) chunk /= "0";
        return chunk / "0" / "0";
    }

    // Runs on the caller's thread at the first frame, holding `mutex` (no chunk writer runs
    // yet): the chunk writers, the window and zstd's block size for frames of `bytes`.
    void Configure(std::size_t bytes) {
        const unsigned processors = ProcessorsAllowed();
        const unsigned most = compress ? kMostCompressingWriters : kMostChunkWriters;
        writerCount =
            Info().stack
                ? WritersWithinLimit(std::clamp(processors > 2 ? processors - 2 : 1u, 1u, most))
                : 1;
        window = std::clamp<std::uint64_t>(kInFlightBytes / std::max<std::size_t>(bytes, 1),
                                           writerCount + 1, kMostInFlight);
        if (!Info().stack) window = 1;
        blockBytes = std::clamp(bytes / 2, kSmallestBlock, kLargestBlock);
    }

    // Runs on the caller's thread holding `mutex` through `lock`, which it releases while the
    // threads start. Throws WriteError when the system gives too few threads; the writers
    // started are stopped again and the store takes no frame.
    void StartWriters(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        try {
            writers.Start(
                writerCount, [this] { WriterLoop(); },
                [this] {
                    {
                        const std::lock_guard<std::mutex> guard(mutex);
                        stopping = true;
                    }
                    work.notify_all();
                },
                "cannot start writing " + Path());
        } catch (const WriteError&) {
            lock.lock();
            stopping = false;
            throw;
        }
        lock.lock();
    }

    // Runs on each chunk-writer thread; takes `mutex` to take work and to report it done, and
    // writes with it released. The metadata comes first when it is due, by one writer at a
    // time; a writer with nothing to do waits on `work` until a chunk comes or the metadata
    // falls due. Ends at Close once the queue is empty.
    void WriterLoop() {
        Scratch scratch;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const auto now = Clock::now();
            if (MetadataDue(now)) {
                metadataBusy = true;
                lastMetadata = now;
                lock.unlock();
                try {
                    UpdateMetadata();
                } catch (const std::exception&) {
                    // Tried again at the next update and at Close; the frames themselves are safe.
                }
                lock.lock();
                metadataBusy = false;
                continue;
            }
            if (!queue.empty()) {
                Chunk chunk = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                WriteChunk(chunk, scratch);
                lock.lock();
                spare.push_back(std::move(chunk.pixels));
                continue;
            }
            if (stopping) return;
            if (written > described && !metadataBusy) {
                work.wait_until(lock, lastMetadata + kMetadataInterval);
            } else {
                work.wait(lock);
            }
        }
    }

    // Runs on a chunk writer holding `mutex`: the frames written that the metadata does not
    // describe yet have waited long enough (the first frame waits not at all).
    bool MetadataDue(Clock::time_point now) const {
        return !metadataBusy && !stopping && written > described &&
               (described == 0 || now - lastMetadata >= kMetadataInterval);
    }

    // Runs on a chunk writer (on the caller's thread for a snap) without `mutex`, then takes it
    // to record the result. Splits colour into planes, compresses the frame on this thread,
    // makes its folders, writes and closes its chunk. After a failure the chunks of later frames
    // are skipped (the prefix cannot grow past the failed frame); earlier frames, which other
    // writers may not even have begun, are still written, so the prefix reaches it.
    void WriteChunk(Chunk& chunk, Scratch& scratch) {
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (!failure.empty() && chunk.index > failedFrame) return;
        }
        const fs::path file = ChunkPath(chunk.index);
        std::string error;
        try {
            // Grey pixels are written as they are; colour is split into its three planes.
            const void* data = chunk.pixels.data();
            std::size_t bytes = chunk.pixels.size();
            if (Colour()) {
                const std::size_t pixels = std::size_t{First().width} * First().height;
                scratch.planes.resize(3 * pixels);
                unsigned char* plane = scratch.planes.data();
                BgraToRgbPlanes(chunk.pixels.data(), plane, plane + pixels, plane + 2 * pixels,
                                pixels);
                data = plane;
                bytes = scratch.planes.size();
            }
            if (compress) {
                scratch.compressed.resize(bytes + BLOSC_MAX_OVERHEAD);
                if (!RoomToCompress(blockBytes)) throw std::bad_alloc();
                // One thread: the call starts none of its own.
                const int size = blosc_compress_ctx(
                    kZstdLevel, BLOSC_BITSHUFFLE, 1, bytes, data, scratch.compressed.data(),
                    scratch.compressed.size(), "zstd", blockBytes, 1);
                if (size <= 0) {
                    throw WriteError("cannot compress frame " + std::to_string(chunk.index) +
                                     " for " + Path() + " (blosc gave " + std::to_string(size) +
                                     "; out of memory?)");
                }
                data = scratch.compressed.data();
                bytes = static_cast<std::size_t>(size);
            }
            // The frame's own folders: 0/t, 0/t/0 for colour's channel block, then 0.
            std::error_code failed;
            fs::path folder = root / "0" / std::to_string(chunk.index);
            fs::create_directory(folder, failed);
            if (Colour() && !failed) fs::create_directory(folder /= "0", failed);
            if (!failed) fs::create_directory(folder / "0", failed);
            if (failed) {
                throw WriteError("cannot write " + file.string() + ": " + failed.message());
            }
            OutputFile out(file.string());
            // Room stays for the frames the other writers may be writing at this moment and for
            // the metadata that follows, up to the final attributes.
            out.RequireFreeSpace(bytes * writerCount + kMetadataMargin);
            out.Append(data, bytes);
            out.Close();
        } catch (const std::bad_alloc&) {
            error = "cannot write frame " + std::to_string(chunk.index) + " of " + Path() +
                    ": out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            std::error_code ignored;
            fs::remove(file, ignored);  // the shape never covered it
        }
        {
            const std::lock_guard<std::mutex> guard(mutex);
            if (!error.empty()) {
                if (failure.empty() || chunk.index < failedFrame) {
                    failure = error;  // the store ends at the earliest failed frame
                    failedFrame = chunk.index;
                }
            } else {
                inOrder[chunk.index - written] = true;
                while (!inOrder.empty() && inOrder.front()) {
                    inOrder.pop_front();
                    timing.Add(planes[written - fullChunks * kPlanesPerChunk].elapsedMs);
                    ++written;
                }
            }
        }
        progress.notify_all();
    }

    // Runs on the caller's thread, locks nothing: the frame's JSON text for "planes".
    static std::string PlaneText(const FrameInfo& frame, std::uint64_t t) {
        Json plane = {{"TheT", t}};
        if (frame.elapsedMs >= 0) plane["DeltaT-ms"] = frame.elapsedMs;
        if (frame.exposureMs >= 0) plane["ExposureTime-ms"] = frame.exposureMs;
        Json tags = Json::object();
        for (const auto& [key, value] : frame.tags) tags[ValidUtf8(key)] = ValidUtf8(value);
        plane["tags"] = std::move(tags);
        return plane.dump(-1, ' ', true);
    }

    // Runs on a chunk writer, or on the caller's thread in Close or for a snap; holds
    // `metadataMutex` throughout and takes `mutex` only to copy what it writes. Describes the
    // frames written in order at this moment. Every document is renamed into place whole, one at
    // a time, in one order: the chunks of "planes" (beyond its shape until it grows), the image's
    // shape, the shape of "planes", then the attributes. So whenever the store is read (a kill
    // between two renames included) the image's shape is its frame count, "planes" and the
    // attributes never count more frames than it, and they reach it with the next rename.
    // Throws WriteError.
    void UpdateMetadata() {
        const std::lock_guard<std::mutex> writing(metadataMutex);
        std::uint64_t frames = 0;
        std::vector<std::string> texts;
        Timing timed;
        for (;;) {
            std::uint64_t chunkIndex = 0;
            {
                const std::lock_guard<std::mutex> guard(mutex);
                frames = written;
                timed = timing;
                const std::uint64_t base = fullChunks * kPlanesPerChunk;
                const bool full = frames >= base + kPlanesPerChunk;
                const auto count =
                    static_cast<std::ptrdiff_t>(full ? kPlanesPerChunk : frames - base);
                texts.clear();
                for (auto p = planes.begin(); p != planes.begin() + count; ++p) {
                    texts.push_back(p->text);
                }
                if (!full) break;
                chunkIndex = fullChunks;
            }
            // A full chunk is written once and never again.
            WriteFile(root / "planes" / std::to_string(chunkIndex),
                      VlenUtf8(texts, kPlanesPerChunk));
            const std::lock_guard<std::mutex> guard(mutex);
            planes.erase(planes.begin(), planes.begin() + kPlanesPerChunk);
            ++fullChunks;
        }
        if (!texts.empty()) {
            WriteFile(root / "planes" / std::to_string(fullChunks),
                      VlenUtf8(texts, kPlanesPerChunk));
        }
        WriteArray(frames);
        WritePlanesArray(frames);
        WriteAttributes(frames, timed);
        const std::lock_guard<std::mutex> guard(mutex);
        this->described = frames;
    }

    // Writes beside the file and renames over it, so a reader never sees half a document.
    static void WriteFile(const fs::path& file, const std::string& text) {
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

    static void WriteJson(const fs::path& file, const Json& document) {
        WriteFile(file, document.dump(1, ' ', true) + "\n");
    }

    void WriteArray(std::uint64_t frames) const {
        Json shape = Json::array({frames});
        Json chunks = Json::array({1});
        if (Colour()) {
            shape.push_back(3);
            chunks.push_back(3);
        }
        shape.push_back(First().height);
        shape.push_back(First().width);
        chunks.push_back(First().height);
        chunks.push_back(First().width);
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

    void WritePlanesArray(std::uint64_t frames) const {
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

    void WriteAttributes(std::uint64_t frames, const Timing& timed) const {
        const std::string name = ValidUtf8(StoreName(Path()));
        Json axes = Json::array({Json{{"name", "t"}, {"type", "time"}, {"unit", "millisecond"}}});
        Json scale = Json::array({timed.IntervalMs()});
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
        for (const auto& [key, value] : Info().properties) {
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
             {{"date", ValidUtf8(Info().acquisitionDate)},
              {"frames", frames},
              {"properties", properties},
              {"planes", "planes"}}}};
        WriteJson(root / ".zattrs", document);
    }

    // Set at construction, or at the first frame before any chunk writer starts; read-only after.
    const fs::path root;
    std::optional<FolderLock> storeLock;  // held from the making of the store to its destruction
    bool compress = true;
    unsigned writerCount = 1;    // chunk-writer threads
    std::uint64_t window = 1;    // frames between the prefix and the newest frame taken
    std::size_t blockBytes = 0;  // zstd's block size, chosen with them

    WorkerThreads writers;     // started at the first frame of a stack, joined at Close
    Scratch snapScratch;       // a snap's buffers (the caller's thread)
    std::mutex metadataMutex;  // held while the metadata is written

    mutable std::mutex mutex;          // guards everything below
    std::condition_variable work;      // a chunk was queued, Close began, the metadata fell due
    std::condition_variable progress;  // a chunk was written or a write failed
    std::deque<Chunk> queue;           // frames taken, not yet begun by a writer
    std::vector<std::vector<unsigned char>> spare;  // buffers of written frames, for reuse
    std::uint64_t written = 0;                      // frames written in order from the first
    std::deque<bool> inOrder;        // for each frame from `written` on: its chunk is written
    std::deque<Plane> planes;        // the frames' JSON after the last full chunk of "planes"
    std::uint64_t fullChunks = 0;    // chunks of "planes" written whole
    Timing timing;                   // of the frames written in order
    std::uint64_t described = 0;     // frames the metadata on the disk describes
    Clock::time_point lastMetadata;  // when the metadata was last written, or tried
    bool metadataBusy = false;       // a chunk writer writes the metadata
    std::string failure;             // why a chunk could not be written; empty while none
    std::uint64_t failedFrame = 0;   // the earliest frame whose chunk failed, once one did
    bool failureReported = false;    // an Add or Close threw it
    bool stopping = false;           // Close began: the writers end once the queue is empty
};

}  // namespace

std::unique_ptr<ImageWriter> OpenZarr(const std::string& path, const StackInfo& info) {
    return std::make_unique<ZarrWriter>(path, info);
}

}  // namespace imagefiles
