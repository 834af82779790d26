// The few operating-system services brcam needs beyond the standard library.
#pragma once

#include <string>

namespace brcam {

// The folder that holds the running executable, or "" when the system cannot tell.
std::string ExecutableDirectory();
bool FileExists(const std::string& path);
// Sets an environment variable for this process and the libraries it loads later.
void SetEnvironment(const std::string& name, const std::string& value);
bool StandardErrorIsTerminal();
// Opens the null device on any of descriptors 0, 1 and 2 that is closed, so that no file brcam
// opens later takes one of their numbers (with 2 closed, an output file opened as descriptor 2
// would receive every log line). Main thread, before anything else is opened. Returns false
// when the null device cannot be opened.
bool KeepStandardDescriptorsOpen();

}  // namespace brcam
