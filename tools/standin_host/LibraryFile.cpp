// Whole-file checks of ELF and PE shared libraries, from their headers alone.
#include "tools/standin_host/LibraryFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace standin {

namespace {

// Bytes of the file read at an offset; integers in the file's byte order.
class FileBytes {
public:
    // Keeps a reference to the stream, so the stream must outlive this object. The size is taken
    // once here, and every later bounds check is made against it.
    FileBytes(std::ifstream& in, std::uint64_t size, bool bigEndian)
        : in(in), size(size), bigEndian(bigEndian) {}

    std::uint64_t Size() const { return size; }
    void SetBigEndian(bool big) { bigEndian = big; }

    // True when [offset, offset + length) lies within the file; no overflow for any input.
    bool Within(std::uint64_t offset, std::uint64_t length) const {
        // The first test keeps the subtraction from wrapping. In a file of 100 bytes, offset 90
        // with length 20 fails because just 10 bytes remain.
        return offset <= size && length <= size - offset;
    }

    // An unsigned integer of `width` bytes at `offset`; false when it lies past the end.
    bool Read(std::uint64_t offset, unsigned width, std::uint64_t& value) {
        // The buffer below holds eight bytes, so `width` must not exceed 8. A failed read leaves
        // `value` as the caller set it.
        if (!Within(offset, width)) return false;
        unsigned char bytes[8] = {};
        // Clears the end-of-file or failure state an earlier read may have left, which would make
        // the next read fail too.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(bytes), width)) return false;
        value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // The most significant byte is taken first. Bytes 01 02 become 0x0102 in big-endian
            // order and 0x0201 in little-endian order.
            const unsigned index = bigEndian ? i : width - 1 - i;
            value = (value << 8) | bytes[index];
        }
        return true;
    }

private:
    std::ifstream& in;
    const std::uint64_t size;
    bool bigEndian;
};

std::string Truncated(const std::string& what, std::uint64_t end, std::uint64_t size) {
    return "the file is truncated: " + what + " ends at byte " + std::to_string(end) +
           " but the file has " + std::to_string(size) + " bytes";
}

// The extent [offset, offset + length) against the file size.
std::string Extent(const FileBytes& file, const std::string& what, std::uint64_t offset,
                   std::uint64_t length) {
    if (file.Within(offset, length)) return "";
    // An end beyond 64 bits would wrap to a small number in the message, so the largest value is
    // reported instead.
    const std::uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
    return Truncated(what, end, file.Size());
}

// Works from the outside in: identification, header, program header table, loadable segments, then
// section table and sections. Each table is checked as a whole before its entries are read, which
// is why the reads inside the loops ignore their results.
std::string CheckElf(FileBytes& file) {
    constexpr std::uint64_t kProgramLoad = 1;  // PT_LOAD
    constexpr std::uint64_t kNoBits = 8;       // SHT_NOBITS: a section with no file contents
    std::uint64_t klass = 0, encoding = 0;
    if (!file.Read(4, 1, klass) || !file.Read(5, 1, encoding)) {
        return Truncated("the ELF identification", 16, file.Size());
    }
    if ((klass != 1 && klass != 2) || (encoding != 1 && encoding != 2)) {
        return "not a valid ELF file (class " + std::to_string(klass) + ", data encoding " +
               std::to_string(encoding) + ")";
    }
    // Must come before the first field wider than one byte is read. The two identification bytes
    // above read the same in either order.
    file.SetBigEndian(encoding == 2);
    const bool wide = klass == 2;
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t headerSize = wide ? 64 : 52;
    if (!file.Within(0, headerSize)) return Truncated("the ELF header", headerSize, file.Size());
    std::uint64_t phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
    // The other fields are placed relative to this one. The program header entry size, for
    // example, is at 32 + 16 + 6 = 54 in a 64-bit file and at 28 + 8 + 6 = 42 in a 32-bit one.
    const std::uint64_t at = wide ? 32 : 28;  // e_phoff
    file.Read(at, word, phoff);
    file.Read(at + word, word, shoff);
    file.Read(at + 2 * word + 6, 2, phentsize);
    file.Read(at + 2 * word + 8, 2, phnum);
    file.Read(at + 2 * word + 10, 2, shentsize);
    file.Read(at + 2 * word + 12, 2, shnum);

    const std::uint64_t phMinimum = wide ? 56 : 32;
    if (phnum > 0 && phentsize < phMinimum) return "not a valid ELF file (program header size)";
    std::string problem = Extent(file, "the program header table", phoff, phnum * phentsize);
    if (!problem.empty()) return problem;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t entry = phoff + i * phentsize;
        std::uint64_t type = 0, offset = 0, fileSize = 0;
        file.Read(entry, 4, type);
        if (type != kProgramLoad) continue;
        file.Read(entry + (wide ? 8 : 4), word, offset);
        // This is the segment's size in the file, not in memory. The memory size can be larger,
        // since the loader fills the rest with zeros.
        file.Read(entry + (wide ? 32 : 16), word, fileSize);
        problem = Extent(file, "loadable segment " + std::to_string(i), offset, fileSize);
        if (!problem.empty()) return problem;
    }

    // A library can be loaded without a section table, so the segment checks above are enough
    // here.
    if (shoff == 0) return "";
    const std::uint64_t shMinimum = wide ? 64 : 40;
    if (shentsize < shMinimum) return "not a valid ELF file (section header size)";
    if (shnum == 0) {
        // More sections than the header can count: the number is the first entry's size.
        if (!file.Read(shoff + (wide ? 32 : 20), word, shnum)) {
            return Truncated("the section header table", shoff + shentsize, file.Size());
        }
    }
    // The count can be a full 64-bit number when it came from the first entry. Dividing first
    // bounds it, so the multiplication for the table's extent cannot wrap and the loop stays
    // within the file's size.
    if (shnum > file.Size() / shentsize) {
        return Truncated("the section header table", shoff + shnum * shentsize, file.Size());
    }
    problem = Extent(file, "the section header table", shoff, shnum * shentsize);
    if (!problem.empty()) return problem;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t entry = shoff + i * shentsize;
        std::uint64_t type = 0, offset = 0, size = 0;
        file.Read(entry + 4, 4, type);
        // Such a section, typically .bss, may state a size that reaches past the end of the file
        // without anything being missing.
        if (type == kNoBits) continue;
        file.Read(entry + (wide ? 24 : 16), word, offset);
        file.Read(entry + (wide ? 32 : 20), word, size);
        problem = Extent(file, "section " + std::to_string(i), offset, size);
        if (!problem.empty()) return problem;
    }
    return "";
}

