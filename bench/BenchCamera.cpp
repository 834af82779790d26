// Setting up the simulated camera and the adapter's camera for a benchmark.
#include "bench/BenchCamera.h"

#include "module/ModuleExports.h"
#include "sim/SimControl.h"

// Brings the simulator to a known state, then opens it either through the adapter's factory or
// straight through the driver calls. Both constructors run PrepareSimulator first, so an adapter
// case and its baseline see the same model, frame size and settings. A refusal is not thrown: one
// class leaves a text in `error`, the other a null handle, and callers must test for that before
// they use the camera or fill a buffer.
bool PrepareSimulator(const FrameSetup& setup) {
    brcamsim::Reset();
    if (!brcamsim::SelectModel(setup.model)) return false;
    brcamsim::Model model = brcamsim::CurrentModel();
    model.sensorWidth = setup.width;
    model.sensorHeight = setup.height;
    // Noise would make the driver's fill, which the baseline repeats, dwarf everything else.
    model.noise = false;
    if (!brcamsim::SetModel(model)) return false;
    brcamsim::SetPaced(false);
    return true;
}

BenchCamera::BenchCamera(const FrameSetup& setup) : host(setup.FrameBytes()) {
    if (!PrepareSimulator(setup)) {
        error = "the simulator refused model " + setup.model;
        return;
    }
    dev::Device* device = CreateDevice("BRCam");
    if (device == nullptr) {
        error = "CreateDevice(\"BRCam\") returned null";
        return;
    }
    // Device type 2 is a camera: the host uses it through the camera interface.
    camera = static_cast<dev::Camera*>(device);
    // Attached before Initialize, so that the camera already has its host there. `host` is a
    // member and outlives the destructor's body, in which the camera is deleted.
    camera->AttachHost(&host);
    camera->AssignLabel("Bench");
    // On failure `camera` stays set, so the destructor still shuts it down and deletes it.
    if (const int status = camera->Initialize(); status != 0) {
        error = "Initialize returned " + std::to_string(status);
        return;
    }
    // The Snap benchmark copies FrameBytes() bytes out of the camera's image, so both sizes must
    // agree: color at 1280x1024 needs 1280 * 1024 * 4 = 5242880.
    if (camera->ImageBufferSize() != static_cast<int>(setup.FrameBytes())) {
        error = "the camera's image has " + std::to_string(camera->ImageBufferSize()) +
                " bytes, expected " + std::to_string(setup.FrameBytes());
    }
}

BenchCamera::~BenchCamera() {
    if (camera == nullptr) return;
    camera->StopSequence();
    camera->Shutdown();
    DeleteDevice(camera);
}

BenchDriver::BenchDriver(const FrameSetup& setup) {
    if (!PrepareSimulator(setup)) return;
    handle = OpenCamera(0);
    if (handle == nullptr) return;
    if (!SetPreviewPixelFormat(handle, setup.model == "mono" ? 1 : 8) || !StartTransfer(handle)) {
        // Closed here because the destructor skips a null handle, which is also what makes IsOpen
        // report the failure.
        CloseCamera(handle);
        handle = nullptr;
    }
}

BenchDriver::~BenchDriver() {
    if (handle == nullptr) return;
    StopTransfer(handle);
    CloseCamera(handle);
}

bool BenchDriver::Fill(unsigned char* buffer, std::size_t bytes) {
    uint32_t delivered = 0;
    uint32_t frameNumber = 0;
    return TakeRawSnapshot(handle, buffer, static_cast<uint32_t>(bytes), &delivered, &frameNumber,
                           1000) != 0;
}
