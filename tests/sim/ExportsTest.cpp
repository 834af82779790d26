// The library exports the 31 driver operations by their plain names and hides its internals.
#include <gtest/gtest.h>

#include "sim/SimControl.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
// On Windows the operations carry only their ordinals, as in the vendor's library (the build
// checks the ordinals themselves in its export table); the control API keeps its names.
TEST(ExportsTest, DriverOperationsHaveNoNamesButTheControlApiHas) {
    HMODULE library = LoadLibraryA(BRCAMD_LIBRARY_PATH);
    ASSERT_NE(library, nullptr) << "system error " << GetLastError();
    const std::vector<std::string> names = brcamsim::OperationNames();
    ASSERT_EQ(names.size(), 31u);
    for (const std::string& name : names) {
        EXPECT_EQ(GetProcAddress(library, name.c_str()), nullptr) << name;
    }
    EXPECT_NE(GetProcAddress(library, "_ZN8brcamsim5ResetEv"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "_ZN8brcamsim9Simulator8InstanceEv"), nullptr);
    FreeLibrary(library);
}
#else

TEST(ExportsTest, EveryDriverOperationIsExportedByName) {
    void* library = dlopen(BRCAMD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const std::vector<std::string> names = brcamsim::OperationNames();
    ASSERT_EQ(names.size(), 31u);
    for (const std::string& name : names) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    // The control API is exported too; the simulator's own layers are not.
    EXPECT_NE(dlsym(library, "_ZN8brcamsim5ResetEv"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN8brcamsim9Simulator8InstanceEv"), nullptr);
    dlclose(library);
}
#endif

}  // namespace
