// The camera's face as a Visual C++ host calls it. Built by clang for x86_64-pc-windows-msvc,
// with type information: the compiler lays out the table of dev::Camera from host/Device.h as
// Visual C++ does, with the type information of the face (a dev::Camera, a dev::Device) in
// front of it, so that a host's dynamic_cast and typeid work on the device. Each operation
// passes its arguments on to the module's half (MsvcFace.cpp). Nothing here allocates, throws
// or needs a C++ library; host/msvc/MsvcRuntime.cpp gives what the compiler's objects refer to,
// msvcrt.dll the dispatch of structured exceptions.
#include <cstddef>

#include "module/msvc/MsvcFaceBridge.h"

namespace {

// The code of a C++ exception of the MSVC ABI, as the C runtime raises it ("msc").
constexpr unsigned long kMsvcCxxExceptionCode = 0xE06D7363;

// Runs `call`, a call of the host's callback object, on the calling thread. A C++ exception the
// host throws from it ends here, guarded by structured exception handling (no other exception
// is caught: a fault of the host's stays the host's): the host's frames are unwound, `*thrown`
// is set and the result is the zero of its type. The module's half then throws an exception of
// its own (MsvcFace.cpp).
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wlanguage-extension-token"
template <typename Call>
auto GuardedHostCall(int* thrown, Call call) -> decltype(call()) {
    using Result = decltype(call());
    if constexpr (msvcabi::IsVoidResult<Result>::value) {
        __try {
            call();
        } __except (_exception_code() == kMsvcCxxExceptionCode) {
            *thrown = 1;
        }
    } else {
        Result result{};
        __try {
            result = call();
        } __except (_exception_code() == kMsvcCxxExceptionCode) {
            *thrown = 1;
        }
        return result;
    }
}
#pragma clang diagnostic pop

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

#define BRENLO_CALL(R, Name, Params, Args)                                                   \
    R BrenloMsvcHost_##Name(void* host, void* caller, int* thrown, BRENLO_UNPAREN Params) {  \
        return GuardedHostCall(thrown, [&] {                                                 \
            return static_cast<HostCallback*>(host)->Name(static_cast<dev::Device*>(caller), \
                                                          BRENLO_UNPAREN Args);              \
        });                                                                                  \
    }
#define BRENLO_CALL0(R, Name)                                                                 \
    R BrenloMsvcHost_##Name(void* host, void* caller, int* thrown) {                          \
        return GuardedHostCall(thrown, [&] {                                                  \
            return static_cast<HostCallback*>(host)->Name(static_cast<dev::Device*>(caller)); \
        });                                                                                   \
    }
BRENLO_HOST_CALLBACK_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
#undef BRENLO_CALL
#undef BRENLO_CALL0

void BrenloMsvcHost_CurrentTime(void* host, DeviceTime* now, int* thrown) {
    *now = GuardedHostCall(thrown, [&] { return static_cast<HostCallback*>(host)->CurrentTime(); });
}

}  // extern "C"
