// A host as Visual C++ builds one, against dal_BrenloCamera.dll under wine. Built by clang for
// x86_64-pc-windows-msvc with the compiler's defaults (type information and C++ exceptions on)
// and linked by lld-link with msvcrt.dll as its only C runtime and no C++ library, it meets
// the module only at its nine exports, host/Device.h and host/HostCallback.h, in the MSVC x64
// C++ ABI: it casts the device it gets with dynamic_cast and typeid, calls every operation of
// dev::Device and dev::Camera through the device's table and checks each result, hands the
// module its own HostCallback (whose CurrentTime returns a DeviceTime through the hidden
// pointer of that ABI) and checks every callback it gets, throws from PushImage and reads the
// label of the calling device from its Log while the device is being deleted.
//
// The model is the simulator's BRCAMD_MODEL: mono or color-roi. The last line reads
// "msvc-host: N passed, N failed"; the exit status is 0 when nothing failed.
#include <cstddef>
#include <cstdint>

#include "host/Device.h"
#include "host/HostCallback.h"
#include "module/ModuleExports.h"

// ---- The few functions of KERNEL32.dll this host uses (there are no SDK headers here).

extern "C" {
// Handles are passed as void*. On this target unsigned long has 32 bits, as the DWORD of the
// Windows interface does.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* file);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned status);
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, std::size_t stackSize,
                                                   unsigned long(__stdcall* start)(void*),
                                                   void* argument, unsigned long flags,
                                                   unsigned long* threadId);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle,
                                                                  unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(long long* frequency);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);

// The compiler fills zeroed objects with memset, which a C runtime would give.
void* memset(void* to, int byte, std::size_t size) {
    void* at = to;
    asm volatile("rep stosb" : "+D"(at), "+c"(size) : "a"(byte) : "memory");
    return to;
}

// An exception that leaves a function that must not throw ends the program, as the C runtime's
// would.
void __std_terminate() { ExitProcess(3); }
}

// The C runtime's type_info as Visual C++ lays it out and names it (at global scope, std::type_info
// naming it), for typeid; there are no C++ library headers here. raw_name, of msvcrt.dll, gives
// the decorated name the runtime compares.
class type_info {
public:
    type_info(const type_info&) = delete;
    type_info& operator=(const type_info&) = delete;
    virtual ~type_info();
    const char* raw_name() const;

private:
    void* undecoratedName;
    char decoratedName[1];
};

namespace std {
using ::type_info;
}  // namespace std

namespace {

// The function takes an unsigned number, so -11 is converted, wrapping to 4294967285.
constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kWaitObject0 = 0;
// The device operations that copy text out take no length, so every buffer handed to them has this
// size.
constexpr unsigned kTextSize = 1024;

// ---- Text without a C library.

bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a, so the texts are equal only if
    // both have ended there. "ab" and "abc" stop at the terminator against 'c' and differ.
    return *a == *b;
}

bool StartsWith(const char* text, const char* prefix) {
    while (*prefix != '\0' && *text == *prefix) ++text, ++prefix;
    return *prefix == '\0';
}

// Where `part` starts in `text`, or null.
const char* Find(const char* text, const char* part) {
    // The test runs only at characters before the terminator, so nothing, not even an empty part,
    // is found in an empty text.
    for (; *text != '\0'; ++text) {
        if (StartsWith(text, part)) return text;
    }
    return nullptr;
}

// Called before a text is fetched, so that an answer left from an earlier call cannot pass for the
// new one. The volatile stores are kept by the compiler even where it sees no later use of them.
void Clear(char* text, unsigned size) {
    for (unsigned i = 0; i < size; ++i) static_cast<volatile char*>(text)[i] = 0;
}

// A line being put together, written to standard output whole.
class Line {
public:
    // Two bytes are held back, so a line that is too long is cut at 510 characters and the
    // destructor still has room for the newline.
    Line& operator<<(const char* text) {
        while (*text != '\0' && length < sizeof(buffer) - 2) buffer[length++] = *text++;
        return *this;
    }
    Line& operator<<(long long value) {
        char digits[24];
        unsigned n = 0;
        const bool negative = value < 0;
        // Negated as an unsigned number, because the most negative value has no positive
        // counterpart in long long.
        unsigned long long magnitude =
            negative ? 0ull - static_cast<unsigned long long>(value) : value;
        // The digits come out lowest first, and the loop runs at least once so that 0 prints a
        // digit. For -42 the array holds "24-", which is then copied backwards.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[n++] = '-';
        while (n > 0 && length < sizeof(buffer) - 2) buffer[length++] = digits[--n];
        return *this;
    }
    Line& operator<<(int value) { return *this << static_cast<long long>(value); }
    Line& operator<<(unsigned value) { return *this << static_cast<long long>(value); }
    // A Line is used as a temporary, which dies at the end of its statement; that is when the text
    // goes out, in a single write.
    ~Line() {
        buffer[length++] = '\n';
        unsigned long written = 0;
        WriteFile(GetStdHandle(kStandardOutput), buffer, length, &written, nullptr);
    }

private:
    char buffer[512];
    unsigned length = 0;
};

// ---- Checks.

int passed = 0;
// This and the count above are plain integers because only the main thread makes checks.
// Callbacks, which may run on the camera's thread, count in TestHost's own fields.
int failed = 0;

// The result is handed back so that a caller can skip the steps that depend on it, such as using a
// null device.
bool Check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        Line() << "FAILED: " << what;
    }
    return ok;
}

// A mismatch is counted here and not through Check, so that one line can show both texts.
bool CheckText(const char* actual, const char* expected, const char* what) {
    if (Same(actual, expected)) return Check(true, what);
    ++failed;
    Line() << "FAILED: " << what << ": \"" << actual << "\", expected \"" << expected << "\"";
    return false;
}

