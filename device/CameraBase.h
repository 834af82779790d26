// The camera base: defaults for the host's camera operations, the transposition properties,
// the tag store and the hooks the live-acquisition thread calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceBase.h"
#include "device/FrameLoop.h"
#include "device/ImageMetadata.h"
#include "host/Device.h"
#include "host/HostCallback.h"
#include "host/HostProtocol.h"

// Status codes the camera layers share (kUnsupportedCommand is in host/HostProtocol.h).
constexpr int kChannelNotDefined = 23;

// Count of an endless run: the largest 32-bit signed count.
constexpr int32_t kContinuousSequenceCount = 2147483647;

template <class Derived>
class CameraBase : public DeviceBase<dev::Camera, Derived> {
    using Base = DeviceBase<dev::Camera, Derived>;

public:
    // The camera base's own sequence thread, driving the default sequence operations below.
    // The camera supplies its own sequence operations, so in this system this object is created
    // stopped and never runs.
    using BaseSequenceThread = FrameLoopThread<CameraBase>;

    CameraBase() : baseSequenceThread(std::make_unique<BaseSequenceThread>(this)) {
        const std::vector<std::string> offOn{"0", "1"};
        for (const char* name :
             {"TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection"}) {
            this->DefineProperty(name, "0", dev::Integer, false);
            this->ReplaceAllowedValues(name, offOn);
        }
    }

    ~CameraBase() override {
        baseSequenceThread->RequestStop();
        baseSequenceThread->Join();
        tagStore.RemoveAll();
    }

    // The camera never reports itself busy. Any thread.
    bool IsBusy() override { return false; }

    // ---- Camera operations with defaults. Each runs on the host thread that calls it; those
    // that touch no state take no lock, the tag-store operations take the device lock, the
    // others call the camera's own operations, which take it.

    const unsigned char* ChannelPixels(unsigned /*channel*/) override {
        return this->ChannelCount() == 1 ? this->GetImagePixels() : nullptr;
    }

    const unsigned int* RgbPixels() override { return nullptr; }

    int ComponentName(unsigned index, char* name) override {
        if (index != 0) return kChannelNotDefined;
        CopyHostText(name, "Grayscale");
        return 0;
    }

    unsigned ChannelCount() override { return 1; }

    int ChannelName(unsigned /*channel*/, char* name) override {
        CopyHostText(name, "");
        return 0;
    }

    double PixelSize() override { return static_cast<double>(this->GetBinningFactor()); }

    int StartContinuousSequence(double intervalMs) override {
        return this->StartSequence(kContinuousSequenceCount, intervalMs, false);
    }

    // Default run on the base thread; the camera replaces it. Host thread: claims the start, asks
    // the host to prepare and launches the run, without waiting for an ended run's thread.
    int StartSequence(int count, double intervalMs, bool endOnOverflow) override {
        if (!baseSequenceThread->ClaimStart()) return kCameraBusy;
        if (HostCallback* callback = this->Host()) {
            if (int status = callback->PrepareForAcquisition(this)) {
                baseSequenceThread->AbandonStart();
                return status;
            }
        }
        baseEndOnOverflow = endOnOverflow;
        return baseSequenceThread->StartRun(count, intervalMs);
    }

    // Host thread, or a host callback on the sequence thread (which then does not wait).
    int StopSequence() override {
        baseSequenceThread->RequestStop();
        baseSequenceThread->WaitForRunEnd();
        return 0;
    }

    int PrepareSequence() override { return 0; }

    // Any thread.
    bool IsSequenceRunning() override { return !baseSequenceThread->StopRequested(); }

    // Host thread; under the device lock. Writes the serialized tag store without a terminating
    // NUL. A text longer than the host's
    // buffer allows is cut to kHostTextCapacity - 1 bytes and then terminated, so that nothing
    // is written past the buffer and the host never reads an unterminated cut text.
    void TagStoreText(char* text) override {
        if (!text) return;
        typename Base::DeviceGuard guard = this->LockDevice();
        const std::string encoded = tagStore.Encode();
        const size_t limit = kHostTextCapacity - 1;
        if (encoded.size() <= limit) {
            std::memcpy(text, encoded.data(), encoded.size());
            return;
        }
        std::memcpy(text, encoded.data(), limit);
        text[limit] = '\0';
    }

    void TagStorePut(const char* key, const char* ownerLabel, const char* value) override {
        typename Base::DeviceGuard guard = this->LockDevice();
        tagStore.PutTextTag(TextOrEmpty(key), TextOrEmpty(ownerLabel), TextOrEmpty(value));
    }

    void TagStoreRemove(const char* key) override {
        typename Base::DeviceGuard guard = this->LockDevice();
        tagStore.DropTag(TextOrEmpty(key));
    }

    int ExposureSequenceOp1(int& /*maxLength*/) override { return kUnsupportedCommand; }
    int ExposureSequenceOp2() override { return kUnsupportedCommand; }
    int ExposureSequenceOp3() override { return kUnsupportedCommand; }
    int ExposureSequenceOp4() override { return kUnsupportedCommand; }
    int ExposureSequenceOp5(double /*exposureMs*/) override { return kUnsupportedCommand; }
    int ExposureSequenceOp6() override { return kUnsupportedCommand; }

    // ---- Called only by the live-acquisition thread, which takes no device lock.

    // Takes one frame and hands it on; the camera replaces it.
    virtual int RunSequenceStep() {
        if (int status = this->Snap()) return status;
        return DeliverImage();
    }

    // Pushes the current image with an empty tag set, clearing a full queue once unless the run
    // ends on overflow; the camera replaces it.
    virtual int DeliverImage() {
        HostCallback* callback = this->Host();
        if (!callback) return 0;
        const std::string tags = ImageMetadata().Encode();
        auto push = [&] {
            return callback->PushImage(this, this->GetImagePixels(), this->ImageWidth(),
                                       this->ImageHeight(), this->ImageBytesPerPixel(),
                                       tags.c_str(), true);
        };
        int status = push();
        if (status == kHostQueueFull && !baseEndOnOverflow) {
            callback->ClearImageQueue(this);
            status = push();
        }
        return status;
    }

    // The sequence thread's last act: logs and tells the host the acquisition finished, always
    // with status 0. The host is told even when its log throws; exceptions from the host do not
    // leave this operation.
    virtual void OnSequenceThreadExit() {
        try {
            this->LogText("Sequence thread exiting");
        } catch (...) {
            LogExitFailure();
        }
        try {
            if (HostCallback* callback = this->Host()) callback->NotifyAcquisitionFinished(this, 0);
        } catch (...) {
            LogExitFailure();
        }
    }

protected:
    // Tags the host puts with TagStorePut.
    ImageMetadata tagStore;

private:
    void LogExitFailure() {
        try {
            this->LogText("Exception in the OnThreadExiting function.");
        } catch (...) {
            // The host failed twice; the thread must still end normally.
        }
    }

    std::unique_ptr<BaseSequenceThread> baseSequenceThread;
    bool baseEndOnOverflow = false;
};
