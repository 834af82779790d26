// The library exports the 31 driver operations by their plain names and hides its internals.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "sim/SimControl.h"

namespace {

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

}  // namespace
