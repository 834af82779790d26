// Fuzz target: sequences of the host's property calls, with arbitrary names and texts, on an
// initialized camera of each simulated model.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzHost.h"
#include "fuzz/HostBuffer.h"
#include "host/Device.h"
#include "module/ModuleExports.h"
#include "sim/SimControl.h"

namespace {

// One model of each kind: monochrome with regions, colour without, colour with regions.
const char* const kModels[] = {"mono", "color", "color-roi"};

// Texts that reach the interesting branches sooner than random bytes do.
const char* const kValueHints[] = {"0",
                                   "1",
                                   "2",
                                   "4",
                                   "-1",
                                   "16",
                                   "65535",
                                   "70000",
                                   "2147483647",
                                   "2147483648",
                                   "-2147483649",
                                   "4294967296",
                                   "1e308",
                                   "-1e308",
                                   "nan",
                                   "inf",
                                   "0.00005",
                                   "-0.00005",
                                   "12.345678",
                                   "1e-9",
                                   "Off",
                                   "Manual",
                                   "Auto",
                                   "OneShot",
                                   "Reference clock",
                                   "1/2 clock",
                                   "1/4 clock",
                                   "Fixed Shutter/Manual Gain",
                                   "Auto Shutter/AGC",
                                   "Auto Shutter/Manual Gain",
                                   "Fixed Shutter/AGC",
                                   "",
                                   " 12abc",
                                   "8bit_MONO",
                                   "32bit_BGR"};

// Small frames keep each input cheap; the kind of the model stays what it is. The simulator is
// reset once only: a reset rebuilds its noise tables, which would cost more than the input, and
// every input opens a camera of its own anyway.
bool PrepareSimulator(const char* model) {
    // The static's initializer runs Reset on the first call in the process and is skipped
    // afterwards, so whatever one input changes in the simulator must be set again below for the
    // next one.
    static const bool resetOnce = (brcamsim::Reset(), true);
    (void)resetOnce;
    // Selecting comes before CurrentModel because the copy taken next is of the selected model.
    // Doing it for each input also replaces the model the previous input left behind.
    if (!brcamsim::SelectModel(model)) return false;
    brcamsim::Model small = brcamsim::CurrentModel();
    small.sensorWidth = 64;
    small.sensorHeight = 48;
    small.noise = false;
    if (!brcamsim::SetModel(small)) return false;
    brcamsim::SetPaced(false);
    return true;
}

// Plays one input as a series of calls on a camera that is already initialized. It keeps
// references only, so the provider and the camera must outlive it, and the steps are linked by the
// camera's own state and by lastStatus.
class PropertySession {
public:
    PropertySession(FuzzedDataProvider& input, dev::Camera& camera)
        : input(input), camera(camera) {}

    void Run() {
        // The byte check matters because an exhausted provider answers with the lowest value,
        // which would turn the remaining steps into Write. A step that runs dry midway still
        // finishes, with false flags and empty texts.
        for (int step = 0; step < 256 && input.remaining_bytes() > 0; ++step) Step();
    }

private:
    // ConsumeEnum draws from 0 to kMaxValue, so the values must stay contiguous from zero and
    // kMaxValue must name the last one. With ten operations a byte of 13 gives 13 % 10 = 3,
    // Sequence. Adding or moving an entry changes what saved inputs do.
    enum class Op {
        Write,
        Read,
        Query,
        Sequence,
        ErrorText,
        Binning,
        Exposure,
        Region,
        Snap,
        Label,
        kMaxValue = Label
    };

