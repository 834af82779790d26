// A small camera module for testing the stand-in host without the real camera: an 8x4
// grey camera with a few properties and a live run that follows the host's queue protocol.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/Device.h"
#include "host/HostCallback.h"
#include "module/HostDevice.h"

#if defined(_WIN32)
// C linkage keeps the names of the exports undecorated, so that a host can look them up by plain
// name after loading the library.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps the functions exported even when the rest of the library is built with
// hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef FAKE_INTERFACE_VERSION
// A build may define another number; GetDeviceInterfaceVersion then reports that one instead of
// 65.
#define FAKE_INTERFACE_VERSION 65
#endif

namespace {

constexpr unsigned kWidth = 8;
constexpr unsigned kHeight = 4;
// Snap returns this code once a live run has failed, and ErrorTextFor has a text for it.
constexpr int kFailedToSnapshot = 10417;

// The caller's buffer is taken to hold 1024 bytes: a longer text is cut to 1023 characters, and
// the result is terminated in either case.
void CopyText(char* out, const std::string& text) { std::snprintf(out, 1024, "%s", text.c_str()); }

// The value is kept as text whatever the type: 1 is a string, 2 a float, 3 an integer. An empty
// allowed set means that the set restricts nothing, and low and high count only when hasLimits is
// true.
struct FakeProperty {
    int type = 1;
    std::string value;
    bool readOnly = false;
    std::set<std::string> allowed;
    bool hasLimits = false;
    double low = 0, high = 0;
};

// Two threads meet here: the host's calls and the worker that runs Run. The worker does not touch
// the property map; StartSequence copies what it needs into plain members first.
class FakeCamera : public dev::Camera {
public:
    // Each initializer follows the member order of FakeProperty: type, value, readOnly, allowed,
    // hasLimits, low, high. The map sorts by name, so the order here is not the order the host
    // sees: index 0 is BadTags, not Name.
    FakeCamera() {
        properties["Name"] = {1, "FakeCam", true, {}, false, 0, 0};
        properties["Binning"] = {3, "1", false, {"1", "2"}, false, 0, 0};
        properties["Exposure (msec)"] = {2, "10.0000", false, {}, true, 0.5, 100};
        // Frames are delivered this many microseconds apart; 0 means as fast as possible.
        properties["FrameGap-us"] = {3, "0", false, {}, false, 0, 0};
        // 1: live frames come with a tag text cut short, as a corrupted one would be.
        properties["BadTags"] = {3, "0", false, {"0", "1"}, false, 0, 0};
        // After this many live frames the camera fails: it logs "frame N could not be read",
        // the run ends by itself and a snap is refused with 10417 "Failed to snapshot."; -1:
        // never.
        properties["FailAfter"] = {3, "-1", false, {}, false, 0, 0};
        // How many snaps the host asked for.
        properties["Snaps"] = {3, "0", true, {}, false, 0, 0};
        // After this many live frames no more frames come until the run is stopped; -1: never.
        properties["StallAfter"] = {3, "-1", false, {}, false, 0, 0};
        // Sized once to 32 bytes and not resized afterwards, so a pointer from GetImagePixels
        // stays valid while the camera lives; a later Paint changes the bytes behind it.
        pixels.resize(kWidth * kHeight);
    }
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // while the members it uses still exist.
    ~FakeCamera() override { StopSequence(); }

