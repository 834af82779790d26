// OME-TIFF files through libtiff: one page per frame, BigTIFF for stacks, the OME-XML in the
// first page's ImageDescription and each frame's own tags in its page's PageName.
//
// A page is written whole or not at all: disk space for the page, its directory and the final
// OME-XML is reserved before libtiff writes a byte of it, and a write that fails anyway is cut
// off again, so that the file always ends with its last whole page.
//
// The OME-XML of a stack is kept current while the run goes on, so that a file whose writer was
// killed still describes every page up to the last update: every kDescriptionInterval (and at
// Close) the document is brought up to date in the one of two places in the file that readers
// do not see, and the first page's ImageDescription entry is then pointed at it by one small
// write. Bringing it up to date rewrites only its fixed-length head, the planes added since that
// copy was last current and the short tail; when a place is too small, a new one twice the size
// is taken at the end of the file, so the cost per frame stays bounded however long the run.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/imagefiles/Colour.h"
#include "tools/imagefiles/OmeXml.h"
#include "tools/imagefiles/OutputFile.h"
#include "tools/imagefiles/WorkerThreads.h"
#include "tools/imagefiles/WriterBase.h"
#include "tools/imagefiles/Writers.h"

namespace imagefiles {

namespace {

// Room for one page's directory and its values besides the description and the tag text.
constexpr std::size_t kDirectoryBytes = 4096;
// How often a stack's OME-XML is brought up to date while frames arrive.
constexpr auto kDescriptionInterval = std::chrono::milliseconds(250);
// The smallest place taken for the OME-XML at the end of the file.
constexpr std::uint64_t kSmallestDescriptionPlace = 64 * 1024;
// About this many bytes of pixels a strip: a colour strip is converted just before it is
// written, so that its bytes are still in the processor's cache when the system copies them
// (a whole frame converted first and written in one go ran at half the speed).
constexpr std::size_t kStripBytes = 256 * 1024;

// What libtiff reads and writes through: the library's own file, so that every failure comes
// with the system's reason, and nothing reaches the file once the writer has given up on it.
struct TiffIo {
    OutputFile* file = nullptr;
    std::uint64_t position = 0;
    bool closedToWrites = false;
    // While a directory is written: libtiff links it into the chain (a write of one offset into
    // the header or the previous directory) before it writes the directory itself. Such writes
    // into the file before `linkBefore` are held here and made once the directory is whole, so
    // that a kill at any moment leaves a chain of complete directories.
    std::uint64_t linkBefore = 0;  // 0: nothing is held
    unsigned linkBytes = 0;        // the size of one offset in the file
    std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> heldLinks;
    std::string failure;  // the first failed write
    std::string message;  // libtiff's last error message
};

TiffIo& IoOf(thandle_t handle) { return *static_cast<TiffIo*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
    TiffIo& io = IoOf(handle);
    const std::uint64_t end = io.file->Size();
    if (size <= 0 || io.position >= end) return 0;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), end - io.position));
    if (!io.file->ReadAt(io.position, data, wanted)) return -1;
    io.position += wanted;
    return static_cast<tmsize_t>(wanted);
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
    TiffIo& io = IoOf(handle);
    if (io.closedToWrites) return -1;
    if (io.linkBefore && static_cast<std::size_t>(size) == io.linkBytes &&
        io.position + io.linkBytes <= io.linkBefore) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        io.heldLinks.emplace_back(io.position, std::vector<unsigned char>(bytes, bytes + size));
        io.position += static_cast<std::uint64_t>(size);
        return size;
    }
    try {
        io.file->WriteAt(io.position, data, static_cast<std::size_t>(size));
    } catch (const WriteError& e) {
        if (io.failure.empty()) io.failure = e.what();
        return -1;
    }
    io.position += static_cast<std::uint64_t>(size);
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    TiffIo& io = IoOf(handle);
    switch (whence) {
        case SEEK_SET:
            io.position = offset;
            break;
        case SEEK_CUR:
            io.position += offset;
            break;
        case SEEK_END:
            io.position = io.file->Size() + offset;
            break;
        default:
            return static_cast<toff_t>(-1);
    }
    return io.position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return IoOf(handle).file->Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    static_cast<TiffIo*>(user)->message = std::string(module ? module : "libtiff") + ": " + text;
    return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* OpenTiffOn(TiffIo& io, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, &io);
    io.position = 0;
    TIFF* tiff = TIFFClientOpenExt(io.file->Path().c_str(), mode, &io, ReadProc, WriteProc,
                                   SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The file's name without folders and endings, as the image's name.
std::string ImageName(const std::string& path) {
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    const std::string lower = Lower(name);
    for (const std::string ending : {".ome.tiff", ".ome.tif", ".tiff", ".tif"}) {
        if (name.size() > ending.size() && EndsWith(lower, ending)) {
            return name.substr(0, name.size() - ending.size());
        }
    }
    return name;
}

// Converts a colour page's strips to red, green, blue on a thread of its own, ahead of the
// caller that writes them, so that the caller (a live run's consumer) only writes. One page at
// a time: Begin, Strip for each strip in order, End before the page's pixels go back to their
// owner.
//
// Locks: `mutex` guards the page and the progress; the thread converts with it released, into
// strips of `rgb` that the caller reads only once `converted` has passed them.
class StripShuffler {
public:
    // Runs on the writer's thread. Throws WriteError when the system gives no thread.
    StripShuffler() {
        threads.Start(
            1, [this] { Run(); }, [this] { Stop(); }, "cannot start the colour conversion");
    }
    // Runs on the writer's thread: ends the thread.
    ~StripShuffler() {
        Stop();
        threads.Join();
    }

    // Writer's thread: starts converting `image` in strips of `rowsPerStrip` rows.
    void Begin(const ImageView& image, unsigned rowsPerStrip) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            page = image;
            rows = rowsPerStrip;
            rgb.resize(std::size_t{image.width} * image.height * 3);
            converted = 0;
            abandoned = false;
            ++begun;
        }
        wake.notify_one();
    }
    // Writer's thread: strip `strip` of the page in red, green, blue, once converted.
    const unsigned char* Strip(std::uint32_t strip) {
        std::unique_lock<std::mutex> lock(mutex);
        progress.wait(lock, [&] { return converted > strip; });
        return rgb.data() + std::size_t{strip} * rows * page.width * 3;
    }
    // Writer's thread: returns once the thread no longer reads the page (strips not converted
    // yet are given up).
    void End() {
        std::unique_lock<std::mutex> lock(mutex);
        abandoned = true;
        progress.wait(lock, [&] { return ended == begun; });
    }

