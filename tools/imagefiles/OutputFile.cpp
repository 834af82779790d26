// The writers' file: POSIX calls, with a Windows branch.
#include "tools/imagefiles/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/imagefiles/ImageWriter.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>
#endif

namespace imagefiles {

namespace {

// Disk space is reserved this far ahead at a time (or a sixteenth of the file, up to the largest
// step), so that most frames of a long run need no call for it. A killed run cannot give back
// what was held beyond its last write, so the steps stay small beside the file: at most 32 MiB
// or a sixteenth more than its bytes stay taken on the disk.
constexpr std::uint64_t kReserveStep = std::uint64_t{32} << 20;
constexpr std::uint64_t kLargestReserveStep = std::uint64_t{256} << 20;
// Writes go to the system in pieces of at most this size: into the page cache, a frame written
// in 256 KiB pieces went about five times as fast as the same frame in one 6 MB call, and
// pieces over 1 MiB lose most of the gain.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;
// Once this much has been written since the last hand-off, the system is asked to start
// writing it to the disk (without waiting for it): the disk works while the run goes on instead
// of all at the end, and less is lost in a power cut. A file closed with at least
// kWriteBehindAtClose not handed off yet is handed off at Close. The hand-offs while the file
// grows run on a thread of the file's own, started with the first one.
constexpr std::uint64_t kWriteBehindStep = std::uint64_t{8} << 20;
constexpr std::uint64_t kWriteBehindAtClose = std::uint64_t{1} << 20;

#ifdef __linux__
// Memory file systems (tmpfs, ramfs): reserving there fills pages with zeros, which costs as
// much as the write itself and keeps nothing safer; their free space is asked instead.
bool InMemory(int descriptor) {
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0) return false;
    const auto type = static_cast<unsigned long>(system.f_type);
    return type == 0x01021994ul /* tmpfs */ || type == 0x858458f6ul /* ramfs */;
}
#endif

}  // namespace

std::string SystemText(int error) {
#ifdef _WIN32
    char text[256] = {};
    strerror_s(text, sizeof text, error);
    return text;
#else
    return std::strerror(error);
#endif
}

OutputFile::OutputFile(const std::string& path, bool createNew) : path(path) {
#ifdef _WIN32
    descriptor =
        _open(path.c_str(), _O_RDWR | _O_CREAT | (createNew ? _O_EXCL : _O_TRUNC) | _O_BINARY,
              _S_IREAD | _S_IWRITE);
#else
    descriptor =
        ::open(path.c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC | (createNew ? O_EXCL | O_NOFOLLOW : O_TRUNC), 0666);
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        sizeLimit = static_cast<std::uint64_t>(limit.rlim_cur);
    }
#endif
    if (descriptor < 0) {
        const int error = errno;
        if (createNew && (error == EEXIST || error == ELOOP)) {
            throw FileExists("cannot create " + path + ": it exists already");
        }
        throw WriteError("cannot create " + path + ": " + SystemText(error));
    }
#ifdef __linux__
    reservable = !InMemory(descriptor);
#endif
}

OutputFile::~OutputFile() {
    try {
        Close();
    } catch (const WriteError&) {
    }
}

void OutputFile::Fail(const std::string& what, int error) const {
    throw WriteError("cannot " + what + " " + path + ": " + SystemText(error));
}

void OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) {
    const char* next = static_cast<const char*>(data);
    std::uint64_t at = offset;
    std::size_t left = bytes;
    while (left > 0) {
#ifdef _WIN32
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(left, kWritePiece));
        if (_lseeki64(descriptor, static_cast<__int64>(at), SEEK_SET) < 0) Fail("write", errno);
        const int written = _write(descriptor, next, piece);
#else
        const std::size_t piece = std::min<std::size_t>(left, kWritePiece);
        const ssize_t written = ::pwrite(descriptor, next, piece, static_cast<off_t>(at));
#endif
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail("write", errno);
        }
        if (written == 0) Fail("write", ENOSPC);
        next += written;
        at += static_cast<std::uint64_t>(written);
        left -= static_cast<std::size_t>(written);
        size = std::max(size, at);
    }
    if (size >= writtenBackTo + kWriteBehindStep) StartWriteBack(false);
}

#ifdef __linux__
namespace {
// Asks the system to start writing bytes `from` to `to` of the file to the disk, without waiting;
// it only asks, so a failure costs nothing but the head start.
void AskWriteBack(int descriptor, std::uint64_t from, std::uint64_t to) {
    ::sync_file_range(descriptor, static_cast<off_t>(from), static_cast<off_t>(to - from),
                      SYNC_FILE_RANGE_WRITE);
}
}  // namespace