// Follows the chain from the DOS header to the PE signature, COFF header, optional header and
// section table, each located from the one before. PE fields are little-endian, which is how the
// caller set up the reader.
std::string CheckPe(FileBytes& file) {
    std::uint64_t peOffset = 0, signature = 0;
    if (!file.Read(0x3c, 4, peOffset)) return Truncated("the DOS header", 0x40, file.Size());
    if (!file.Read(peOffset, 4, signature)) {
        return Truncated("the PE signature", peOffset + 4, file.Size());
    }
    if (signature != 0x00004550) return "not a valid PE file (no PE signature)";
    const std::uint64_t coff = peOffset + 4;
    std::uint64_t sections = 0, optionalSize = 0;
    if (!file.Read(coff + 2, 2, sections) || !file.Read(coff + 16, 2, optionalSize)) {
        return Truncated("the COFF header", coff + 20, file.Size());
    }
    const std::uint64_t optional = coff + 20;
    std::string problem = Extent(file, "the optional header", optional, optionalSize);
    if (!problem.empty()) return problem;
    std::uint64_t headersSize = 0;
    // The size of all headers is a four-byte field at offset 60, so the optional header must have
    // at least 64 bytes to contain it. A shorter one skips this check.
    if (optionalSize >= 64 && file.Read(optional + 60, 4, headersSize)) {
        problem = Extent(file, "the header block", 0, headersSize);
        if (!problem.empty()) return problem;
    }
    // The section table starts where the optional header's stated size ends, so that size must be
    // used rather than a fixed one.
    const std::uint64_t table = optional + optionalSize;
    problem = Extent(file, "the section table", table, sections * 40);
    if (!problem.empty()) return problem;
    for (std::uint64_t i = 0; i < sections; ++i) {
        std::uint64_t rawSize = 0, rawOffset = 0;
        file.Read(table + i * 40 + 16, 4, rawSize);
        file.Read(table + i * 40 + 20, 4, rawOffset);
        // A section with no raw data takes nothing from the file, so its offset is not checked.
        if (rawSize == 0) continue;
        problem = Extent(file, "section " + std::to_string(i), rawOffset, rawSize);
        if (!problem.empty()) return problem;
    }
    return "";
}

}  // namespace

std::string LibraryFileProblem(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a missing or unreachable path as false instead of throwing,
    // so such a path gets this message too.
    if (!std::filesystem::is_regular_file(path, error)) return "not a regular file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open the file";
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return "cannot read the file";
    FileBytes file(in, static_cast<std::uint64_t>(end), false);
    std::uint64_t magic = 0;
    if (!file.Read(0, 4, magic)) {
        return "not a shared library: the file has only " + std::to_string(end) + " bytes";
    }
    if (magic == 0x464c457f) return CheckElf(file);        // "\x7f" "ELF", read little-endian
    // Just the first two bytes identify the DOS header, so the other two are masked off.
    if ((magic & 0xffff) == 0x5a4d) return CheckPe(file);  // "MZ"
    return "not a shared library (neither an ELF nor a PE file)";
}

}  // namespace standin