private:
    // The conversion thread: each page begun, strip by strip, until Stop.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || begun != ended; });
            if (stopping) return;
            const ImageView image = page;
            const std::uint32_t strips = (image.height + rows - 1) / rows;
            for (std::uint32_t strip = 0; strip < strips && !abandoned; ++strip) {
                const unsigned first = strip * rows;
                const unsigned count = std::min(rows, image.height - first);
                unsigned char* out = rgb.data() + std::size_t{first} * image.width * 3;
                lock.unlock();
                BgraToRgb(image.pixels + std::size_t{first} * image.width * 4, out,
                          std::size_t{image.width} * count);
                lock.lock();
                converted = strip + 1;
                progress.notify_all();
            }
            ended = begun;
            progress.notify_all();
        }
    }
    // Any thread: the conversion thread returns.
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;      // a page was begun, or Stop
    std::condition_variable progress;  // a strip was converted, or the page ended
    ImageView page;                    // the page being converted (its pixels are the caller's)
    unsigned rows = 1;                 // rows per strip
    std::vector<unsigned char> rgb;    // the page in red, green, blue
    std::uint32_t converted = 0;       // strips of the page converted
    std::uint64_t begun = 0;           // pages begun
    std::uint64_t ended = 0;           // pages the thread is done with
    bool abandoned = false;            // the writer gave the page up, or has all it needs
    bool stopping = false;
    WorkerThreads threads;  // last: started once every member above exists
};

