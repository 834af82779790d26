// The check that a file is a whole shared library before the system loader maps it: the loader
// maps a library's segments straight from the file, and touching a page past the end of a
// truncated file ends the process with SIGBUS instead of a loading error.
#pragma once

#include <string>

namespace standin {

// Reads the ELF or PE headers of `path` and checks that the headers, the program headers and
// every segment and section they describe lie within the file. Returns "" for a whole library,
// else what is wrong ("the file is truncated: ..."). Any thread; reads the file, takes no lock.
std::string LibraryFileProblem(const std::string& path);

}  // namespace standin
