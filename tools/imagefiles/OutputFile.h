// A file written by one writer: sequential and positioned writes, truncation, and disk space
// reserved ahead so that a full disk refuses a whole frame instead of cutting one in half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imagefiles {

class OutputFile {
public:
    // Creates or replaces `path` for reading and writing; with `createNew` only creates it,
    // without following a link, and throws FileExists when the name exists. Throws WriteError.
    // The file is locked for as long as it is open: a name another writer (of this process or
    // another) has open is refused with FileBusy, and nothing of that file is changed. A name
    // that is not a regular file (a FIFO, a device, a folder, a link to one) is refused before
    // anything is written. Only a regular file is replaced, and only once it is locked.
    explicit OutputFile(const std::string& path, bool createNew = false);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of `bytes` at `offset`; throws WriteError with the system's reason. Bytes
    // appended at the end may wait here, up to the next 256 KiB boundary of the file, until a
    // boundary, a write elsewhere in the file, a read of them, Flush or Close hands them to the
    // system; a failure may then surface from that later call.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t bytes);
    // Appends at the end of the file.
    void Append(const void* data, std::size_t bytes) { WriteAt(size, data, bytes); }
    // Hands every byte written so far to the system (a kill after it loses none of them).
    // Throws WriteError.
    void Flush();
    // Reads exactly `bytes` at `offset`; false when the file is shorter or the read fails.
    bool ReadAt(std::uint64_t offset, void* data, std::size_t bytes);
    // Cuts the file back to `length` bytes, or extends it with zeros; throws WriteError.
    void Truncate(std::uint64_t length);
    // Makes sure `bytes` more can be written after the end without running out of disk space
    // or past the process's file size limit. Throws WriteError (nothing written) when not.
    // A growing file holds space ahead (32 MiB, or a sixteenth of the file up to 256 MiB: what
    // a killed run leaves held beyond its bytes), so that most calls cost nothing; a small file
    // written once holds just what it needs. On a memory file system nothing is held ahead:
    // the free space is checked instead.
    void Reserve(std::uint64_t bytes, bool growing = true);
    // The file will grow by at most `bytes` more (a run of a known number of frames): space is
    // no longer held ahead beyond that.
    void GrowsAtMost(std::uint64_t bytes) { growthEnd = size + bytes; }
    // Throws WriteError when the file's disk has less than `bytes` free (nothing is held).
    void RequireFreeSpace(std::uint64_t bytes);
    // Closes the file; throws WriteError when the system reports a failure. Idempotent.
    void Close();
    // Closes the file and removes it when this OutputFile created it and the name still names
    // it; a file it replaced (also one a link names) is left empty, as the replacing left it.
    // For a writer that kept no image, or only part of one. Never throws.
    void Discard();

    std::uint64_t Size() const { return size; }
    const std::string& Path() const { return path; }
    int Descriptor() const { return descriptor; }

private:
    class WriteBehind;
    // Appends `bytes`, gathered into pieces that end on boundaries.
    void Stage(const unsigned char* data, std::size_t bytes);
    // Writes all of `bytes` at `offset` to the system.
    void WriteThrough(std::uint64_t offset, const void* data, std::size_t bytes);
    // Asks the system to start writing what was written since the last call to the disk: on
    // this thread, or on the file's write-behind thread.
    void StartWriteBack(bool onThisThread);
    [[noreturn]] void Fail(const std::string& what, int error) const;

    std::string path;
    int descriptor = -1;
    bool created = false;                 // this object made the file (it did not exist before)
    std::uint64_t device = 0, inode = 0;  // which file it is, to remove no other of that name
    std::uint64_t size = 0;  // bytes in the file, `pending` included: everything after is unwritten
    std::vector<unsigned char> pending;           // appended bytes not yet handed to the system
    std::uint64_t pendingFrom = 0;                // where they go; with them they end at `size`
    std::uint64_t reservedTo = 0;                 // disk space is held up to here
    std::uint64_t growthEnd = ~std::uint64_t{0};  // the file ends before here; held up to it
    std::unique_ptr<WriteBehind> writeBehind;     // Linux: started by the first hand-off
    std::uint64_t writtenBackTo = 0;  // bytes before this were handed to the disk's queue
    std::uint64_t sizeLimit = 0;      // the process's file size limit; 0 for none
    bool reservable = false;          // space can be held ahead (Linux, not a memory file system)
};

// A lock on a folder (an OME-Zarr store) while it is written: another FolderLock on it, of this
// process or another, is refused with FileBusy. Released when the object goes, also when the
// process ends in any way. POSIX only; elsewhere it locks nothing.
class FolderLock {
public:
    // Throws FileBusy when another writer holds the folder, WriteError when it cannot be opened.
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int descriptor = -1;
};

// The system's text for an errno value.
std::string SystemText(int error);

}  // namespace imagefiles
