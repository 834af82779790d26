// The writers' file: POSIX calls, with a Windows branch.
#include "tools/imagefiles/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/imagefiles/ImageWriter.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
// pieces over 1 MiB lose most of the gain. Appends are gathered into pieces that end on a
// boundary of this size: the system then fills one page-cache folio of that size per write,
// where a TIFF strip of 261 120 bytes starting anywhere built about seven of mixed sizes.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;
// Once this much has been written since the last hand-off, the system is asked to start
// writing it to the disk (without waiting for it): the disk works while the run goes on instead
// of all at the end, and less is lost in a power cut. A file closed with at least
// kWriteBehindAtClose not handed off yet is handed off at Close. The hand-offs while the file
// grows run on a thread of the file's own, started with the first one.
constexpr std::uint64_t kWriteBehindStep = std::uint64_t{8} << 20;
constexpr std::uint64_t kWriteBehindAtClose = std::uint64_t{1} << 20;
// The write-behind thread asks for at most one step per request, and keeps at most this much
// handed off and not yet asked for: when its requests block (the disk's queue is full), more of
// them would only lengthen that queue, so the oldest beyond it are left to the system's own
// write-back. A process that ends while the thread is in a request waits for that one request.
constexpr std::uint64_t kWriteBehindBacklog = std::uint64_t{64} << 20;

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
        _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    created = descriptor >= 0;
    if (!created && errno == EEXIST && !createNew) {
        descriptor = _open(path.c_str(), _O_RDWR | _O_TRUNC | _O_BINARY);
    }
#else
    // Made new if the name is free (nothing followed); else the existing file, locked and
    // checked below before anything of it changes.
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    created = descriptor >= 0;
    if (!created && errno == EEXIST && !createNew) {
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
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
#ifndef _WIN32
    const auto refuse = [this](auto failure) {
        ::close(descriptor);
        descriptor = -1;
        throw failure;
    };
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        refuse(WriteError("cannot create " + path + ": " + SystemText(errno)));
    device = static_cast<std::uint64_t>(status.st_dev);
    inode = static_cast<std::uint64_t>(status.st_ino);
    if (!S_ISREG(status.st_mode)) {
        refuse(WriteError("cannot write " + path +
                          ": it is not a regular file (a pipe, a device, or a link to one); image "
                          "files are written to a file on a disk"));
    }
    // Released when the file is closed, also when the process ends in any way. A file system
    // without locks (ENOLCK) is written unlocked.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) {
        if (errno == EWOULDBLOCK) {
            refuse(FileBusy("cannot write " + path + ": another run is writing it"));
        }
        refuse(WriteError("cannot lock " + path + ": " + SystemText(errno)));
    }
    if (!created) {
        while (::ftruncate(descriptor, 0) != 0) {
            if (errno != EINTR)
                refuse(WriteError("cannot replace " + path + ": " + SystemText(errno)));
        }
    }
#endif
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
    if (offset == size) {
        Stage(static_cast<const unsigned char*>(data), bytes);
        return;
    }
    Flush();  // what was appended before reaches the system before this write
    WriteThrough(offset, data, bytes);
}

void OutputFile::Stage(const unsigned char* data, std::size_t bytes) {
    while (bytes > 0) {
        if (pending.empty() && size % kWritePiece == 0 && bytes >= kWritePiece) {
            // Whole pieces on their boundaries go straight from the caller's bytes.
            const std::size_t whole = bytes / kWritePiece * kWritePiece;
            WriteThrough(size, data, whole);
            data += whole;
            bytes -= whole;
            continue;
        }
        if (pending.empty()) pendingFrom = size;
        const std::size_t room = kWritePiece - static_cast<std::size_t>(size % kWritePiece);
        const std::size_t take = std::min(bytes, room);
        pending.insert(pending.end(), data, data + take);
        size += take;
        data += take;
        bytes -= take;
        if (take == room) Flush();  // the piece ends on a boundary
    }
}

void OutputFile::Flush() {
    if (pending.empty()) return;
    const std::uint64_t from = pendingFrom;
    std::vector<unsigned char> bytes;
    bytes.swap(pending);
    try {
        WriteThrough(from, bytes.data(), bytes.size());
    } catch (const WriteError&) {
        size = from;  // the file does not hold them; whatever reached it lies beyond the end
        throw;
    }
    bytes.clear();
    pending.swap(bytes);  // its room serves the next piece
}

void OutputFile::WriteThrough(std::uint64_t offset, const void* data, std::size_t bytes) {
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
    if (pending.empty() && size >= writtenBackTo + kWriteBehindStep) StartWriteBack(false);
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
// own thread does not spend its time submitting the write-back. It works on a descriptor of its
// own: at Close the writer hands it the rest and goes on without waiting, and the thread ends by
// itself once that is submitted (a request may block while the disk's queue is full; the end of
// a run used to wait 16-147 ms for it). The writer never waits for the thread; what the thread
// keeps to ask for is capped (kWriteBehindBacklog), one step a request.
class OutputFile::WriteBehind {
public:
    // Runs on the writer's thread. Throws std::system_error when no descriptor or thread can be
    // had; the writer then hands off on its own thread.
    explicit WriteBehind(int fileDescriptor) : shared(std::make_shared<Shared>()) {
        shared->descriptor = ::fcntl(fileDescriptor, F_DUPFD_CLOEXEC, 0);
        if (shared->descriptor < 0) throw std::system_error(errno, std::generic_category());
        try {
            std::thread([state = shared] { Run(*state); }).detach();
        } catch (...) {
            ::close(shared->descriptor);
            throw;
        }
    }
    // Runs on the writer's thread: the thread submits what is handed off, then ends.
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ending = true;
        }
        shared->wake.notify_one();
    }

    // Bytes up to `end` may go to the disk. Writer's thread; locks the shared mutex briefly.
    void HandOff(std::uint64_t end) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->handOffTo = std::max(shared->handOffTo, end);
        }
        shared->wake.notify_one();
    }