// A thread of the file that hands what was written to the disk's queue, so that the writer's
// own thread does not spend its time submitting the write-back.
class OutputFile::WriteBehind {
public:
    explicit WriteBehind(int descriptor) : descriptor(descriptor), thread([this] { Run(); }) {}
    // Runs on the writer's thread; joins the thread after its current hand-off.
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Bytes up to `end` may go to the disk. Writer's thread; locks `mutex` briefly.
    void HandOff(std::uint64_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            handOffTo = std::max(handOffTo, end);
        }
        wake.notify_one();
    }

private:
    // The write-behind thread: one request for all that was handed off since the last one.
    void Run() {
        std::uint64_t done = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stopping || handOffTo > done; });
            if (stopping) return;
            const std::uint64_t end = handOffTo;
            lock.unlock();
            AskWriteBack(descriptor, done, end);
            done = end;
            lock.lock();
        }
    }

    const int descriptor;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t handOffTo = 0;  // guarded by mutex
    bool stopping = false;        // guarded by mutex
    std::thread thread;
};
#else
class OutputFile::WriteBehind {};
#endif

void OutputFile::StartWriteBack(bool onThisThread) {
#ifdef __linux__
    if (size > writtenBackTo) {
        if (onThisThread) {
            AskWriteBack(descriptor, writtenBackTo, size);
        } else {
            if (!writeBehind) writeBehind = std::make_unique<WriteBehind>(descriptor);
            writeBehind->HandOff(size);
        }
    }
#else
    (void)onThisThread;
#endif
    writtenBackTo = size;
}

bool OutputFile::ReadAt(std::uint64_t offset, void* data, std::size_t bytes) {
    char* next = static_cast<char*>(data);
    while (bytes > 0) {
#ifdef _WIN32
        if (_lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
        const int got = _read(descriptor, next, static_cast<unsigned>(bytes));
#else
        const ssize_t got = ::pread(descriptor, next, bytes, static_cast<off_t>(offset));
#endif
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        next += got;
        offset += static_cast<std::uint64_t>(got);
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

void OutputFile::Truncate(std::uint64_t length) {
#ifdef _WIN32
    const int failed = _chsize_s(descriptor, static_cast<__int64>(length));
    if (failed) Fail("shorten", failed);
#else
    while (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) Fail("shorten", errno);
    }
#endif
    // Cutting back gives up the space held beyond `length`; extending the file keeps it held.
    if (length < size) reservedTo = std::min(reservedTo, length);
    size = length;
}

void OutputFile::Reserve(std::uint64_t bytes, bool growing) {
    const std::uint64_t needed = size + bytes;
    if (sizeLimit && needed > sizeLimit) {
        throw WriteError("cannot write " + path + ": " + SystemText(EFBIG) +
                         " (the file size limit is " + std::to_string(sizeLimit) + " bytes)");
    }
    if (needed <= reservedTo) return;
#ifdef __linux__
    // Space beyond the end of the file, held without changing its size; writes then use it.
    const std::uint64_t step = std::clamp(size / 16, kReserveStep, kLargestReserveStep);
    std::uint64_t ahead = growing ? std::max(bytes, step) : bytes;
    if (sizeLimit) ahead = std::min(ahead, sizeLimit - size);
    while (reservable) {
        if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size),
                        static_cast<off_t>(ahead)) == 0) {
            reservedTo = size + ahead;
            return;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if ((error == ENOSPC || error == EDQUOT) && ahead > bytes) {
            ahead = bytes;  // not a whole step left: hold just what this write needs
            continue;
        }
        if (error == EOPNOTSUPP || error == ENOSYS) {
            reservable = false;  // the file system cannot: ask it from now on
            break;
        }
        Fail("write", error);
    }
#else
    (void)growing;
    (void)reservable;
#endif
    RequireFreeSpace(bytes);
}

void OutputFile::RequireFreeSpace(std::uint64_t bytes) {
#ifndef _WIN32
    struct statvfs disk {};
    if (::fstatvfs(descriptor, &disk) == 0 &&
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < bytes) {
        Fail("write", ENOSPC);
    }
#else
    (void)bytes;
#endif
}

void OutputFile::Close() {
    if (descriptor < 0) return;
#ifdef __linux__
    writeBehind.reset();  // its last hand-off is submitted; nothing uses the descriptor after
#endif
    if (size >= writtenBackTo + kWriteBehindAtClose) StartWriteBack(true);
    const int file = descriptor;
    descriptor = -1;
#ifdef _WIN32
    if (_close(file) != 0) Fail("complete", errno);
#else
    // Space held beyond the end goes back to the disk.
    int error = 0;
    if (reservedTo > size && ::ftruncate(file, static_cast<off_t>(size)) != 0) error = errno;
    if (::close(file) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error) Fail("complete", error);
#endif
}

}  // namespace imagefiles
