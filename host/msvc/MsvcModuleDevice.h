// A device of a module that speaks the MSVC x64 C++ ABI, as this host's own code calls it.
//
// On Windows a module's device is laid out for a host built by Visual C++ (docs/windows.md);
// this host is built by mingw-w64, whose classes follow another ABI. A MsvcModuleDevice is a
// dev::Camera of this host's ABI whose every operation goes through the module's MSVC table
// (MsvcHostFace.cpp, built by clang for the MSVC ABI); a callback object attached to it gets
// an MSVC face the module calls, which passes this MsvcModuleDevice as the calling device.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/Device.h"
#include "host/HostCallback.h"
#include "host/msvc/Operations.h"

namespace msvcabi {

class MsvcModuleDevice final : public dev::Camera {
public:
    // `moduleDevice` is what the module's CreateDevice returned; it stays the module's.
    explicit MsvcModuleDevice(dev::Device* moduleDevice) : moduleDevice(moduleDevice) {}
    // Frees the callback faces. The module's device must be deleted first (DeleteDevice),
    // since it may call the host until it is gone.
    ~MsvcModuleDevice() override;
    MsvcModuleDevice(const MsvcModuleDevice&) = delete;
    MsvcModuleDevice& operator=(const MsvcModuleDevice&) = delete;

    // The module's own device, to give back to its DeleteDevice.
    dev::Device* ModuleDevice() const { return moduleDevice; }

    // Each operation runs on the caller's thread and takes the locks the module's takes.
#define BRENLO_DECLARE(R, Name, Params, Args) R Name Params override;
#define BRENLO_DECLARE0(R, Name) R Name() override;
    BRENLO_DEVICE_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
    BRENLO_CAMERA_OPERATIONS(BRENLO_DECLARE, BRENLO_DECLARE0)
#undef BRENLO_DECLARE
#undef BRENLO_DECLARE0

    // Host thread; takes facesLock. A callback object attached again gets its earlier face.
    void AttachHost(HostCallback* host) override;

private:
    struct HostFace {
        HostCallback* host;
        std::unique_ptr<unsigned char[]> memory;
        void* face;
    };

    dev::Device* moduleDevice;
    std::mutex facesLock;  // guards faces
    std::vector<HostFace> faces;
};

}  // namespace msvcabi
