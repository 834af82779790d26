// This host's side of the MSVC ABI, built by clang for x86_64-pc-windows-msvc: the face of the
// host's callback object that a module of the MSVC ABI calls, and the calls into the module's
// device through its table. Nothing here allocates or needs a C++ library; a callback that threw
// in this host throws on into the module as a C++ exception of the MSVC ABI, whose dispatch is
// the C runtime's (msvcrt.dll).
#include <cstddef>

#include "host/msvc/MsvcHostBridge.h"

namespace {

// What a callback of this host that threw throws into the module.
struct HostCallbackThrew {};

// The host's callback object as the module calls it. Every callback runs on the module's
// calling thread (the host's, or the camera's sequence thread), takes no lock and passes the
// host's own view of the device as the caller.
class MsvcHostFace final : public HostCallback {
public:
    MsvcHostFace(void* host, void* device) : host(host), caller(device) {}
    MsvcHostFace(const MsvcHostFace&) = delete;
    MsvcHostFace& operator=(const MsvcHostFace&) = delete;

    // The host allocates a face and frees it once the module's device is gone; a module
    // never deletes the host's callback object, and should one, the memory stays the host's.
    static void* operator new(std::size_t, void* memory) noexcept { return memory; }
    static void operator delete(void*) {}

#define BRENLO_HOST_CALL(Name) BrenloHost_##Name
    BRENLO_HOST_CALLBACKS_PASSED_ON
#undef BRENLO_HOST_CALL

private:
    [[noreturn]] static void Threw() { throw HostCallbackThrew{}; }

    void* host;
    void* caller;  // this host's view of the module's device
};

dev::Camera* CameraOf(void* device) {
    return static_cast<dev::Camera*>(static_cast<dev::Device*>(device));
}

}  // namespace

extern "C" {

std::size_t BrenloMsvcHostFaceSize() { return sizeof(MsvcHostFace); }

void* BrenloMsvcHostFaceMake(void* memory, void* host, void* device) {
    HostCallback* face = new (memory) MsvcHostFace(host, device);
    return face;
}

#define BRENLO_CALL(R, Name, Params, Args)                           \
    R BrenloMsvcDevice_##Name(void* device, BRENLO_UNPAREN Params) { \
        return CameraOf(device)->Name(BRENLO_UNPAREN Args);          \
    }
#define BRENLO_CALL0(R, Name) \
    R BrenloMsvcDevice_##Name(void* device) { return CameraOf(device)->Name(); }
BRENLO_DEVICE_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
BRENLO_CAMERA_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
#undef BRENLO_CALL
#undef BRENLO_CALL0

void BrenloMsvcDevice_AttachHost(void* device, void* hostFace) {
    CameraOf(device)->AttachHost(static_cast<HostCallback*>(hostFace));
}

}  // extern "C"