class TiffWriter : public OneFileWriter {
public:
    TiffWriter(const std::string& path, const StackInfo& info)
        : OneFileWriter(path, info, "a single-image file") {
        io.file = &file;
        // Classic TIFF for a single image; BigTIFF for stacks, which may pass 4 GiB.
        tiff = OpenTiffOn(io, info.stack ? "w8" : "w");
        if (!tiff) {
            file.Discard();
            throw WriteError("cannot create " + path + ": " +
                             (io.failure.empty() ? io.message : io.failure));
        }
    }
    ~TiffWriter() override { CloseQuietly(); }

private:
    // Runs on the caller's thread (the live consumer thread in a live run).
    void Write(const ImageView& image, const FrameInfo& frame) override {
        const std::uint64_t written = Added();
        const StackInfo& info = Info();
        if (written == 0) {
            xml = std::make_unique<OmeXml>(ImageName(file.Path()), info, image.width, image.height,
                                           IsColour(image));
        }
        const std::size_t bytes = SampleBytes(image);
        // PageName is a TIFF ASCII field: 7-bit text, every other character kept as an escape.
        const std::string tags = AsciiText(KeyValueLines(frame.tags));
        std::string description;
        if (written == 0) {
            // Until Close, the first page describes itself alone: a valid file at every step.
            xml->AddPlane(frame);
            description = xml->Text();
        }

        const uint16_t samplesPerPixel = static_cast<uint16_t>(SamplesPerPixel(image));
        const std::size_t rowBytes = std::size_t{image.width} * samplesPerPixel;
        const unsigned rowsPerStrip =
            static_cast<unsigned>(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, image.height));
        // Each strip's offset and byte count, 8 bytes each in a BigTIFF directory.
        const std::size_t stripBytes = 16 * ((image.height + rowsPerStrip - 1) / rowsPerStrip);
        const std::uint64_t page = bytes + tags.size() + description.size() + kDirectoryBytes +
                                   stripBytes + xml->LengthWithOneMore() + kDirectoryBytes;
        // A run of a known length holds no more ahead than its remaining pages take (each
        // asked as much as this one, the OME-XML's copies with room to double).
        if (info.expectedFrames > written) {
            file.GrowsAtMost((info.expectedFrames - written) * page + 4 * xml->Length());
        }
        file.Reserve(page);
        const std::uint64_t goodEnd = file.Size();
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     IsColour(image) ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "brenlo imagefiles");
        if (!description.empty()) TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (!tags.empty()) TIFFSetField(tiff, TIFFTAG_PAGENAME, tags.c_str());
        const bool ok = WriteStrips(image, rowsPerStrip) && WriteDirectory();
        if (!ok) {
            const std::string failure = "cannot write page " + std::to_string(written + 1) +
                                        " of " + Path() + ": " +
                                        (io.failure.empty() ? io.message : io.failure);
            CutBackTo(goodEnd);
            throw WriteError(failure);
        }
        if (written > 0) xml->AddPlane(frame);
        if (!info.stack) return;
        const auto now = std::chrono::steady_clock::now();
        if (written == 0) {
            FindDescription();
            lastDescription = now;
        } else if (now - lastDescription >= kDescriptionInterval) {
            try {
                UpdateDescription();
            } catch (const WriteError&) {
                // Tried again at the next update and at Close; the pages themselves are safe.
            }
            lastDescription = now;
        }
    }

    // Brings the OME-XML up to date with every page written.
    void FlushFrames() override {
        // A single page, and the first of a stack, describe themselves already.
        if (!Info().stack || Added() < 2) return;
        UpdateDescription();
        lastDescription = std::chrono::steady_clock::now();
    }

    // Every page was completed by its own Write; libtiff has nothing more to write. A kept
    // stack's OME-XML gets its final frame count.
    void FinishFile(bool keep) override {
        io.closedToWrites = true;
        TIFFClose(tiff);
        tiff = nullptr;
        io.closedToWrites = false;
        if (!keep || !Info().stack) return;
        try {
            UpdateDescription();
        } catch (const WriteError& e) {
            throw WriteError(std::string("cannot complete the OME-XML: ") + e.what());
        }
    }

    // The page's pixels, `rowsPerStrip` rows a strip; colour goes through `buffer`, one strip at
    // a time. False when libtiff refused a strip.
    bool WriteStrips(const ImageView& image, unsigned rowsPerStrip) {
        const std::size_t rowBytes = std::size_t{image.width} * SamplesPerPixel(image);
        const std::size_t inputRowBytes = std::size_t{image.width} * image.bytesPerPixel;
        // A colour stack's strips are converted on the shuffler's thread, ahead of this one;
        // without that thread, each strip here just before it is written.
        if (IsColour(image) && Info().stack && !shuffler && !noShuffler) {
            try {
                shuffler = std::make_unique<StripShuffler>();
            } catch (const WriteError&) {
                noShuffler = true;
            }
        }
        StripShuffler* const ahead = IsColour(image) ? shuffler.get() : nullptr;
        if (ahead) ahead->Begin(image, rowsPerStrip);
        if (IsColour(image) && !ahead) buffer.resize(rowBytes * rowsPerStrip);
        bool ok = true;
        uint32_t strip = 0;
        for (unsigned row = 0; ok && row < image.height; row += rowsPerStrip, ++strip) {
            const unsigned rows = std::min(rowsPerStrip, image.height - row);
            const unsigned char* input = image.pixels + row * inputRowBytes;
            unsigned char* samples = const_cast<unsigned char*>(input);
            if (ahead) {
                samples = const_cast<unsigned char*>(ahead->Strip(strip));
            } else if (IsColour(image)) {
                BgraToRgb(input, buffer.data(), std::size_t{image.width} * rows);
                samples = buffer.data();
            }
            const tmsize_t size = static_cast<tmsize_t>(rowBytes * rows);
            ok = TIFFWriteRawStrip(tiff, strip, samples, size) == size;
        }
        if (ahead) ahead->End();  // before the frame's pixels go back to the caller
        return ok;
    }

    // The page's directory through libtiff, then the link to it from the header or the previous
    // directory. False when either write failed; the link is then not made.
    bool WriteDirectory() {
        io.linkBefore = file.Size();
        io.linkBytes = Info().stack ? 8 : 4;  // BigTIFF for stacks
        io.heldLinks.clear();
        const bool written = TIFFWriteDirectory(tiff) != 0;
        io.linkBefore = 0;
        if (!written) return false;
        try {
            for (const auto& [offset, bytes] : io.heldLinks) {
                file.WriteAt(offset, bytes.data(), bytes.size());
            }
            file.Flush();  // the page is whole in the file when Add returns
        } catch (const WriteError& e) {
            if (io.failure.empty()) io.failure = e.what();
            return false;
        }
        return true;
    }

    // One copy of the OME-XML in the file: where it starts, the bytes it may use (with the
    // terminating NUL) and how many bytes of plane elements it holds.
    struct DescriptionPlace {
        std::uint64_t offset = 0;
        std::uint64_t capacity = 0;
        std::size_t planeBytes = 0;
    };

    // After the first page: where libtiff put its ImageDescription entry and the text.
    void FindDescription() {
        layout = ReadLayout();
        const std::uint64_t directory =
            ReadNumber(layout.firstLink, layout.offsetBytes, layout.bigEndian);
        const std::uint64_t entries = ReadNumber(directory, layout.countBytes, layout.bigEndian);
        for (std::uint64_t i = 0; i < entries && i < 0xffff; ++i) {
            const std::uint64_t entry = directory + layout.countBytes + i * layout.entryBytes;
            if (ReadNumber(entry, 2, layout.bigEndian) != TIFFTAG_IMAGEDESCRIPTION) continue;
            descriptionEntry = entry;
            shown.capacity = ReadNumber(entry + 4, layout.offsetBytes, layout.bigEndian);
            shown.offset =
                ReadNumber(entry + 4 + layout.offsetBytes, layout.offsetBytes, layout.bigEndian);
            shown.planeBytes = xml->PlaneElements().size();
            return;
        }
    }

    // Brings the copy readers do not see up to date, then points the first page's entry at it
    // with one write of the entry's count and offset, which lie side by side. A reader (or a
    // kill) at any moment finds one whole document. Throws WriteError.
    void UpdateDescription() {
        if (descriptionEntry == 0)
            throw WriteError("the first page of " + file.Path() + " has no OME-XML");
        const std::string& planes = xml->PlaneElements();
        if (shown.planeBytes == planes.size()) return;   // current already
        const std::uint64_t length = xml->Length() + 1;  // with the NUL
        const std::string head = xml->Head();
        std::string rest;  // from the first plane the copy lacks to the end
        if (hidden.capacity < length) {
            hidden = TakePlace(length);
            rest = planes;
        } else {
            rest.assign(planes, hidden.planeBytes, std::string::npos);
        }
        rest += xml->Tail();
        rest += '\0';
        file.WriteAt(hidden.offset, head.data(), head.size());
        file.WriteAt(hidden.offset + head.size() + hidden.planeBytes, rest.data(), rest.size());
        hidden.planeBytes = planes.size();

        unsigned char entry[16] = {};
        PutNumber(entry, layout.offsetBytes, length, layout.bigEndian);
        PutNumber(entry + layout.offsetBytes, layout.offsetBytes, hidden.offset, layout.bigEndian);
        file.WriteAt(descriptionEntry + 4, entry, 2 * layout.offsetBytes);
        std::swap(shown, hidden);
    }

    // A new place at the end of the file for a document of `length` bytes, with room to grow.
    DescriptionPlace TakePlace(std::uint64_t length) {
        DescriptionPlace place;
        place.capacity = std::max(2 * length, kSmallestDescriptionPlace);
        try {
            file.Reserve(place.capacity + 1);
        } catch (const WriteError&) {
            place.capacity = length;  // the disk is nearly full: just what is needed
            file.Reserve(place.capacity + 1);
        }
        if (!layout.big && file.Size() + place.capacity + 1 > 0xffffffffu) {
            throw WriteError("cannot complete the OME-XML of " + file.Path() + ": past 4 GiB");
        }
        if (file.Size() % 2) file.Append("", 1);  // offsets stay even, as TIFF asks
        place.offset = file.Size();
        // The place is the file's from now on: later pages go after it.
        file.Truncate(place.offset + place.capacity);
        return place;
    }

    // After a failed page: nothing more goes through libtiff, the file is cut back to its last
    // whole page and that page's directory becomes the last one again.
    void CutBackTo(std::uint64_t goodEnd) {
        io.closedToWrites = true;
        try {
            file.Truncate(goodEnd);
            EndDirectoryChainBefore(goodEnd);
        } catch (const WriteError&) {
            // The page's own failure is what the caller hears of.
        }
    }

    // Where the directories of this file are and how wide their fields are.
    struct Layout {
        bool bigEndian = false;
        bool big = false;
        unsigned offsetBytes = 4;
        unsigned countBytes = 2;
        unsigned entryBytes = 12;
        std::uint64_t firstLink = 4;  // where the first directory's offset is kept
    };

    Layout ReadLayout() {
        unsigned char header[4] = {};
        Layout layout;
        if (!file.ReadAt(0, header, 4)) return layout;
        layout.bigEndian = header[0] == 'M';
        layout.big = ReadNumber(2, 2, layout.bigEndian) == 43;
        if (layout.big) {
            layout.offsetBytes = 8;
            layout.countBytes = 8;
            layout.entryBytes = 20;
            layout.firstLink = 8;
        }
        return layout;
    }

    std::uint64_t ReadNumber(std::uint64_t offset, unsigned bytes, bool bigEndian) {
        unsigned char raw[8] = {};
        if (!file.ReadAt(offset, raw, bytes)) return ~std::uint64_t{0};
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            value |= std::uint64_t{raw[bigEndian ? bytes - 1 - i : i]} << (8 * i);
        }
        return value;
    }

    static void PutNumber(unsigned char* raw, unsigned bytes, std::uint64_t value, bool bigEndian) {
        for (unsigned i = 0; i < bytes; ++i) {
            raw[bigEndian ? bytes - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }

    void WriteNumber(std::uint64_t offset, unsigned bytes, std::uint64_t value, bool bigEndian) {
        unsigned char raw[8] = {};
        PutNumber(raw, bytes, value, bigEndian);
        file.WriteAt(offset, raw, bytes);
    }

    // Follows the directories from the header and ends the chain at the last one that lies
    // wholly before `end`: a failed page may have linked a directory it never completed.
    void EndDirectoryChainBefore(std::uint64_t end) {
        const Layout layout = ReadLayout();
        std::uint64_t link = layout.firstLink;
        for (std::uint64_t page = 0; page <= Added(); ++page) {
            const std::uint64_t directory = ReadNumber(link, layout.offsetBytes, layout.bigEndian);
            if (directory == 0) return;
            const std::uint64_t entries =
                directory + layout.countBytes <= end
                    ? ReadNumber(directory, layout.countBytes, layout.bigEndian)
                    : ~std::uint64_t{0};
            const std::uint64_t next = directory + layout.countBytes + entries * layout.entryBytes;
            if (entries > 0xffff || next + layout.offsetBytes > end) {
                WriteNumber(link, layout.offsetBytes, 0, layout.bigEndian);
                return;
            }
            link = next;
        }
    }

    TiffIo io;
    TIFF* tiff = nullptr;
    std::unique_ptr<OmeXml> xml;
    std::vector<unsigned char> buffer;        // a colour strip, converted on this thread
    std::unique_ptr<StripShuffler> shuffler;  // a colour stack's conversion thread
    bool noShuffler = false;                  // the system gave no thread for it
    Layout layout;
    std::uint64_t descriptionEntry = 0;  // the first page's ImageDescription entry; 0: none
    DescriptionPlace shown;              // the copy the entry points at
    DescriptionPlace hidden;             // the other copy, brought up to date next
    std::chrono::steady_clock::time_point lastDescription;
};

}  // namespace

std::unique_ptr<ImageWriter> OpenTiff(const std::string& path, const StackInfo& info) {
    return std::make_unique<TiffWriter>(path, info);
}

}  // namespace imagefiles
