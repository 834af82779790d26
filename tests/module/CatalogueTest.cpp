// The module's catalogue and version exports, called through the loaded module as a host
// calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/DeviceCatalogue.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The loader calls a host makes: LoadLibrary on Windows, dlopen elsewhere.
#ifdef _WIN32
void* OpenModule(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
// Both platforms return a plain void pointer, so the lookup code above this layer needs no
// platform branches.
void* FindExport(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
std::string LoaderError() { return "system error " + std::to_string(GetLastError()); }
#else
// RTLD_LOCAL keeps the module's symbols out of the global scope, so the exports have to be found
// through this handle.
void* OpenModule(const char* path) { return dlopen(path, RTLD_LAZY | RTLD_LOCAL); }
void* FindExport(void* module, const char* name) { return dlsym(module, name); }
std::string LoaderError() {
    // dlerror returns null when no error is pending, and a std::string must not be built from a
    // null pointer.
    const char* reason = dlerror();
    return reason ? reason : "unknown loader error";
}
#endif

// The exports, looked up by their plain names in the loaded module.
struct ModuleExports {
    // These signatures must match the module's exports exactly. The lookup goes by name alone, so
    // neither compiler nor linker would notice a difference.
    void (*InitializeModuleData)();
    unsigned (*GetNumberOfDevices)();
    bool (*GetDeviceName)(unsigned, char*, unsigned);
    bool (*GetDeviceType)(const char*, int*);
    bool (*GetDeviceDescription)(const char*, char*, unsigned);
    int (*GetModuleVersion)();
    int (*GetDeviceInterfaceVersion)();
};

// F is deduced from the field passed in, so the address is cast to the signature declared there.
// The result comes back by reference because ASSERT_NE requires a function that returns void.
template <class F>
void Resolve(void* module, const char* name, F& function) {
    function = reinterpret_cast<F>(FindExport(module, name));
    ASSERT_NE(function, nullptr) << name << ": " << LoaderError();
}

class ModuleCatalogueTest : public testing::Test {
protected:
    // Loads the module once for the whole suite. What one test registers is therefore still there
    // for later tests in the same process.
    static void SetUpTestSuite() {
        module = OpenModule(BRENLO_MODULE_PATH);
        ASSERT_NE(module, nullptr) << LoaderError();
        Resolve(module, "InitializeModuleData", exports.InitializeModuleData);
        Resolve(module, "GetNumberOfDevices", exports.GetNumberOfDevices);
        Resolve(module, "GetDeviceName", exports.GetDeviceName);
        Resolve(module, "GetDeviceType", exports.GetDeviceType);
        Resolve(module, "GetDeviceDescription", exports.GetDeviceDescription);
        Resolve(module, "GetModuleVersion", exports.GetModuleVersion);
        Resolve(module, "GetDeviceInterfaceVersion", exports.GetDeviceInterfaceVersion);
    }

    void SetUp() override {
        // If loading failed the export pointers are null, so the tests are skipped before they can
        // call through them.
        if (!module) GTEST_SKIP() << "module not loaded";
    }

    static void* module;
    static ModuleExports exports;
};

void* ModuleCatalogueTest::module = nullptr;
ModuleExports ModuleCatalogueTest::exports{};

// Runs before any other test of this binary initialises the module (ctest runs each test in a
// process of its own, so the catalogue is fresh there in any case).
TEST_F(ModuleCatalogueTest, FilledOnceByInitializeModuleData) {
    // These checks need an empty catalogue and are passed over if it is already filled. They show
    // that the version exports answer before InitializeModuleData has run.
    if (exports.GetNumberOfDevices() == 0) {
        EXPECT_EQ(exports.GetModuleVersion(), 10);
        EXPECT_EQ(exports.GetDeviceInterfaceVersion(), 65);
        char name[64] = "untouched";
        EXPECT_FALSE(exports.GetDeviceName(0, name, sizeof name));
        EXPECT_STREQ(name, "untouched");
        int type = 5;
        // A failed lookup still writes the output: 5 becomes 0. GetDeviceName, by contrast, leaves
        // its buffer alone on failure.
        EXPECT_FALSE(exports.GetDeviceType("BRCam", &type));
        EXPECT_EQ(type, 0);
    }
    exports.InitializeModuleData();
    EXPECT_EQ(exports.GetNumberOfDevices(), 1u);
    // A repeated call must not add the device a second time.
    exports.InitializeModuleData();
    EXPECT_EQ(exports.GetNumberOfDevices(), 1u);
}

TEST_F(ModuleCatalogueTest, VersionsAreConstant) {
    exports.InitializeModuleData();
    EXPECT_EQ(exports.GetModuleVersion(), 10);
    EXPECT_EQ(exports.GetDeviceInterfaceVersion(), 65);
}

TEST_F(ModuleCatalogueTest, NameIsCopiedOnlyWhenItFits) {
    exports.InitializeModuleData();
    char name[64];
    std::memset(name, 'x', sizeof name);
    // Five characters and the terminator fill 6 bytes exactly, and the 'x' behind them proves that
    // nothing was written past the given size.
    EXPECT_TRUE(exports.GetDeviceName(0, name, 6));
    EXPECT_EQ(std::memcmp(name, "BRCam\0", 6), 0);
    EXPECT_EQ(name[6], 'x');

    std::memset(name, 'x', sizeof name);
    // With 5 bytes there is no room for the terminator. The name is refused whole and not cut, and
    // the buffer keeps its first 'x'.
    EXPECT_FALSE(exports.GetDeviceName(0, name, 5));
    EXPECT_FALSE(exports.GetDeviceName(0, name, 0));
    EXPECT_EQ(name[0], 'x');
    EXPECT_FALSE(exports.GetDeviceName(1, name, 64));
    // As a signed 32-bit number this index would be negative, so it would slip past a signed
    // comparison with the device count.
    EXPECT_FALSE(exports.GetDeviceName(4000000000u, name, 64));
    EXPECT_EQ(name[0], 'x');
    EXPECT_FALSE(exports.GetDeviceName(0, nullptr, 64));
}

TEST_F(ModuleCatalogueTest, TypeByExactName) {
    exports.InitializeModuleData();
    int type = -1;
    EXPECT_TRUE(exports.GetDeviceType("BRCam", &type));
    EXPECT_EQ(type, 2);
    // Wrong case, a missing letter, spaces on either side, an extra letter and the empty name all
    // have to fail.
    for (const char* other : {"brcam", "BRCAM", "BRCa", "BRCam ", " BRCam", "BRCamX", ""}) {
        // Set again in each round, so the 0 expected below must have been written by that very
        // call.
        type = -1;
        EXPECT_FALSE(exports.GetDeviceType(other, &type)) << other;
        EXPECT_EQ(type, 0) << other;
    }
    type = -1;
    EXPECT_FALSE(exports.GetDeviceType(nullptr, &type));
    EXPECT_EQ(type, 0);
    EXPECT_FALSE(exports.GetDeviceType("BRCam", nullptr));
}

TEST_F(ModuleCatalogueTest, DescriptionIsCutToTheBuffer) {
    exports.InitializeModuleData();
    char text[64];
    EXPECT_TRUE(exports.GetDeviceDescription("BRCam", text, sizeof text));
    EXPECT_STREQ(text, "Brenlo Camera");
    std::memset(text, 'x', sizeof text);
    // Unlike the name, a description that is too long is cut and still counts as success: 7 bytes
    // hold six characters and the terminator.
    EXPECT_TRUE(exports.GetDeviceDescription("BRCam", text, 7));
    EXPECT_EQ(std::memcmp(text, "Brenlo\0", 7), 0);
    EXPECT_EQ(text[7], 'x');
    EXPECT_TRUE(exports.GetDeviceDescription("BRCam", text, 1));
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'r');  // left from the call before
}

TEST_F(ModuleCatalogueTest, DescriptionRefusals) {
    exports.InitializeModuleData();
    char text[64] = "untouched";
    EXPECT_FALSE(exports.GetDeviceDescription("brcam", text, sizeof text));
    EXPECT_FALSE(exports.GetDeviceDescription(nullptr, text, sizeof text));
    // A size of 0 has no room even for a terminator and is refused, while a size of 1 succeeds
    // with an empty text.
    EXPECT_FALSE(exports.GetDeviceDescription("BRCam", text, 0));
    EXPECT_STREQ(text, "untouched");
    EXPECT_FALSE(exports.GetDeviceDescription("BRCam", nullptr, 64));
}

// ---- The catalogue itself.

TEST(DeviceCatalogue, KeepsInsertionOrderAndUniqueNames) {
    DeviceCatalogue catalogue;
    EXPECT_EQ(catalogue.Size(), 0u);
    EXPECT_EQ(catalogue.At(0), nullptr);
    catalogue.Register("B", 2, "second letter");
    catalogue.Register("A", 5, "first letter");
    // Registering a name again changes nothing: the size stays 2, and "B" keeps type 2 and its
    // first description.
    catalogue.Register("B", 9, "ignored");
    ASSERT_EQ(catalogue.Size(), 2u);
    // "B" stays ahead of "A", so entries keep the order of registration and are not sorted.
    EXPECT_EQ(catalogue.At(0)->name, "B");
    EXPECT_EQ(catalogue.At(0)->type, 2);
    EXPECT_EQ(catalogue.At(0)->description, "second letter");
    EXPECT_EQ(catalogue.At(1)->name, "A");
    // The pointers are compared, so Find must return the stored entry itself and not an equal
    // copy. An unknown name or an index past the end gives null.
    EXPECT_EQ(catalogue.Find("A"), catalogue.At(1));
    EXPECT_EQ(catalogue.Find("a"), nullptr);
    EXPECT_EQ(catalogue.Find(""), nullptr);
    EXPECT_EQ(catalogue.At(2), nullptr);
}

}  // namespace
