// The operations of a module's MSVC-ABI device, and this host's callbacks as the module's
// MSVC code calls them.
#include "host/msvc/MsvcModuleDevice.h"

#include "host/msvc/Guard.h"
#include "host/msvc/MsvcHostBridge.h"

namespace msvcabi {

MsvcModuleDevice::~MsvcModuleDevice() = default;

#define BRENLO_FORWARD(R, Name, Params, Args)                              \
    R MsvcModuleDevice::Name Params {                                      \
        return BrenloMsvcDevice_##Name(moduleDevice, BRENLO_UNPAREN Args); \
    }
#define BRENLO_FORWARD0(R, Name) \
    R MsvcModuleDevice::Name() { return BrenloMsvcDevice_##Name(moduleDevice); }
BRENLO_DEVICE_OPERATIONS(BRENLO_FORWARD, BRENLO_FORWARD0)
BRENLO_CAMERA_OPERATIONS(BRENLO_FORWARD, BRENLO_FORWARD0)
#undef BRENLO_FORWARD
#undef BRENLO_FORWARD0

void MsvcModuleDevice::AttachHost(HostCallback* host) {
    if (host == nullptr) {
        BrenloMsvcDevice_AttachHost(moduleDevice, nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(facesLock);
    void* face = nullptr;
    for (const HostFace& known : faces) {
        if (known.host == host) face = known.face;
    }
    if (face == nullptr) {
        std::unique_ptr<unsigned char[]> memory(new unsigned char[BrenloMsvcHostFaceSize()]);
        face = BrenloMsvcHostFaceMake(memory.get(), host, static_cast<dev::Device*>(this));
        faces.push_back(HostFace{host, std::move(memory), face});
    }
    BrenloMsvcDevice_AttachHost(moduleDevice, face);
}

}  // namespace msvcabi

namespace {

HostCallback& HostOf(void* host) { return *static_cast<HostCallback*>(host); }
dev::Device* DeviceOf(void* caller) { return static_cast<dev::Device*>(caller); }

}  // namespace

extern "C" {

// No exception of a callback leaves for the module's frames: it is noted, and the host's face
// throws it on as an exception of the MSVC ABI (MsvcHostFace.cpp), as a Visual C++ host's
// callback throws into the module.
#define BRENLO_CALL(R, Name, Params, Args)                                                       \
    R BrenloHost_##Name(void* host, void* caller, int* thrown, BRENLO_UNPAREN Params) noexcept { \
        return msvcabi::CallAcross(                                                              \
            thrown, [&] { return HostOf(host).Name(DeviceOf(caller), BRENLO_UNPAREN Args); });   \
    }
#define BRENLO_CALL0(R, Name)                                                                    \
    R BrenloHost_##Name(void* host, void* caller, int* thrown) noexcept {                        \
        return msvcabi::CallAcross(thrown, [&] { return HostOf(host).Name(DeviceOf(caller)); }); \
    }
BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
#undef BRENLO_CALL
#undef BRENLO_CALL0

void BrenloHost_CurrentTime(void* host, DeviceTime* now, int* thrown) noexcept {
    *now = msvcabi::CallAcross(thrown, [&] { return HostOf(host).CurrentTime(); });
}

}  // extern "C"
