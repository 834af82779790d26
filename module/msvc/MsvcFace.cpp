// The module's half of the camera's MSVC-ABI face: the camera behind each face, the host's
// callback object as the camera calls it, and the C functions the face calls.
#include "module/msvc/MsvcFace.h"

#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/msvc/Guard.h"
#include "module/msvc/MsvcFaceBridge.h"

namespace {

// What a callback of the host that threw throws in the module: the exception itself cannot
// cross the boundary, so it ends the operation or the live run as the host's own would (the
// run's loop logs it and ends the run).
struct HostCallbackThrew : std::exception {
    const char* what() const noexcept override { return "the host's callback threw"; }
};

// The host's callback object (MSVC ABI) as the camera calls it: every callback goes through
// the host's own table, with the face, the device the host knows, as the calling device. Runs
// on whichever thread the camera calls from; holds no lock.
class MsvcHostLink final : public HostCallback {
public:
    MsvcHostLink(void* host, void* face) : host(host), caller(face) {}
    MsvcHostLink(const MsvcHostLink&) = delete;
    MsvcHostLink& operator=(const MsvcHostLink&) = delete;

    void* Host() const { return host; }

#define BRENLO_HOST_CALL(Name) BrenloMsvcHost_##Name
    BRENLO_HOST_CALLBACKS_PASSED_ON
#undef BRENLO_HOST_CALL

private:
    [[noreturn]] static void Threw() { throw HostCallbackThrew(); }

    void* host;
    void* caller;  // the face
};

// A camera behind its face, with a link for each host callback object ever attached to it.
// Links live as long as the camera: its sequence thread may still be calling an earlier one.
struct FacedCamera {
    FacedCamera(std::unique_ptr<dev::Camera> camera, MsvcFaceEnd end)
        : camera(std::move(camera)), end(end) {}
    // The camera goes first: destroying it ends its run, which still calls the host, and the
    // host may call the face back from those callbacks (its label, from a log line). So the
    // camera stays reachable through `camera` until its destructor has returned.
    ~FacedCamera() {
        delete camera.get();
        static_cast<void>(camera.release());
    }
    FacedCamera(const FacedCamera&) = delete;
    FacedCamera& operator=(const FacedCamera&) = delete;

    std::unique_ptr<dev::Camera> camera;
    MsvcFaceEnd end;
    void* face = nullptr;
    std::mutex linksLock;  // guards links
    std::vector<std::unique_ptr<MsvcHostLink>> links;
};

dev::Camera& CameraOf(void* faced) { return *static_cast<FacedCamera*>(faced)->camera; }

}  // namespace

dev::Device* MakeMsvcFace(std::unique_ptr<dev::Camera> camera, MsvcFaceEnd end) {
    auto faced = std::make_unique<FacedCamera>(std::move(camera), end);
    void* memory = ::operator new(BrenloMsvcFaceSize());
    faced->face = BrenloMsvcFaceMake(memory, faced.get());
    return static_cast<dev::Device*>(faced.release()->face);
}

void DeleteMsvcFace(dev::Device* face) {
    if (face != nullptr) BrenloMsvcFaceDelete(face);
}

extern "C" {

// No exception leaves for the host's frames: one becomes the boundary's failure value.
#define BRENLO_CALL(R, Name, Params, Args)                                                     \
    R BrenloModuleCamera_##Name(void* faced, BRENLO_UNPAREN Params) noexcept {                 \
        return msvcabi::CallAcross([&] { return CameraOf(faced).Name(BRENLO_UNPAREN Args); }); \
    }
#define BRENLO_CALL0(R, Name)                                               \
    R BrenloModuleCamera_##Name(void* faced) noexcept {                     \
        return msvcabi::CallAcross([&] { return CameraOf(faced).Name(); }); \
    }
BRENLO_DEVICE_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
BRENLO_CAMERA_OPERATIONS(BRENLO_CALL, BRENLO_CALL0)
#undef BRENLO_CALL
#undef BRENLO_CALL0

// Host thread; takes linksLock. A host attached again gets its earlier link back; out of
// memory for a new link, the camera keeps the host it had.
void BrenloModuleCamera_AttachHost(void* faced, void* host) noexcept {
    msvcabi::CallAcross([&] {
        FacedCamera& camera = *static_cast<FacedCamera*>(faced);
        if (host == nullptr) {
            camera.camera->AttachHost(nullptr);
            return;
        }
        std::lock_guard<std::mutex> lock(camera.linksLock);
        MsvcHostLink* link = nullptr;
        for (const std::unique_ptr<MsvcHostLink>& known : camera.links) {
            if (known->Host() == host) link = known.get();
        }
        if (link == nullptr) {
            camera.links.push_back(std::make_unique<MsvcHostLink>(host, camera.face));
            link = camera.links.back().get();
        }
        camera.camera->AttachHost(link);
    });
}

// Host thread, or a host callback on a thread of the camera, from the face's destructor. The
// face's memory is freed right after; the camera behind it and its links may live on until its
// own thread is done with them, calling the host no more.
void BrenloModuleCamera_End(void* faced) noexcept {
    msvcabi::CallAcross([&] {
        FacedCamera* ending = static_cast<FacedCamera*>(faced);
        ending->end(
            *ending->camera, [](void* camera) { delete static_cast<FacedCamera*>(camera); },
            ending);
    });
}

void BrenloModuleFaceFree(void* memory) noexcept { ::operator delete(memory); }

}  // extern "C"