    void Step() {
        switch (input.ConsumeEnum<Op>()) {
            case Op::Write: {
                // The name is drawn in a statement of its own because PickValue needs it to look
                // up allowed values, and because the order in which call arguments are evaluated
                // is not fixed.
                const std::string name = PickName();
                lastStatus = camera.WritePropertyText(name.c_str(), PickValue(name).c_str());
                break;
            }
            case Op::Read: {
                const std::string name = PickName();
                HostBuffer value;
                lastStatus = camera.ReadPropertyText(name.c_str(), value.Data());
                // Only a successful read owes a text. After a failure the buffer may still hold
                // nothing but its marker bytes, which contain no zero.
                if (lastStatus == 0) value.RequireTerminated();
                break;
            }
            case Op::Query:
                QueryAll(PickName());
                break;
            case Op::Sequence:
                SequenceCalls(PickName());
                break;
            case Op::ErrorText: {
                HostBuffer text;
                // Half of the draws reuse the status of an earlier step, which reaches codes the
                // camera really returns; the other half try any int. The buffer must be terminated
                // whether or not the camera knows the code, so the bool result is not consulted.
                const int code = input.ConsumeBool() ? lastStatus : input.ConsumeIntegral<int>();
                camera.ErrorTextFor(code, text.Data());
                text.RequireTerminated();
                break;
            }
            case Op::Binning:
                // Zero, negative and huge factors are all possible. The getters run after a
                // refusal too, so they are exercised on whatever state the attempt left.
                lastStatus = camera.SetBinningFactor(input.ConsumeIntegral<int>());
                camera.GetBinningFactor();
                camera.PixelSize();
                break;
            case Op::Exposure:
                // This draw covers the finite doubles only. NaN and infinity reach the camera as
                // the texts \"nan\" and \"inf\" through Write.
                lastStatus = camera.SetExposureMs(input.ConsumeFloatingPoint<double>());
                camera.GetExposureMs();
                break;
            case Op::Region:
                RegionCalls();
                break;
            case Op::Snap:
                SnapAndRead();
                break;
            case Op::Label:
                TextCalls();
                break;
        }
    }

    // The host's texts go in at any length; whatever comes back fits the host's buffers.
    void TextCalls() {
        // The limit is twice a host buffer, so the copies below have to shorten: a text of 1500
        // characters can come back as 1023 at most, plus the zero.
        const std::string text = input.ConsumeRandomLengthString(2048);
        camera.AssignLabel(text.c_str());
        camera.AssignParentId(text.c_str());
        camera.AssignModuleName(text.c_str());
        camera.AssignDescription(text.c_str());
        HostBuffer label, parent, moduleName, description, name;
        camera.CopyLabel(label.Data());
        camera.CopyParentId(parent.Data());
        camera.CopyModuleName(moduleName.Data());
        camera.CopyDescription(description.Data());
        camera.CopyName(name.Data());
        // The copy calls return no status, so there is no failure that would excuse a buffer
        // without its zero.
        for (const HostBuffer* buffer : {&label, &parent, &moduleName, &description, &name}) {
            buffer->RequireTerminated();
        }
        // Indices up to 4 may lie beyond the names the camera has; a nonzero status then exempts
        // the buffer from the check.
        const unsigned index = input.ConsumeIntegralInRange<unsigned>(0, 4);
        HostBuffer component, channel;
        if (camera.ComponentName(index, component.Data()) == 0) component.RequireTerminated();
        if (camera.ChannelName(index, channel.Data()) == 0) channel.RequireTerminated();
    }

    // A property the camera has, most of the time; otherwise any text at all.
    std::string PickName() {
        const unsigned count = camera.PropertyCount();
        if (count > 0 && input.ConsumeBool()) {
            HostBuffer name;
            // The range includes count itself, one past the last property: with 3 properties the
            // draw is 0 to 3, and index 3 names none. A false answer falls through to the random
            // text.
            if (camera.PropertyNameAt(input.ConsumeIntegralInRange<unsigned>(0, count),
                                      name.Data())) {
                name.RequireTerminated();
                // The return copies the characters into a std::string before the buffer is freed.
                // That copy runs to the first zero, hence the check before it.
                return name.Data();
            }
        }
        return input.ConsumeRandomLengthString(64);
    }

    // One of the property's allowed values, a hint or any text.
    std::string PickValue(const std::string& name) {
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: {
                const unsigned count = camera.AllowedValueCount(name.c_str());
                HostBuffer value;
                // With no allowed values the && stops before drawing an index, so no input is
                // spent. That case and a refused index both end in an empty text, which is then
                // written.
                if (count > 0 && camera.AllowedValueAt(
                                     name.c_str(), input.ConsumeIntegralInRange<unsigned>(0, count),
                                     value.Data())) {
                    value.RequireTerminated();
                    return value.Data();
                }
                return std::string();
            }
            case 1:
                return input.PickValueInArray(kValueHints);
            default:
                return input.ConsumeRandomLengthString(128);
        }
    }

    void QueryAll(const std::string& name) {
        const char* n = name.c_str();
        bool flag = false;
        double limit = 0;
        int number = 0;
        camera.PropertyExists(n);
        camera.QueryReadOnly(n, flag);
        camera.QueryPreInit(n, flag);
        camera.QueryHasLimits(n, flag);
        camera.QueryLowerLimit(n, limit);
        camera.QueryUpperLimit(n, limit);
        // This status is kept so that a later ErrorText step can ask for the text of the code this
        // name produced.
        lastStatus = camera.QueryPropertyType(n, number);
        const unsigned count = camera.AllowedValueCount(n);
        // The loop asks for one index past the end, but makes eight requests at most: 3 values
        // give indices 0 to 3, while 20 values give 0 to 7.
        for (unsigned i = 0; i <= count && i < 8; ++i) {
            HostBuffer value;
            if (camera.AllowedValueAt(n, i, value.Data())) value.RequireTerminated();
        }
    }