    unsigned PropertyCount() override { return static_cast<unsigned>(properties.size()); }
    int ReadPropertyText(const char* name, char* value) override {
        // Kept before the lookup, so that ErrorTextFor can name the property when the answer is 2.
        last = name;
        auto p = properties.find(name);
        if (p == properties.end()) return 2;
        CopyText(value, p->second.value);
        return 0;
    }
    // An unknown name gives 2 and a refused value 3, both remembering the name for ErrorTextFor.
    // Writing a read-only property gives 0 and leaves the value alone.
    int WritePropertyText(const char* name, const char* value) override {
        auto p = properties.find(name);
        if (p == properties.end()) return last = name, 2;
        if (p->second.readOnly) return 0;
        // The comparison is by exact text: Binning takes "2" but refuses "02".
        if (!p->second.allowed.empty() && !p->second.allowed.count(value)) return last = name, 3;
        if (p->second.hasLimits) {
            const double v = std::atof(value);
            // Both limits are themselves accepted: an exposure of 100 passes and 100.5 gives 3.
            // Text that is no number reads as 0, which is below the exposure's lower limit of 0.5
            // and so is refused too.
            if (v < p->second.low || v > p->second.high) return last = name, 3;
        }
        p->second.value = value;
        return 0;
    }
    bool PropertyExists(const char* name) override { return properties.count(name) != 0; }
    bool PropertyNameAt(unsigned index, char* name) override {
        if (index >= properties.size()) return false;
        auto p = properties.begin();
        std::advance(p, index);
        CopyText(name, p->first);
        return true;
    }
    int QueryReadOnly(const char* name, bool& readOnly) override {
        auto p = properties.find(name);
        if (p == properties.end()) return 2;
        readOnly = p->second.readOnly;
        return 0;
    }
    int QueryPreInit(const char*, bool& preInit) override { return preInit = false, 0; }
    int QueryHasLimits(const char* name, bool& hasLimits) override {
        auto p = properties.find(name);
        if (p == properties.end()) return 2;
        hasLimits = p->second.hasLimits;
        return 0;
    }
    // A property without limits also answers 0, with a limit of 0, so QueryHasLimits has to be
    // asked first. The same holds for the upper limit.
    int QueryLowerLimit(const char* name, double& low) override {
        auto p = properties.find(name);
        return p == properties.end() ? 2 : (low = p->second.low, 0);
    }
    int QueryUpperLimit(const char* name, double& high) override {
        auto p = properties.find(name);
        return p == properties.end() ? 2 : (high = p->second.high, 0);
    }
    int QueryPropertyType(const char* name, int& type) override {
        auto p = properties.find(name);
        return p == properties.end() ? 2 : (type = p->second.type, 0);
    }
    // Zero means either an unknown name or a property with no fixed set of values.
    unsigned AllowedValueCount(const char* name) override {
        auto p = properties.find(name);
        return p == properties.end() ? 0 : static_cast<unsigned>(p->second.allowed.size());
    }
    bool AllowedValueAt(const char* name, unsigned index, char* value) override {
        auto p = properties.find(name);
        if (p == properties.end() || index >= p->second.allowed.size()) return false;
        // The set is sorted as text, so for Binning index 0 is "1" and index 1 is "2".
        auto a = p->second.allowed.begin();
        std::advance(a, index);
        CopyText(value, *a);
        return true;
    }
    int QuerySequenceable(const char*, bool& s) override { return s = false, 0; }
    int QuerySequenceCapacity(const char*, int& c) override { return c = 0, 0; }
    // QuerySequenceable answers false for every property, and the sequence operations accordingly
    // all refuse with 38.
    int BeginPropertySequence(const char*) override { return 38; }
    int EndPropertySequence(const char*) override { return 38; }
    int EmptyPropertySequence(const char*) override { return 38; }
    int AppendPropertySequenceValue(const char*, const char*) override { return 38; }
    int LoadPropertySequence(const char*) override { return 38; }
    // An unknown code still fills in a text, but the result is false. The texts for 2 and 3 use
    // the name kept by the latest read or refused write, so they should be asked for right after
    // the failing call.
    bool ErrorTextFor(int code, char* text) override {
        if (code == 2) return CopyText(text, "Invalid property name encountered: " + last), true;
        if (code == 3) return CopyText(text, "Invalid property value: " + last), true;
        if (code == 30) return CopyText(text, "Camera is busy acquiring images."), true;
        if (code == kFailedToSnapshot) return CopyText(text, "Failed to snapshot."), true;
        CopyText(text, "Error code " + std::to_string(code));
        return false;
    }
    bool IsBusy() override { return false; }
    double DelayMs() override { return 0; }
    void AssignDelayMs(double) override {}
    bool DelayInUse() override { return false; }
    void* ModuleHandle() override { return nullptr; }
    void AssignModuleHandle(void*) override {}
    void AssignLabel(const char* text) override { label = text; }
    void CopyLabel(char* text) override { CopyText(text, label); }
    void AssignModuleName(const char*) override {}
    void CopyModuleName(char* text) override { CopyText(text, ""); }
    void AssignDescription(const char*) override {}
    void CopyDescription(char* text) override { CopyText(text, ""); }
    int Initialize() override { return 0; }
    int Shutdown() override { return 0; }
    // The same code as GetDeviceType gives for this camera.
    int DeviceTypeCode() override { return 2; }
    void CopyName(char* text) override { CopyText(text, "FakeCam"); }
    // The pointer is kept but not owned. It must be set before SetExposureMs or StartSequence,
    // which use it without a check, and must outlive any run.
    void AttachHost(HostCallback* callback) override { host = callback; }
    int ReservedHook1() override { return 0; }
    int ReservedHook2() override { return 0; }
    int ReservedHook3() override { return 0; }
    int ReservedHook4() override { return 0; }
    int ReservedHook5() override { return 0; }
    int ReservedHook6() override { return 0; }
    int ProbeStatus() override { return -2; }
    void AssignParentId(const char*) override {}
    void CopyParentId(char* text) override { CopyText(text, ""); }

