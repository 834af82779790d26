// Test programs that link the module call CreateDevice and DeleteDevice directly. On Windows
// the module speaks the MSVC C++ ABI, so they call it as the stand-in host does: the linker
// sends their calls here (--wrap, cmake/windows/targets.cmake), and each device they get is an
// adapter through the module's MSVC table.
#include "host/msvc/MsvcModuleDevice.h"

extern "C" {

dev::Device* __real_CreateDevice(const char* name);
void __real_DeleteDevice(dev::Device* device);

// Host thread. Null when the module makes no device (or no adapter can be made).
dev::Device* __wrap_CreateDevice(const char* name) {
    dev::Device* device = __real_CreateDevice(name);
    if (device == nullptr) return nullptr;
    try {
        return new msvcabi::MsvcModuleDevice(device);
    } catch (...) {
        __real_DeleteDevice(device);
        return nullptr;
    }
}

// Host thread. The module deletes its device first; it may call the host until it is gone.
void __wrap_DeleteDevice(dev::Device* device) {
    if (device == nullptr) {
        __real_DeleteDevice(nullptr);
        return;
    }
    auto* adapter = static_cast<msvcabi::MsvcModuleDevice*>(device);
    __real_DeleteDevice(adapter->ModuleDevice());
    delete adapter;
}

}  // extern "C"