private:
    struct Shared {
        int descriptor = -1;  // the thread's own, closed by it
        std::mutex mutex;
        std::condition_variable wake;
        std::uint64_t handOffTo = 0;  // guarded by mutex
        bool ending = false;          // guarded by mutex
    };

    // The write-behind thread: requests of at most one step for what was handed off, from at
    // most kWriteBehindBacklog before the last byte handed off.
    static void Run(Shared& state) {
        std::uint64_t done = 0;
        std::unique_lock<std::mutex> lock(state.mutex);
        while (true) {
            state.wake.wait(lock, [&] { return state.ending || state.handOffTo > done; });
            if (state.handOffTo <= done) break;
            done = std::max(done, state.handOffTo - std::min(state.handOffTo, kWriteBehindBacklog));
            const std::uint64_t end = std::min(state.handOffTo, done + kWriteBehindStep);
            lock.unlock();
            AskWriteBack(state.descriptor, done, end);
            done = end;
            lock.lock();
        }
        lock.unlock();
        ::close(state.descriptor);
    }

    std::shared_ptr<Shared> shared;
};
#else
class OutputFile::WriteBehind {};
#endif

void OutputFile::StartWriteBack(bool onThisThread) {
#ifdef __linux__
    if (size > writtenBackTo) {
        if (!onThisThread && !writeBehind) {
            try {
                writeBehind = std::make_unique<WriteBehind>(descriptor);
            } catch (const std::system_error&) {
                onThisThread = true;  // no thread to be had: this one hands off
            }
        }
        if (onThisThread || !writeBehind) {
            AskWriteBack(descriptor, writtenBackTo, size);
        } else {
            writeBehind->HandOff(size);
        }
    }
#else
    (void)onThisThread;
#endif
    writtenBackTo = size;
}

void OutputFile::Discard() {
    const bool remove = created;
    created = false;
    pending.clear();  // nothing more of it is written
#ifdef _WIN32
    try {
        Close();
    } catch (const WriteError&) {
    }
    if (remove) _unlink(path.c_str());
#else
    // Removed while still open and locked, so that no other run has taken the name meanwhile;
    // and only if the name still is this file.
    struct stat status {};
    if (remove && descriptor >= 0 && ::lstat(path.c_str(), &status) == 0 &&
        static_cast<std::uint64_t>(status.st_dev) == device &&
        static_cast<std::uint64_t>(status.st_ino) == inode) {
        ::unlink(path.c_str());
    }
    try {
        // A file this run replaced keeps no part of an image.
        if (!remove && descriptor >= 0) Truncate(0);
    } catch (const WriteError&) {
    }
    try {
        Close();
    } catch (const WriteError&) {
    }
#endif
}

FolderLock::FolderLock(const std::string& path) {
#ifndef _WIN32
    descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throw WriteError("cannot open " + path + ": " + SystemText(errno));
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            throw FileBusy("cannot write " + path + ": another run is writing it");
        throw WriteError("cannot lock " + path + ": " + SystemText(error));
    }
#else
    (void)path;
#endif
}

FolderLock::~FolderLock() {
#ifndef _WIN32
    if (descriptor >= 0) ::close(descriptor);
#endif
}

bool OutputFile::ReadAt(std::uint64_t offset, void* data, std::size_t bytes) {
    if (!pending.empty() && offset + bytes > pendingFrom) {
        try {
            Flush();
        } catch (const WriteError&) {
            return false;
        }
    }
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
    if (!pending.empty()) {
        if (length <= pendingFrom) {
            pending.clear();  // none of it stays
            size = pendingFrom;
        } else {
            if (length < size) {
                pending.resize(static_cast<std::size_t>(length - pendingFrom));
                size = length;
            }
            Flush();
        }
    }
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
    const std::uint64_t toGrowthEnd = growthEnd > size ? growthEnd - size : 0;
    std::uint64_t ahead = growing ? std::max(bytes, std::min(step, toGrowthEnd)) : bytes;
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
    std::string unwritten;  // why the last piece could not be written
    try {
        Flush();
    } catch (const WriteError& e) {
        unwritten = e.what();
    }
    // The rest goes to the write-behind thread, which ends by itself; without one, a file with
    // enough not handed off yet hands it off here.
    if (writeBehind) {
        StartWriteBack(false);
        writeBehind.reset();
    } else if (size >= writtenBackTo + kWriteBehindAtClose) {
        StartWriteBack(true);
    }
    const int file = descriptor;
    descriptor = -1;
#ifdef _WIN32
    if (_close(file) != 0) Fail("complete", errno);
    if (!unwritten.empty()) throw WriteError(unwritten);
#else
    // Space held beyond the end goes back to the disk.
    int error = 0;
    if (reservedTo > size && ::ftruncate(file, static_cast<off_t>(size)) != 0) error = errno;
    if (::close(file) != 0 && error == 0 && errno != EINTR) error = errno;
    if (!unwritten.empty()) throw WriteError(unwritten);
    if (error) Fail("complete", error);
#endif
}

}  // namespace imagefiles