    int Snap() override {
        // Counted before the failure check, so refused snaps count too. The map is written
        // directly because WritePropertyText leaves read-only properties unchanged.
        properties["Snaps"].value = std::to_string(++snaps);
        if (failed) return kFailedToSnapshot;
        Paint(0);
        return 0;
    }
    const unsigned char* ChannelPixels(unsigned) override { return pixels.data(); }
    const unsigned char* GetImagePixels() override { return pixels.data(); }
    const unsigned int* RgbPixels() override { return nullptr; }
    unsigned ComponentCount() override { return 1; }
    int ComponentName(unsigned, char* name) override { return CopyText(name, "Grayscale"), 0; }
    unsigned ChannelCount() override { return 1; }
    int ChannelName(unsigned, char* name) override { return CopyText(name, ""), 0; }
    int ImageBufferSize() override { return kWidth * kHeight; }
    unsigned ImageWidth() override { return kWidth; }
    unsigned ImageHeight() override { return kHeight; }
    unsigned ImageBytesPerPixel() override { return 1; }
    unsigned ImageBitDepth() override { return 8; }
    double PixelSize() override { return 1.0; }
    int GetBinningFactor() override { return 1; }
    int SetBinningFactor(int factor) override {
        // Going through the property applies its allowed values: a factor of 3 returns 3, the code
        // for an invalid value.
        return WritePropertyText("Binning", std::to_string(factor).c_str());
    }
    int SetExposureMs(double ms) override {
        WritePropertyText("Exposure (msec)", std::to_string(ms).c_str());
        return host->NotifyExposureChanged(this, ms);
    }
    double GetExposureMs() override {
        return std::atof(properties["Exposure (msec)"].value.c_str());
    }
    int SetRegion(unsigned, unsigned, unsigned, unsigned) override { return 11; }
    int GetRegion(unsigned& x, unsigned& y, unsigned& w, unsigned& h) override {
        x = y = 0, w = kWidth, h = kHeight;
        return 0;
    }
    int ResetRegion() override { return 0; }
    int StartContinuousSequence(double interval) override {
        // The largest int serves as a run without an end, and a full queue is cleared rather than
        // ending the run.
        return StartSequence(2147483647, interval, false);
    }
    int StartSequence(int count, double, bool endOnOverflow) override {
        if (running) return 30;
        // A run that ended by itself leaves a finished but still joinable thread; assigning a new
        // thread over it would end the program.
        if (worker.joinable()) worker.join();
        // The host may refuse the run; its status is passed on before any run state has changed.
        const int status = host->PrepareForAcquisition(this);
        if (status != 0) return status;
        // Set before the thread starts: a short run could otherwise clear the flag first and then
        // have it set again for good.
        running = true;
        stop = false;
        // Read once per run, so a change to these properties during a run takes effect with the
        // next one.
        gapUs = std::atoi(properties["FrameGap-us"].value.c_str());
        badTags = properties["BadTags"].value == "1";
        failAfter = std::atoi(properties["FailAfter"].value.c_str());
        stallAfter = std::atoi(properties["StallAfter"].value.c_str());
        worker = std::thread([this, count, endOnOverflow] { Run(count, endOnOverflow); });
        return 0;
    }
    // Also fine without a run. Otherwise it returns only after the worker has sent its finished
    // notice, so no callback from that run follows.
    int StopSequence() override {
        stop = true;
        if (worker.joinable()) worker.join();
        return 0;
    }
    int PrepareSequence() override { return 0; }
    bool IsSequenceRunning() override { return running; }
    void TagStoreText(char* text) override { std::memcpy(text, "0", 1); }
    void TagStorePut(const char*, const char*, const char*) override {}
    void TagStoreRemove(const char*) override {}
    int QueryExposureSequenceable(bool* s) override { return *s = false, 0; }
    int ExposureSequenceOp1(int&) override { return 11; }
    int ExposureSequenceOp2() override { return 11; }
    int ExposureSequenceOp3() override { return 11; }
    int ExposureSequenceOp4() override { return 11; }
    int ExposureSequenceOp5(double) override { return 11; }
    int ExposureSequenceOp6() override { return 11; }

private:
    // Pixel i of frame n is n * 7 + i modulo 256, so neighbouring frames differ: frame 0 holds 0
    // to 31, frame 2 holds 14 to 45.
    void Paint(int number) {
        for (unsigned i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<unsigned char>(number * 7 + i);
        }
    }

