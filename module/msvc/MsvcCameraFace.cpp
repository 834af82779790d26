// The camera's face as a Visual C++ host calls it. Built by clang for x86_64-pc-windows-msvc:
// the compiler lays out the table of dev::Camera from host/Device.h as Visual C++ does, and
// each operation passes its arguments on to the module's half (MsvcFace.cpp). Nothing here
// allocates, throws or needs a C runtime or C++ library; host/msvc/MsvcRuntime.cpp gives what
// the compiler's objects refer to.
#include <cstddef>

#include "module/msvc/MsvcFaceBridge.h"

namespace {

// Every operation runs on the host's calling thread (or on the sequence thread where the
// host's callback calls back) and takes the locks the camera's own operation takes; the face
// itself holds no state but the module's camera.
class MsvcCameraFace final : public dev::Camera {
public:
    explicit MsvcCameraFace(void* faced) : faced(faced) {}
    MsvcCameraFace(const MsvcCameraFace&) = delete;
    MsvcCameraFace& operator=(const MsvcCameraFace&) = delete;

    // The module allocates a face and frees it again.
    static void* operator new(std::size_t, void* memory) noexcept { return memory; }
    static void operator delete(void* memory) { BrenloModuleFaceFree(memory); }

    // The table's destructor does what DeleteDevice does.
    ~MsvcCameraFace() override { BrenloModuleCamera_End(faced); }

#define BRENLO_FORWARD(R, Name, Params, Args) \
    R Name Params override { return BrenloModuleCamera_##Name(faced, BRENLO_UNPAREN Args); }
#define BRENLO_FORWARD0(R, Name) \
    R Name() override { return BrenloModuleCamera_##Name(faced); }
    BRENLO_DEVICE_OPERATIONS(BRENLO_FORWARD, BRENLO_FORWARD0)
    BRENLO_CAMERA_OPERATIONS(BRENLO_FORWARD, BRENLO_FORWARD0)
#undef BRENLO_FORWARD
#undef BRENLO_FORWARD0

    void AttachHost(HostCallback* host) override { BrenloModuleCamera_AttachHost(faced, host); }

private:
    void* faced;
};

}  // namespace

extern "C" {

std::size_t BrenloMsvcFaceSize() { return sizeof(MsvcCameraFace); }

void* BrenloMsvcFaceMake(void* memory, void* faced) {
    dev::Device* face = new (memory) MsvcCameraFace(faced);
    return face;
}

void BrenloMsvcFaceDelete(void* face) { delete static_cast<dev::Device*>(face); }

#define BRENLO_CALL(R, Name, Params, Args)                                               \
    R BrenloMsvcHost_##Name(void* host, void* caller, BRENLO_UNPAREN Params) {           \
        return static_cast<HostCallback*>(host)->Name(static_cast<dev::Device*>(caller), \
                                                      BRENLO_UNPAREN Args);              \
    }
#define BRENLO_CALL0(R, Name)                                                             \
    R BrenloMsvcHost_##Name(void* host, void* caller) {                                   \
        return static_cast<HostCallback*>(host)->Name(static_cast<dev::Device*>(caller)); \
    }
BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
#undef BRENLO_CALL
#undef BRENLO_CALL0

void BrenloMsvcHost_CurrentTime(void* host, DeviceTime* now) {
    *now = static_cast<HostCallback*>(host)->CurrentTime();
}

}  // extern "C"