    // Goes through the whole sequence protocol even when the camera says the property cannot be
    // sequenced. Refusals along the way are ignored so that the later calls are still made out of
    // turn.
    void SequenceCalls(const std::string& name) {
        const char* n = name.c_str();
        bool sequenceable = false;
        int capacity = 0;
        camera.QuerySequenceable(n, sequenceable);
        camera.QuerySequenceCapacity(n, capacity);
        camera.BeginPropertySequence(n);
        camera.AppendPropertySequenceValue(n, input.ConsumeRandomLengthString(32).c_str());
        camera.LoadPropertySequence(n);
        camera.EmptyPropertySequence(n);
        lastStatus = camera.EndPropertySequence(n);
    }

    // Offsets and sizes up to 80 straddle the edges of the 64 by 48 sensor: x 60 with width 10
    // ends at 70.
    void RegionCalls() {
        const unsigned x = input.ConsumeIntegralInRange<unsigned>(0, 80);
        const unsigned y = input.ConsumeIntegralInRange<unsigned>(0, 80);
        // A width from the full range makes x + width wrap in 32 bits: 10 + 4294967290 gives 4,
        // which looks like a small region.
        const unsigned width = input.ConsumeBool() ? input.ConsumeIntegral<unsigned>()
                                                   : input.ConsumeIntegralInRange<unsigned>(0, 80);
        const unsigned height = input.ConsumeIntegralInRange<unsigned>(0, 80);
        lastStatus =
            input.ConsumeBool() ? camera.SetRegion(x, y, width, height) : camera.ResetRegion();
        unsigned rx = 0, ry = 0, rw = 0, rh = 0;
        camera.GetRegion(rx, ry, rw, rh);
    }

    // A frame, then every byte the camera says the image holds.
    void SnapAndRead() {
        // The status does not end the step, so even after a failed snap the pixel pointer and the
        // size must agree. A size of zero skips the read loop.
        lastStatus = camera.Snap();
        const unsigned char* pixels = camera.GetImagePixels();
        const long long size = camera.ImageBufferSize();
        // The cast comes first so that the whole product is computed in 64 bits; 64 x 48 pixels of
        // 4 bytes give 12288.
        const long long expected = static_cast<long long>(camera.ImageWidth()) *
                                   camera.ImageHeight() * camera.ImageBytesPerPixel();
        if (size != expected) std::abort();
        unsigned sum = 0;
        for (long long i = 0; i < size; ++i) sum += pixels[i];
        // The volatile store keeps the optimizer from dropping the sum, and with it the reads that
        // let the sanitizer check the buffer's extent.
        volatile unsigned sink = sum;
        (void)sink;
        camera.ComponentCount();
        camera.ImageBitDepth();
    }

    FuzzedDataProvider& input;
    dev::Camera& camera;
    // Carries a status from one step to a later ErrorText. TextCalls and ErrorText leave it
    // unchanged.
    int lastStatus = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The model is drawn from the input too, so a saved input replays on the same model; an empty
    // one gets \"mono\". A failed setup aborts so that it shows up as a crash instead of passing
    // untested.
    if (!PrepareSimulator(input.PickValueInArray(kModels))) std::abort();

    // Declared ahead of the device and alive until the return, because the camera is given its
    // address and may call it up to its deletion.
    FuzzHost host;
    dev::Device* device = CreateDevice("BRCam");
    if (device == nullptr) std::abort();
    // The catalogue gives the device type 2: the host then uses it as a camera.
    auto* camera = static_cast<dev::Camera*>(device);
    camera->AttachHost(&host);
    camera->AssignLabel("Camera-1");
    if (camera->Initialize() != 0) std::abort();

    PropertySession(input, *camera).Run();

    // Shutdown needs the live object, so it comes before the deletion, which goes back through the
    // module that created the device.
    camera->Shutdown();
    DeleteDevice(device);
    // The simulator's journal would otherwise keep this input's calls, which the fuzzer's leak
    // check takes for memory lost by the input.
    brcamsim::ClearJournal();
    // Zero lets libFuzzer keep the input in its corpus; failures are signalled by abort or the
    // sanitizer, not by this value.
    return 0;
}