    // The four tags of a live image, in the device's serialized form.
    std::string Tags(int number) const {
        // The leading 4 is the number of tags. Each tag is then five lines: the kind s, the name,
        // the owner _, the read-only mark 1 and the value. Both times are fixed at 0.00; only the
        // label and the image number vary.
        return "4s\nCamera\n_\n1\n" + label +
               "\ns\nElapsedTime-ms\n_\n1\n0.00\ns\nImageNumber\n_\n1\n" + std::to_string(number) +
               "\ns\nStartTime-ms\n_\n1\n0.00\n";
    }

    // The worker's body. Every way out of the loop leads to the same ending, so the host gets its
    // exit log and finished notice after a failure or a stop as well.
    void Run(int count, bool endOnOverflow) {
        host->Log(this, "Sequence thread started", true);
        // A count below 1 still gives one frame, unless a stop comes first.
        for (int number = 0; number < (count < 1 ? 1 : count) && !stop; ++number) {
            // With FailAfter at 3, frames 0, 1 and 2 are pushed and the run fails in place of
            // frame 3. The default -1 matches no frame, as numbers start at 0. This check precedes
            // the stall, so failure wins when both name the same frame.
            if (number == failAfter) {
                failed = true;
                host->Log(this, ("frame " + std::to_string(number) + " could not be read").c_str(),
                          false);
                break;
            }
            // The thread stays alive without pushing, so IsSequenceRunning remains true until the
            // stop.
            if (number == stallAfter) {
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            }
            Paint(number);
            // The cut text announces four tags but ends after the name of the first.
            const std::string tags = badTags ? std::string("4s\nCamera\n") : Tags(number);
            int status =
                host->PushImage(this, pixels.data(), kWidth, kHeight, 1, tags.c_str(), true);
            // Status 22 is the host's full queue. The queue is cleared and the same frame pushed
            // once more; a second refusal, or a 22 when endOnOverflow is set, ends the run below.
            if (status == 22 && !endOnOverflow) {
                host->ClearImageQueue(this);
                status =
                    host->PushImage(this, pixels.data(), kWidth, kHeight, 1, tags.c_str(), true);
            }
            if (status != 0) break;
            if (gapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
        }
        // Cleared before the last two callbacks, so a host told that the run has finished already
        // sees IsSequenceRunning return false.
        running = false;
        host->Log(this, "Sequence thread exiting", false);
        host->NotifyAcquisitionFinished(this, 0);
    }

    std::map<std::string, FakeProperty> properties;
    std::string last;
    std::string label;
    HostCallback* host = nullptr;
    std::vector<unsigned char> pixels;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    // These four need no atomics: they are written only while no worker runs, and starting a
    // thread makes earlier writes visible to it.
    int gapUs = 0;
    bool badTags = false;
    int failAfter = -1;
    int stallAfter = -1;
    int snaps = 0;
    // Set by the worker and read by Snap on the host's side. Nothing resets it, so snaps stay
    // refused for the rest of this camera's life.
    std::atomic<bool> failed{false};
    std::thread worker;
};

}  // namespace

FAKE_EXPORT void InitializeModuleData() {}
// The device goes to the host in the C++ ABI of the platform's hosts, as the camera module's.
FAKE_EXPORT dev::Device* CreateDevice(const char* name) {
    if (!name || std::strcmp(name, "FakeCam") != 0) return nullptr;
    // Ownership passes to the host device, which is to be released through DeleteDevice.
    return MakeHostDevice(std::make_unique<FakeCamera>());
}
FAKE_EXPORT void DeleteDevice(dev::Device* device) { DeleteHostDevice(device); }
FAKE_EXPORT unsigned GetNumberOfDevices() { return 1; }
FAKE_EXPORT bool GetDeviceName(unsigned index, char* name, unsigned length) {
    // The name takes 8 bytes, seven letters and the terminator, so a shorter buffer is refused
    // untouched.
    if (index != 0 || length < 8) return false;
    std::memcpy(name, "FakeCam", 8);
    return true;
}
#ifndef FAKE_OMIT_GET_DEVICE_TYPE
// Defining FAKE_OMIT_GET_DEVICE_TYPE builds a module without this export. For an unknown name the
// type is still written, as 0, and the result is false.
FAKE_EXPORT bool GetDeviceType(const char* name, int* type) {
    *type = std::strcmp(name, "FakeCam") == 0 ? 2 : 0;
    return *type == 2;
}
#endif
FAKE_EXPORT bool GetDeviceDescription(const char*, char* description, unsigned length) {
    // The text is cut to the given length, and the device name is not looked at.
    std::snprintf(description, length, "%s", "Fake camera for tests");
    return true;
}
FAKE_EXPORT int GetModuleVersion() { return 1; }
FAKE_EXPORT int GetDeviceInterfaceVersion() { return FAKE_INTERFACE_VERSION; }
