// A small camera built on the camera base, for the framework tests: fixed geometry, a
// programmable property handler and the base's own sequence operations.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "device/CameraBase.h"
#include "device/ImageBuffer.h"

class TestCamera : public CameraBase<TestCamera> {
public:
    struct HandlerCall {
        dev::PropertyBase* property;
        dev::ActionKind kind;
    };

    TestCamera() {
        image.Resize(4, 2, 1);
        std::memset(image.Pixels(), 7, image.SizeInBytes());
    }

    // ---- What the camera itself supplies.
    int Initialize() override { return 0; }
    int Shutdown() override { return 0; }
    void CopyName(char* name) override { CopyHostText(name, "TestCam"); }
    int Snap() override { return snapStatus; }
    const unsigned char* GetImagePixels() override { return image.Pixels(); }
    unsigned ComponentCount() override { return componentCount; }
    int ImageBufferSize() override { return static_cast<int>(image.SizeInBytes()); }
    unsigned ImageWidth() override { return image.Width(); }
    unsigned ImageHeight() override { return image.Height(); }
    unsigned ImageBytesPerPixel() override { return image.BytesPerPixel(); }
    unsigned ImageBitDepth() override { return 8; }
    int GetBinningFactor() override { return binning; }
    int SetBinningFactor(int factor) override {
        binning = factor;
        return 0;
    }
    int SetExposureMs(double) override { return 0; }
    double GetExposureMs() override { return 0.0; }
    int SetRegion(unsigned, unsigned, unsigned, unsigned) override { return 0; }
    int GetRegion(unsigned& x, unsigned& y, unsigned& w, unsigned& h) override {
        x = y = 0;
        w = image.Width();
        h = image.Height();
        return 0;
    }
    int ResetRegion() override { return 0; }
    int QueryExposureSequenceable(bool* sequenceable) override {
        if (sequenceable) *sequenceable = false;
        return 0;
    }

    // Records the start arguments, then runs the camera base's own sequence.
    int StartSequence(int count, double intervalMs, bool endOnOverflow) override {
        startCalls.push_back({count, intervalMs, endOnOverflow});
        return CameraBase<TestCamera>::StartSequence(count, intervalMs, endOnOverflow);
    }

    // ---- Test controls.

    // The handler every test property is bound to: records the call, may assign a value on
    // BeforeRead, and answers with `handlerStatus`.
    int Handler(dev::PropertyBase* property, dev::ActionKind kind) {
        calls.push_back({property, kind});
        if (kind == dev::BeforeRead && !valueOnRead.empty()) property->AssignText(valueOnRead);
        return handlerStatus;
    }

    std::unique_ptr<dev::ActionFunctor> NewAction() {
        return std::make_unique<DeviceAction>(this, &TestCamera::Handler);
    }

    size_t CallCount(dev::ActionKind kind) const {
        size_t n = 0;
        for (const HandlerCall& call : calls) n += call.kind == kind ? 1 : 0;
        return n;
    }

    // Camera code's view of the protected registry members.
    using CameraBase<TestCamera>::lastPropertyName;
    using CameraBase<TestCamera>::properties;

    struct StartCall {
        int count;
        double intervalMs;
        bool endOnOverflow;
    };

    ImageBuffer image;
    int binning = 1;
    unsigned componentCount = 1;
    int snapStatus = 0;
    int handlerStatus = 0;
    std::string valueOnRead;
    std::vector<HandlerCall> calls;
    std::vector<StartCall> startCalls;
};

// A host text buffer with room to spare, so that writes past the host's 1024 bytes show.
struct GuardedBuffer {
    static constexpr size_t kSize = 1100;
    char bytes[kSize];
    GuardedBuffer() { std::memset(bytes, 'x', kSize); }
    char* data() { return bytes; }
    std::string text() const { return std::string(bytes); }
    // Whether nothing was written past the host's 1024 bytes.
    bool TailUntouched() const {
        for (size_t i = 1024; i < kSize; ++i) {
            if (bytes[i] != 'x') return false;
        }
        return true;
    }
};