bool CheckNumber(long long actual, long long expected, const char* what) {
    if (actual == expected) return Check(true, what);
    ++failed;
    Line() << "FAILED: " << what << ": " << actual << ", expected " << expected;
    return false;
}

// Within a thousandth: the values checked are given to four decimals.
bool CheckReal(double actual, double expected, const char* what) {
    // Tested from both sides, as there is no library for an absolute value. A NaN fails both
    // comparisons and so counts as a failure. Line prints no fractions, so the message gives
    // thousandths: 2.5 appears as 2500/1000.
    const double difference = actual - expected;
    if (difference < 1e-3 && difference > -1e-3) return Check(true, what);
    ++failed;
    Line() << "FAILED: " << what << ": " << static_cast<long long>(actual * 1000)
           << "/1000, expected " << static_cast<long long>(expected * 1000) << "/1000";
    return false;
}

// ---- Atomic counters shared with the camera's sequence thread.

int Load(const int& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
void Store(int& value, int to) { __atomic_store_n(&value, to, __ATOMIC_SEQ_CST); }
// Returns the new value, so the first push gets 1 and no two callbacks get the same count.
int Increment(int& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }

// Waits up to ten seconds for `value` to reach at least `target`.
bool WaitFor(const int& value, int target) {
    for (int waited = 0; waited < 10000; ++waited) {
        // Compares with "at least" because a counter can pass the target between two looks. The
        // load after the loop catches a change during the last sleep.
        if (Load(value) >= target) return true;
        Sleep(1);
    }
    return Load(value) >= target;
}

// ---- The host's clock: microseconds of the performance counter, 1000 s ahead, so that a time
// the camera did not get through CurrentTime's return path shows.

constexpr long long kClockOffsetUs = 1000ll * 1000 * 1000;

long long ClockUs() {
    long long count = 0, frequency = 1;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Whole seconds are converted apart from the rest, because multiplying the full count by a
    // million could overflow. With a frequency of 10,000,000 and a count of 25,000,000 this adds
    // 2,000,000 and 500,000 microseconds to the offset.
    return kClockOffsetUs + count / frequency * 1000000 + count % frequency * 1000000 / frequency;
}

// Reads the whole part of a decimal number and ends at a point or a line end: "1500.00" gives
// 1500. An empty text or any other character, a minus sign included, clears ok, and the value then
// means nothing.
long long ParseInteger(const char* text, bool& ok) {
    long long value = 0;
    ok = *text != '\0';
    for (; *text != '\0' && *text != '\n'; ++text) {
        if (*text == '.') break;
        if (*text < '0' || *text > '9') ok = false;
        value = value * 10 + (*text - '0');
    }
    return value;
}

// The value of a tag in serialized tag text (per tag: kind, name, owner label, read-only mark
// and value, a line each), copied into `value`; false when the tag is missing.
bool TagValue(const char* tags, const char* name, char* value, unsigned size) {
    char key[64];
    unsigned n = 0;
    // The newlines on both sides make the name match only as a whole line. Even the first tag has
    // one before its name, since its kind stands on a line before it.
    key[n++] = '\n';
    for (const char* c = name; *c != '\0' && n < sizeof(key) - 2; ++c) key[n++] = *c;
    key[n++] = '\n';
    key[n] = '\0';
    const char* at = Find(tags, key);
    if (at == nullptr) return false;
    // Now at the owner label. In "\nCamera\n_\n1\nCam1\n" the two skips pass "_" and "1" and leave
    // the position at "Cam1".
    at += n;
    for (int skip = 0; skip < 2; ++skip) {  // owner label and read-only mark
        while (*at != '\0' && *at != '\n') ++at;
        // The text ended before the value's line, so the tag is incomplete and counts as missing.
        if (*at == '\0') return false;
        ++at;
    }
    unsigned length = 0;
    while (at[length] != '\0' && at[length] != '\n' && length < size - 1) {
        value[length] = at[length];
        ++length;
    }
    value[length] = '\0';
    return true;
}

// ---- The host's callback object.

// What the host's PushImage throws when told to.
struct HostFailure {
    int push;
};

class TestHost final : public HostCallback {
public:
    // Hosts live on the stack; nothing deletes one.
    static void operator delete(void*) {}

    dev::Camera* device = nullptr;  // the only caller the module may name
    // Must be set before a run starts, because the sequence thread compares every frame with them.
    unsigned expectedWidth = 0, expectedHeight = 0, expectedBytes = 0;
    const char* label = "";

    int logs = 0, exposureNotices = 0, finished = 0, prepares = 0, pushes = 0, clears = 0;
    int wrongCallers = 0, badFrames = 0, badTags = 0, badTimes = 0, badNumbers = 0;
    int pushesAfterEnd = 0;
    int lastExposureMs1000 = 0;
    int stopAtPush = 0;       // the push on which the callback stops the run (0: never)
    int queueFullAtPush = 0;  // the push the callback answers with 22, queue full (0: never)
    int stopStatus = -1;
    int throwAtPush = 0;  // the push from which the callback throws (0: never)
    int sequenceExitLogs = 0, exceptionLogs = 0;
    // Whether Log reads the label of the calling device, and what it read.
    int labelFromLog = 0;
    int labelsRead = 0, wrongLabels = 0;
    long long startUs = 0;  // the host's clock just before the run was started
    long long lastNumber = -1;
    bool lastRefused = false;

    // Call it just before each start. Only the push count begins again, because stopAtPush and
    // queueFullAtPush count within one run; the other counters go on, so a test that needs a
    // difference must note their old value first.
    void StartRun() {
        Store(pushes, 0);
        startUs = ClockUs();
        lastNumber = -1;
        lastRefused = false;
    }

    void Log(dev::Device* caller, const char* text, bool) override {
        Checked(caller);
        if (Find(text, "Sequence thread exiting")) Increment(sequenceExitLogs);
        if (Same(text, "Exception in the thread function.")) Increment(exceptionLogs);
        if (Load(labelFromLog) != 0) {
            char copied[kTextSize];
            Clear(copied, sizeof(copied));
            static_cast<dev::Camera*>(caller)->CopyLabel(copied);
            Increment(Same(copied, label) ? labelsRead : wrongLabels);
        }
        Increment(logs);
    }
    int NotifyExposureChanged(dev::Device* caller, double exposureMs) override {
        Checked(caller);
        Store(lastExposureMs1000, static_cast<int>(exposureMs * 1000 + 0.5));
        Increment(exposureNotices);
        return 0;
    }
    DeviceTime CurrentTime() override {
        const long long us = ClockUs();
        DeviceTime now;
        now.sec = static_cast<int32_t>(us / 1000000);
        now.usec = static_cast<int32_t>(us % 1000000);
        return now;
    }
    void NotifyAcquisitionFinished(dev::Device* caller, int) override {
        Checked(caller);
        Increment(finished);
    }
    int PrepareForAcquisition(dev::Device* caller) override {
        Checked(caller);
        Increment(prepares);
        return 0;
    }
    int PushImage(dev::Device* caller, const unsigned char* pixels, unsigned width, unsigned height,
                  unsigned bytesPerPixel, const char* tags, bool) override {
        Checked(caller);
        const long long nowUs = ClockUs();
        const int count = Increment(pushes);
        if (pixels == nullptr || width != expectedWidth || height != expectedHeight ||
            bytesPerPixel != expectedBytes) {
            Increment(badFrames);
        } else {
            // Every byte of the frame is readable.
            unsigned sum = 0;
            for (unsigned i = 0; i < width * height * bytesPerPixel; i += 4093) sum += pixels[i];
            static_cast<void>(sum);
        }
        CheckTags(tags, nowUs);
        if (throwAtPush != 0 && count >= throwAtPush) throw HostFailure{count};
        if (count == stopAtPush) stopStatus = device->StopSequence();
        lastRefused = count == queueFullAtPush;
        return lastRefused ? 22 : 0;
    }
    void ClearImageQueue(dev::Device* caller) override {
        Checked(caller);
        Increment(clears);
    }

private:
    void Checked(dev::Device* caller) {
        if (caller != device) Increment(wrongCallers);
    }

    // The four tags of a live frame: the label, the start and elapsed times on this host's
    // clock in milliseconds, and consecutive image numbers (a refused frame comes again).
    void CheckTags(const char* tags, long long nowUs) {
        char value[kTextSize];
        bool ok = false;
        if (tags == nullptr || !TagValue(tags, "Camera", value, sizeof(value)) ||
            !Same(value, label)) {
            Increment(badTags);
            return;
        }
        if (!TagValue(tags, "StartTime-ms", value, sizeof(value))) return Fail(badTags);
        const long long startMs = ParseInteger(value, ok);
        // One millisecond is allowed on each side because fractions are dropped in parsing and in
        // the divisions. A start time from another clock would miss the 1000 s offset and fall
        // outside.
        if (!ok || startMs < startUs / 1000 - 1 || startMs > nowUs / 1000 + 1) Increment(badTimes);
        if (!TagValue(tags, "ElapsedTime-ms", value, sizeof(value))) return Fail(badTags);
        const long long elapsedMs = ParseInteger(value, ok);
        // The elapsed time cannot exceed what has passed on this clock since StartRun, again with
        // one millisecond for the dropped fractions.
        if (!ok || elapsedMs < 0 || elapsedMs > (nowUs - startUs) / 1000 + 1) Increment(badTimes);
        if (!TagValue(tags, "ImageNumber", value, sizeof(value))) return Fail(badTags);
        const long long number = ParseInteger(value, ok);
        if (!ok) return Fail(badNumbers);
        // The first frame of a run has nothing to compare with and is accepted with any number. If
        // frame 1 is refused, the expected sequence is 0, 1, 1, 2.
        if (lastNumber >= 0 && number != (lastRefused ? lastNumber : lastNumber + 1)) {
            Increment(badNumbers);
        }
        lastNumber = number;
    }
    static void Fail(int& counter) { Increment(counter); }
};

// ---- The model under test.

struct Model {
    // Must equal the text in BRCAMD_MODEL exactly; the other fields are what the camera is
    // expected to report for that model.
    const char* name;
    const char* pixelType;
    const char* productName;
    unsigned propertyCount;
    unsigned width, height, bytesPerPixel, componentCount;
    double gainLow;
};

constexpr Model kModels[] = {
    {"mono", "8bit_MONO", "BRC-M1310 Monochrome", 17, 1280, 1024, 1, 1, 128},
    {"color-roi", "32bit_BGR", "BRC-C1920R Color ROI", 22, 1920, 1200, 4, 4, 160},
};

// ---- The module's exports.

// Their types are the module's own declarations (module/ModuleExports.h).
struct Exports {
    // decltype does not evaluate its operand, so the types follow the header without the program
    // having to link to the module.
    decltype(&::InitializeModuleData) initializeModuleData;
    decltype(&::CreateDevice) createDevice;
    decltype(&::DeleteDevice) deleteDevice;
    decltype(&::GetNumberOfDevices) getNumberOfDevices;
    decltype(&::GetDeviceName) getDeviceName;
    decltype(&::GetDeviceType) getDeviceType;
    decltype(&::GetDeviceDescription) getDeviceDescription;
    decltype(&::GetModuleVersion) getModuleVersion;
    decltype(&::GetDeviceInterfaceVersion) getDeviceInterfaceVersion;
};

template <typename Function>
bool Resolve(void* module, const char* name, Function& function) {
    // The one name serves for the lookup and for the report, so a missing export shows up under
    // its own name.
    function = reinterpret_cast<Function>(GetProcAddress(module, name));
    return Check(function != nullptr, name);
}

bool LoadModule(Exports& exports) {
    void* module = LoadLibraryA("dal_BrenloCamera.dll");
    if (!Check(module != nullptr, "dal_BrenloCamera.dll loads")) return false;
    bool ok = Resolve(module, "InitializeModuleData", exports.initializeModuleData);
    // Resolve stands to the left of "&& ok" so that it runs even after a failure, and one run
    // names every missing export.
    ok = Resolve(module, "CreateDevice", exports.createDevice) && ok;
    ok = Resolve(module, "DeleteDevice", exports.deleteDevice) && ok;
    ok = Resolve(module, "GetNumberOfDevices", exports.getNumberOfDevices) && ok;
    ok = Resolve(module, "GetDeviceName", exports.getDeviceName) && ok;
    ok = Resolve(module, "GetDeviceType", exports.getDeviceType) && ok;
    ok = Resolve(module, "GetDeviceDescription", exports.getDeviceDescription) && ok;
    ok = Resolve(module, "GetModuleVersion", exports.getModuleVersion) && ok;
    ok = Resolve(module, "GetDeviceInterfaceVersion", exports.getDeviceInterfaceVersion) && ok;
    return ok;
}

void CheckCatalogue(const Exports& exports) {
    char text[kTextSize];
    CheckNumber(exports.getModuleVersion(), kModuleVersion, "GetModuleVersion");
    CheckNumber(exports.getDeviceInterfaceVersion(), kDeviceInterfaceVersion,
                "GetDeviceInterfaceVersion");
    // The order matters: the count has to be 0 until the module data is set up and 1 afterwards,
    // so this check cannot move below the next line.
    CheckNumber(exports.getNumberOfDevices(), 0, "GetNumberOfDevices before InitializeModuleData");
    exports.initializeModuleData();
    CheckNumber(exports.getNumberOfDevices(), 1, "GetNumberOfDevices");
    Clear(text, sizeof(text));
    if (Check(exports.getDeviceName(0, text, kTextSize), "GetDeviceName(0)")) {
        CheckText(text, "BRCam", "GetDeviceName(0) text");
    }
    Check(!exports.getDeviceName(1, text, kTextSize), "GetDeviceName(1) refused");
    int type = 0;
    Check(exports.getDeviceType("BRCam", &type) && type == 2, "GetDeviceType(BRCam) is 2");
    Clear(text, sizeof(text));
    if (Check(exports.getDeviceDescription("BRCam", text, kTextSize), "GetDeviceDescription")) {
        CheckText(text, "Brenlo Camera", "GetDeviceDescription text");
    }
    // Device names are matched with regard to case, so the lower-case spelling has to be refused.
    Check(exports.createDevice("brcam") == nullptr, "CreateDevice(brcam) gives no device");
}

// ---- The operations of dev::Device, through the table.

void CheckDeviceBeforeInitialize(dev::Camera& camera, TestHost& host) {
    char text[kTextSize];
    CheckNumber(camera.DeviceTypeCode(), 2, "DeviceTypeCode");
    Clear(text, sizeof(text));
    camera.CopyName(text);
    CheckText(text, "BRCam", "CopyName");
    // Done before Initialize and before any operation that is expected to call the host back.
    camera.AttachHost(&host);

    // The label is needed beyond this check: CheckTags expects it as the Camera tag of every live
    // frame.
    camera.AssignLabel(host.label);
    Clear(text, sizeof(text));
    camera.CopyLabel(text);
    CheckText(text, host.label, "AssignLabel, CopyLabel");
    camera.AssignModuleName("dal_BrenloCamera");
    Clear(text, sizeof(text));
    camera.CopyModuleName(text);
    CheckText(text, "dal_BrenloCamera", "AssignModuleName, CopyModuleName");
    camera.AssignDescription("the camera on the left port");
    Clear(text, sizeof(text));
    camera.CopyDescription(text);
    CheckText(text, "the camera on the left port", "AssignDescription, CopyDescription");
    camera.AssignParentId("hub-7");
    Clear(text, sizeof(text));
    camera.CopyParentId(text);
    CheckText(text, "hub-7", "AssignParentId, CopyParentId");
    // Static, so the address the camera keeps stays valid after this function returns.
    static int moduleHandle;
    camera.AssignModuleHandle(&moduleHandle);
    Check(camera.ModuleHandle() == &moduleHandle, "AssignModuleHandle, ModuleHandle");
    camera.AssignDelayMs(2.5);
    CheckReal(camera.DelayMs(), 2.5, "AssignDelayMs, DelayMs");
    Check(!camera.DelayInUse(), "DelayInUse is false");
    Check(!camera.IsBusy(), "IsBusy is false");
    const int hooks[] = {camera.ReservedHook1(), camera.ReservedHook2(), camera.ReservedHook3(),
                         camera.ReservedHook4(), camera.ReservedHook5(), camera.ReservedHook6()};
    for (int status : hooks) CheckNumber(status, 0, "ReservedHook1 to 6");
    CheckNumber(camera.ProbeStatus(), -2, "ProbeStatus is unknown");
}

void CheckProperties(dev::Camera& camera, const Model& model) {
    char text[kTextSize];
    CheckNumber(camera.PropertyCount(), model.propertyCount, "PropertyCount");
    Clear(text, sizeof(text));
    Check(camera.PropertyNameAt(0, text), "PropertyNameAt(0)");
    CheckText(text, "ALC_Mode", "PropertyNameAt(0) in byte order");
    Check(!camera.PropertyNameAt(model.propertyCount, text), "PropertyNameAt past the end");
    unsigned readable = 0;
    // Walks the whole index range and reads each property by the name it was given, so a name that
    // is listed but cannot be read lowers the count.
    for (unsigned i = 0; i < model.propertyCount; ++i) {
        char name[kTextSize], value[kTextSize];
        if (camera.PropertyNameAt(i, name) && camera.ReadPropertyText(name, value) == 0) {
            ++readable;
        }
    }
    CheckNumber(readable, model.propertyCount, "every property reads");
    Check(camera.PropertyExists("Binning"), "PropertyExists(Binning)");
    Check(!camera.PropertyExists("Binnig"), "PropertyExists(Binnig) is false");

    Clear(text, sizeof(text));
    CheckNumber(camera.ReadPropertyText("PixelType", text), 0, "ReadPropertyText(PixelType)");
    CheckText(text, model.pixelType, "PixelType");
    Clear(text, sizeof(text));
    camera.ReadPropertyText("ProductName", text);
    CheckText(text, model.productName, "ProductName");
    CheckNumber(camera.WritePropertyText("Exposure (msec)", "5"), 0, "WritePropertyText");
    Clear(text, sizeof(text));
    camera.ReadPropertyText("Exposure (msec)", text);
    CheckText(text, "5.0000", "a written value reads back with four decimals");

    // A refused value and its text, which names the property.
    const int refused = camera.WritePropertyText("Binning", "3");
    CheckNumber(refused, 3, "WritePropertyText(Binning, 3) is refused as an invalid value");
    Clear(text, sizeof(text));
    // Asked directly after the refusal. Only the code is passed, yet the text names the property,
    // so the camera has to remember which one was refused.
    Check(camera.ErrorTextFor(refused, text), "ErrorTextFor(3) is registered");
    CheckText(text, "Invalid property value: Binning", "ErrorTextFor(3)");
    Clear(text, sizeof(text));
    Check(camera.ErrorTextFor(10401, text), "ErrorTextFor(10401)");
    CheckText(text, "Failed to open.", "ErrorTextFor(10401) text");
    Clear(text, sizeof(text));
    Check(!camera.ErrorTextFor(77777, text), "ErrorTextFor of an unknown code is false");
    CheckText(text, "Error code 77777 (12fd1 hex)", "ErrorTextFor(77777) text");

    // Flags, types and limits come back through references.
    bool flag = false;
    // Before each of these queries the flag holds the opposite of the expected answer, so a result
    // that never came through the reference would fail the check.
    CheckNumber(camera.QueryReadOnly("Name", flag), 0, "QueryReadOnly(Name)");
    Check(flag, "Name is read-only");
    flag = true;
    camera.QueryReadOnly("Binning", flag);
    Check(!flag, "Binning is writable");
    flag = true;
    CheckNumber(camera.QueryPreInit("Binning", flag), 0, "QueryPreInit");
    Check(!flag, "Binning is no pre-init property");
    flag = false;
    CheckNumber(camera.QueryHasLimits("ShutterGain", flag), 0, "QueryHasLimits");
    Check(flag, "ShutterGain has limits");
    flag = true;
    camera.QueryHasLimits("Binning", flag);
    Check(!flag, "Binning has no limits");
    double limit = 0;
    CheckNumber(camera.QueryLowerLimit("ShutterGain", limit), 0, "QueryLowerLimit");
    CheckReal(limit, model.gainLow, "ShutterGain lower limit");
    CheckNumber(camera.QueryUpperLimit("ShutterGain", limit), 0, "QueryUpperLimit");
    CheckReal(limit, 640, "ShutterGain upper limit");
    camera.QueryLowerLimit("Exposure (msec)", limit);
    CheckReal(limit, 0.032, "Exposure lower limit");
    int type = 0;
    CheckNumber(camera.QueryPropertyType("Exposure (msec)", type), 0, "QueryPropertyType");
    CheckNumber(type, 2, "Exposure is a float property");
    camera.QueryPropertyType("Binning", type);
    CheckNumber(type, 3, "Binning is an integer property");
    camera.QueryPropertyType("PixelType", type);
    CheckNumber(type, 1, "PixelType is a string property");
    CheckNumber(camera.QueryPropertyType("Nope", type), 2, "QueryPropertyType(Nope)");

    CheckNumber(camera.AllowedValueCount("Binning"), 2, "AllowedValueCount(Binning)");
    Clear(text, sizeof(text));
    // Indexes start at 0, so with two allowed values 1 is the last one and 2 is already past the
    // end.
    Check(camera.AllowedValueAt("Binning", 1, text), "AllowedValueAt(Binning, 1)");
    CheckText(text, "2", "the second allowed binning");
    Check(!camera.AllowedValueAt("Binning", 2, text), "AllowedValueAt past the end");

    // No property is sequenceable: every sequence operation says so.
    flag = true;
    CheckNumber(camera.QuerySequenceable("Exposure (msec)", flag), 0, "QuerySequenceable");
    Check(!flag, "Exposure is not sequenceable");
    int capacity = 0;
    CheckNumber(camera.QuerySequenceCapacity("Exposure (msec)", capacity), 38,
                "QuerySequenceCapacity");
    CheckNumber(camera.BeginPropertySequence("Exposure (msec)"), 38, "BeginPropertySequence");
    CheckNumber(camera.EndPropertySequence("Exposure (msec)"), 38, "EndPropertySequence");
    CheckNumber(camera.EmptyPropertySequence("Exposure (msec)"), 38, "EmptyPropertySequence");
    CheckNumber(camera.AppendPropertySequenceValue("Exposure (msec)", "4"), 38,
                "AppendPropertySequenceValue");
    CheckNumber(camera.LoadPropertySequence("Exposure (msec)"), 38, "LoadPropertySequence");
}

// ---- The operations of dev::Camera, through the table.

void CheckSnap(dev::Camera& camera, const Model& model) {
    char text[kTextSize];
    // The snap comes first because the checks below read the picture it left and that picture's
    // geometry.
    CheckNumber(camera.Snap(), 0, "Snap");
    const unsigned char* pixels = camera.GetImagePixels();
    Check(pixels != nullptr, "GetImagePixels");
    CheckNumber(camera.ImageWidth(), model.width, "ImageWidth");
    CheckNumber(camera.ImageHeight(), model.height, "ImageHeight");
    CheckNumber(camera.ImageBytesPerPixel(), model.bytesPerPixel, "ImageBytesPerPixel");
    CheckNumber(camera.ImageBitDepth(), 8, "ImageBitDepth");
    CheckNumber(camera.ImageBufferSize(), model.width * model.height * model.bytesPerPixel,
                "ImageBufferSize");
    CheckNumber(camera.ComponentCount(), model.componentCount, "ComponentCount");
    if (pixels != nullptr) {
        // A simulated frame is no flat field.
        const unsigned size = model.width * model.height * model.bytesPerPixel;
        bool varies = false;
        // Stops at the first byte that differs from the first one, so the whole frame is read only
        // when it is flat.
        for (unsigned i = 1; i < size && !varies; ++i) varies = pixels[i] != pixels[0];
        Check(varies, "the snapped pixels vary");
    }
    CheckNumber(camera.ChannelCount(), 1, "ChannelCount");
    Check(camera.ChannelPixels(0) == pixels, "ChannelPixels(0) is the image");
    Check(camera.RgbPixels() == nullptr, "RgbPixels is null");
    Clear(text, sizeof(text));
    CheckNumber(camera.ComponentName(0, text), 0, "ComponentName(0)");
    CheckText(text, "Grayscale", "ComponentName(0) text");
    // Expected for both models, even for color-roi, whose component count is 4: only component 0
    // has a name.
    CheckNumber(camera.ComponentName(1, text), 23, "ComponentName(1) is not defined");
    // Set to a character so that the empty answer has to be written; a cleared buffer would pass
    // even if the call did nothing.
    text[0] = 'x';
    CheckNumber(camera.ChannelName(0, text), 0, "ChannelName(0)");
    CheckText(text, "", "ChannelName(0) text");
    CheckReal(camera.PixelSize(), 1.0, "PixelSize at binning 1");
}

void CheckBinningExposureRegion(dev::Camera& camera, const Model& model, TestHost& host) {
    CheckNumber(camera.GetBinningFactor(), 1, "GetBinningFactor");
    CheckNumber(camera.SetBinningFactor(2), 0, "SetBinningFactor(2)");
    CheckNumber(camera.GetBinningFactor(), 2, "binning 2 taken");
    CheckReal(camera.PixelSize(), 2.0, "PixelSize at binning 2");
    // The width and height are checked after a new snap with the new binning: 640 by 512 for mono
    // and 960 by 600 for color-roi.
    camera.Snap();
    CheckNumber(camera.ImageWidth(), model.width / 2, "binned width");
    CheckNumber(camera.ImageHeight(), model.height / 2, "binned height");
    Check(camera.SetBinningFactor(3) != 0, "SetBinningFactor(3) refused");
    CheckNumber(camera.GetBinningFactor(), 2, "a refused factor is not taken");
    // Back to full resolution, which the region check at the end and the live runs expect.
    CheckNumber(camera.SetBinningFactor(1), 0, "SetBinningFactor(1)");

    // Noted first, because earlier property writes may have sent notices too. The count is read
    // without waiting afterwards, so the notice has to arrive before SetExposureMs returns.
    const int notices = Load(host.exposureNotices);
    CheckNumber(camera.SetExposureMs(7.25), 0, "SetExposureMs");
    CheckReal(camera.GetExposureMs(), 7.25, "GetExposureMs");
    CheckNumber(Load(host.exposureNotices), notices + 1, "the host hears of the new exposure");
    CheckNumber(Load(host.lastExposureMs1000), 7250, "with the new exposure");

    bool sequenceable = true;
    CheckNumber(camera.QueryExposureSequenceable(&sequenceable), 0, "QueryExposureSequenceable");
    Check(!sequenceable, "exposure is not sequenceable");
    int maxLength = 0;
    CheckNumber(camera.ExposureSequenceOp1(maxLength), 11, "ExposureSequenceOp1");
    const int unsupported[] = {camera.ExposureSequenceOp2(), camera.ExposureSequenceOp3(),
                               camera.ExposureSequenceOp4(), camera.ExposureSequenceOp5(3.0),
                               camera.ExposureSequenceOp6()};
    for (int status : unsupported) CheckNumber(status, 11, "ExposureSequenceOp2 to 6");

    // The starting values differ from every expected one, so a reference that was not written
    // through shows.
    unsigned x = 1, y = 1, width = 0, height = 0;
    CheckNumber(camera.SetRegion(8, 16, 320, 240), 0, "SetRegion");
    CheckNumber(camera.GetRegion(x, y, width, height), 0, "GetRegion");
    Check(x == 8 && y == 16 && width == 320 && height == 240, "the region through references");
    camera.Snap();
    CheckNumber(camera.ImageWidth(), 320, "the region's width");
    CheckNumber(camera.ImageHeight(), 240, "the region's height");
    // Also needed for the live runs, which expect frames of the model's full size.
    CheckNumber(camera.ResetRegion(), 0, "ResetRegion");
    camera.GetRegion(x, y, width, height);
    Check(x == 0 && y == 0 && width == model.width && height == model.height,
          "the full sensor after ResetRegion");
}

void CheckTagStore(dev::Camera& camera) {
    char text[kTextSize];
    camera.TagStorePut("Lens", "Camera-1", "50mm f/1.4");
    Clear(text, sizeof(text));
    camera.TagStoreText(text);
    // The name and the owner label stand on neighbouring lines, so they are looked for together.
    // The value is looked for apart, because the read-only mark lies between.
    Check(Find(text, "\nLens\nCamera-1\n") != nullptr, "TagStorePut: the tag is stored");
    Check(Find(text, "\n50mm f/1.4\n") != nullptr, "TagStorePut: with its value");
    // The store's key is the owner label, a dash and the name, not the name alone.
    camera.TagStoreRemove("Camera-1-Lens");
    Clear(text, sizeof(text));
    camera.TagStoreText(text);
    Check(Find(text, "Lens") == nullptr, "TagStoreRemove: the tag is gone");
}

// ---- Live runs.

unsigned long __stdcall StopFromThread(void* argument) {
    // Has the signature CreateThread asks for. The status becomes the thread's exit code, which
    // the caller does not read.
    return static_cast<unsigned long>(static_cast<dev::Camera*>(argument)->StopSequence());
}

void CheckLive(dev::Camera& camera, TestHost& host, const Model& model) {
    host.expectedWidth = model.width;
    host.expectedHeight = model.height;
    host.expectedBytes = model.bytesPerPixel;
    CheckNumber(camera.PrepareSequence(), 0, "PrepareSequence");
    Check(!camera.IsSequenceRunning(), "IsSequenceRunning is false before a run");

    // A counted run: five frames, each with its four tags on the host's clock; the host's
    // queue is full once, so the camera clears it and pushes that frame again.
    int finished = Load(host.finished);
    const int prepares = Load(host.prepares);
    host.StartRun();
    // Set after StartRun and before the start, while no sequence thread is reading it. Overflow
    // handling is left on by the false below, so the camera may clear the queue and go on.
    host.queueFullAtPush = 2;
    CheckNumber(camera.StartSequence(5, 0.0, false), 0, "StartSequence(5)");
    Check(WaitFor(host.finished, finished + 1), "the counted run finishes");
    // The image numbers pushed are 0, 1 (refused), 1, 2, 3 and 4, which makes six.
    CheckNumber(Load(host.pushes), 6, "the counted run pushes five frames, one twice");
    CheckNumber(Load(host.clears), 1, "ClearImageQueue once, for the full queue");
    CheckNumber(Load(host.prepares), prepares + 1, "PrepareForAcquisition once per run");
    // Left in place, it would refuse the second push of the next runs too.
    host.queueFullAtPush = 0;

    // A continuous run stopped from another thread.
    finished = Load(host.finished);
    host.StartRun();
    CheckNumber(camera.StartContinuousSequence(0.0), 0, "StartContinuousSequence");
    // Waiting for three frames makes sure the run is under way before its state is read and it is
    // stopped.
    Check(WaitFor(host.pushes, 3), "the continuous run pushes frames");
    Check(camera.IsSequenceRunning(), "IsSequenceRunning during the run");
    void* thread = CreateThread(nullptr, 0, StopFromThread, &camera, 0, nullptr);
    if (Check(thread != nullptr, "a stopping thread starts")) {
        // Bounded to ten seconds, so a StopSequence that hangs becomes a failed check and does not
        // block the program here.
        Check(WaitForSingleObject(thread, 10000) == kWaitObject0, "StopSequence returns");
        CloseHandle(thread);
    }
    Check(WaitFor(host.finished, finished + 1), "the run stopped from a thread finishes");
    Check(!camera.IsSequenceRunning(), "IsSequenceRunning is false after the stop");

    // A continuous run stopped from the host's PushImage, on the camera's sequence thread.
    finished = Load(host.finished);
    host.StartRun();
    host.stopAtPush = 3;
    CheckNumber(camera.StartContinuousSequence(0.0), 0, "StartContinuousSequence again");
    Check(WaitFor(host.finished, finished + 1), "the run stopped from PushImage finishes");
    CheckNumber(host.stopStatus, 0, "StopSequence from PushImage");
    // The stop was made within the third push, so a fourth would mean that the camera went on
    // after being told to stop. The end of the run was awaited above, so the count is final.
    CheckNumber(Load(host.pushes), 3, "no frame after the stop from PushImage");
    host.stopAtPush = 0;

    // These sums cover all three runs, so they are read only after the last has finished.
    CheckNumber(Load(host.badFrames), 0, "every pushed frame has the camera's geometry");
    CheckNumber(Load(host.badTags), 0, "every pushed frame has the four tags");
    CheckNumber(Load(host.badTimes), 0, "StartTime-ms and ElapsedTime-ms on the host's clock");
    CheckNumber(Load(host.badNumbers), 0, "consecutive image numbers");
    Check(Load(host.sequenceExitLogs) >= 3, "the camera logs the end of each run");
}

// A further camera for one check, initialized, labelled `label` and with `host` attached;
// null (a failed check) when it cannot be made. `what` names it in the checks.
dev::Camera* MakeCamera(const Exports& exports, const Model& model, TestHost& host,
                        const char* label, const char* what) {
    host.label = label;
    dev::Camera* camera = static_cast<dev::Camera*>(exports.createDevice("BRCam"));
    if (!Check(camera != nullptr, what)) return nullptr;
    host.device = camera;
    host.expectedWidth = model.width;
    host.expectedHeight = model.height;
    host.expectedBytes = model.bytesPerPixel;
    camera->AttachHost(&host);
    camera->AssignLabel(host.label);
    CheckNumber(camera->Initialize(), 0, what);
    return camera;
}

// A destructor called through the table does what DeleteDevice does: it ends a run.
void CheckDeleteThroughTable(const Exports& exports, const Model& model) {
    TestHost host;
    dev::Camera* camera = MakeCamera(exports, model, host, "Camera-2", "a second camera");
    if (camera == nullptr) return;
    host.StartRun();
    CheckNumber(camera->StartContinuousSequence(0.0), 0, "a run on the second camera");
    Check(WaitFor(host.pushes, 2), "the second camera pushes frames");
    delete camera;
    CheckNumber(Load(host.finished), 1, "delete through the table ends the run");
    const int pushes = Load(host.pushes);
    Sleep(50);
    CheckNumber(Load(host.pushes), pushes, "no frame after the delete");
    CheckNumber(Load(host.wrongCallers), 0, "every callback of the second camera names it");
}

// The device's table carries the type information a Visual C++ build gives it: the runtime
// finds dev::Camera in it across the two modules, and nothing the device is not.
void CheckTypeInformation(dev::Device* device) {
    dev::Camera* camera = dynamic_cast<dev::Camera*>(device);
    Check(camera != nullptr && camera == static_cast<dev::Camera*>(device),
          "dynamic_cast<dev::Camera*> of the device gives the device");
    Check(dynamic_cast<HostCallback*>(device) == nullptr,
          "dynamic_cast to a class the device is not gives null");
    Check(StartsWith(typeid(*device).raw_name(), ".?AV"), "typeid of the device names its class");
    CheckText(typeid(dev::Camera).raw_name(), ".?AVCamera@dev@@", "typeid(dev::Camera)");
}

// A host whose PushImage throws: the run ends as after any other failure, with the camera's
// log line for it and the finished notice, and the device is deleted as usual.
void CheckHostThatThrows(const Exports& exports, const Model& model) {
    TestHost host;
    dev::Camera* camera =
        MakeCamera(exports, model, host, "Camera-3", "a camera whose host throws");
    if (camera == nullptr) return;
    host.StartRun();
    host.throwAtPush = 2;
    CheckNumber(camera->StartContinuousSequence(0.0), 0, "a run whose PushImage throws");
    Check(WaitFor(host.finished, 1), "the run ends when PushImage throws");
    CheckNumber(Load(host.pushes), 2, "no push after the one that threw");
    CheckNumber(Load(host.exceptionLogs), 1, "the camera logs the host's exception");
    CheckNumber(Load(host.sequenceExitLogs), 1, "and the end of the run");
    Check(!camera->IsSequenceRunning(), "no run after the host's exception");
    exports.deleteDevice(camera);
    CheckNumber(Load(host.wrongCallers), 0, "every callback of that camera names it");
}

// While DeleteDevice ends a run, the camera still logs with the device as the caller; the
// host reads the caller's label from its Log, and the device answers.
void CheckLabelFromLogDuringDelete(const Exports& exports, const Model& model) {
    TestHost host;
    dev::Camera* camera =
        MakeCamera(exports, model, host, "Camera-4", "a camera deleted during a run");
    if (camera == nullptr) return;
    host.StartRun();
    CheckNumber(camera->StartContinuousSequence(0.0), 0, "a run ended by DeleteDevice");
    Check(WaitFor(host.pushes, 2), "that run pushes frames");
    Store(host.labelFromLog, 1);
    exports.deleteDevice(camera);
    CheckNumber(Load(host.finished), 1, "DeleteDevice ends the run");
    Check(Load(host.labelsRead) >= 2, "the host reads the caller's label from its logs");
    CheckNumber(Load(host.wrongLabels), 0, "the caller answers with its label");
}

const Model* ModelUnderTest() {
    char name[64];
    const unsigned long length = GetEnvironmentVariableA("BRCAMD_MODEL", name, sizeof(name));
    // The length is 0 when the variable is unset or empty. When the value does not fit, it is the
    // size needed, at least 64 here, and the buffer cannot be used.
    if (length == 0 || length >= sizeof(name)) return nullptr;
    for (const Model& model : kModels) {
        if (Same(name, model.name)) return &model;
    }
    return nullptr;
}

int Run() {
    const Model* model = ModelUnderTest();
    if (model == nullptr) {
        Line() << "msvc-host: set BRCAMD_MODEL to mono or color-roi";
        return 2;
    }
    Line() << "msvc-host: model " << model->name;
    Exports exports{};
    if (!LoadModule(exports)) return 1;
    CheckCatalogue(exports);

    TestHost host;
    host.label = "Camera-1";
    dev::Device* device = exports.createDevice("BRCam");
    if (!Check(device != nullptr, "CreateDevice(BRCam)")) return 1;
    CheckTypeInformation(device);
    dev::Camera* camera = static_cast<dev::Camera*>(device);
    host.device = camera;
    CheckDeviceBeforeInitialize(*camera, host);
    CheckNumber(camera->Initialize(), 0, "Initialize");
    CheckProperties(*camera, *model);
    CheckSnap(*camera, *model);
    CheckBinningExposureRegion(*camera, *model, host);
    CheckTagStore(*camera);
    CheckLive(*camera, host, *model);
    CheckNumber(camera->Shutdown(), 0, "Shutdown");
    exports.deleteDevice(camera);
    CheckNumber(Load(host.wrongCallers), 0, "every callback names the device CreateDevice gave");
    Check(Load(host.logs) > 0, "the camera logs through the host");
    CheckDeleteThroughTable(exports, *model);
    CheckHostThatThrows(exports, *model);
    CheckLabelFromLogDuringDelete(exports, *model);
    return 0;
}

}  // namespace

// The program's entry point (lld-link /entry:HostMain): there is no C runtime to start it.
extern "C" void HostMain() {
    const int status = Run();
    Line() << "msvc-host: " << passed << " passed, " << failed << " failed";
    // A status from Run takes precedence, so 2 is kept even when no check failed. The process is
    // ended explicitly because there is no runtime to return to.
    ExitProcess(status != 0 ? status : failed != 0 ? 1 : 0);
}
