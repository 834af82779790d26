// The whole-file check of shared libraries on a small PE image made here (the Windows build
// loads its modules through it; ELF files are cut in tests/tools/BrcamTest.cpp).
#include "tools/standin_host/LibraryFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Put(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A PE image: DOS header, signature, COFF header, a PE32+ optional header of 240 bytes, one
// section of 512 bytes of raw data at offset 512.
std::vector<unsigned char> PeImage() {
    std::vector<unsigned char> bytes(1024, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put(bytes, 0x3c, 0x40, 4);               // e_lfanew
    Put(bytes, 0x40, 0x00004550, 4);         // "PE\0\0"
    Put(bytes, 0x44, 0x8664, 2);             // Machine: x86-64
    Put(bytes, 0x46, 1, 2);                  // NumberOfSections
    Put(bytes, 0x54, 240, 2);                // SizeOfOptionalHeader
    Put(bytes, 0x58, 0x20b, 2);              // PE32+ magic
    Put(bytes, 0x58 + 60, 512, 4);           // SizeOfHeaders
    const std::size_t section = 0x58 + 240;  // the section table
    Put(bytes, section + 16, 512, 4);        // SizeOfRawData
    Put(bytes, section + 20, 512, 4);        // PointerToRawData
    return bytes;
}

std::string Written(const std::vector<unsigned char>& bytes, std::size_t size) {
    // Named by the test, the size and the moment, so that cases and test runs side by side
    // never write one another's file.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto moment = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path path =
        fs::temp_directory_path() / ("library-file-test-" + test + "-" + std::to_string(size) +
                                     "-" + std::to_string(moment) + ".dll");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return path.string();
}

TEST(LibraryFileTest, AWholePeImagePassesAndEveryCutIsNamed) {
    const std::vector<unsigned char> image = PeImage();
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {image.size(), ""},
        {0x30, "the file is truncated: the DOS header"},
        {0x42, "the file is truncated: the PE signature"},
        {0x50, "the file is truncated: the COFF header"},
        {0x100, "the file is truncated: the optional header"},
        {0x1a0, "the file is truncated: the header block ends at byte 512"},
        {0x300, "the file is truncated: section 0 ends at byte 1024 but the file has 768 bytes"},
    };
    for (const auto& [size, problem] : cases) {
        SCOPED_TRACE(size);
        const std::string path = Written(image, size);
        const std::string found = standin::LibraryFileProblem(path);
        if (problem.empty()) {
            EXPECT_EQ(found, "");
        } else {
            EXPECT_EQ(found.rfind(problem, 0), 0u) << found;
        }
        fs::remove(path);
    }
}

TEST(LibraryFileTest, FilesThatAreNoLibraryAtAll) {
    std::vector<unsigned char> image = PeImage();
    image[0x40] = 'X';  // no PE signature
    const std::string unsigned_pe = Written(image, image.size());
    EXPECT_EQ(standin::LibraryFileProblem(unsigned_pe), "not a valid PE file (no PE signature)");
    fs::remove(unsigned_pe);
    const std::string text = Written({'h', 'e', 'l', 'l', 'o', '\n'}, 6);
    EXPECT_EQ(standin::LibraryFileProblem(text),
              "not a shared library (neither an ELF nor a PE file)");
    fs::remove(text);
    EXPECT_EQ(standin::LibraryFileProblem(fs::temp_directory_path().string()),
              "not a regular file");
}

}  // namespace
