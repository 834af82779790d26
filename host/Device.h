// The host's device and camera interfaces: the operation table the host calls through.
// The order of the virtual operations is fixed; every char* output is a 1024-byte host buffer.
#pragma once

// Lets the host drive a device through virtual calls alone, without knowing its class. Camera
// extends Device, so one object answers both the property calls and the imaging calls. Results
// come back through references or text buffers, while an int return usually carries a status with
// 0 for success. A caller attaches its host object and label, calls Initialize, works with the
// device, calls Shutdown and then hands the object back to the module.
class HostCallback;

namespace dev {

// Adding, removing or moving a virtual function shifts the table slot of each one after it,
// Camera's included. A module and a host compiled from different orders would then call the wrong
// functions, so such a change goes with a new kDeviceInterfaceVersion.
class Device {
public:
    virtual ~Device() = default;
    virtual unsigned PropertyCount() = 0;
    virtual int ReadPropertyText(const char* name, char* value) = 0;
    virtual int WritePropertyText(const char* name, const char* value) = 0;
    virtual bool PropertyExists(const char* name) = 0;
    virtual bool PropertyNameAt(unsigned index, char* name) = 0;
    virtual int QueryReadOnly(const char* name, bool& readOnly) = 0;
    virtual int QueryPreInit(const char* name, bool& preInit) = 0;
    virtual int QueryHasLimits(const char* name, bool& hasLimits) = 0;
    virtual int QueryLowerLimit(const char* name, double& low) = 0;
    virtual int QueryUpperLimit(const char* name, double& high) = 0;
    virtual int QueryPropertyType(const char* name, int& type) = 0;
    virtual unsigned AllowedValueCount(const char* name) = 0;
    virtual bool AllowedValueAt(const char* name, unsigned index, char* value) = 0;
    virtual int QuerySequenceable(const char* name, bool& sequenceable) = 0;
    virtual int QuerySequenceCapacity(const char* name, int& capacity) = 0;
    virtual int BeginPropertySequence(const char* name) = 0;
    virtual int EndPropertySequence(const char* name) = 0;
    virtual int EmptyPropertySequence(const char* name) = 0;
    virtual int AppendPropertySequenceValue(const char* name, const char* value) = 0;
    virtual int LoadPropertySequence(const char* name) = 0;
    virtual bool ErrorTextFor(int code, char* text) = 0;
    virtual bool IsBusy() = 0;
    virtual double DelayMs() = 0;
    virtual void AssignDelayMs(double delayMs) = 0;
    virtual bool DelayInUse() = 0;
    virtual void* ModuleHandle() = 0;
    virtual void AssignModuleHandle(void* handle) = 0;
    virtual void AssignLabel(const char* label) = 0;
    virtual void CopyLabel(char* label) = 0;
    virtual void AssignModuleName(const char* name) = 0;
    virtual void CopyModuleName(char* name) = 0;
    virtual void AssignDescription(const char* description) = 0;
    virtual void CopyDescription(char* description) = 0;
    virtual int Initialize() = 0;
    virtual int Shutdown() = 0;
    virtual int DeviceTypeCode() = 0;
    virtual void CopyName(char* name) = 0;
    virtual void AttachHost(HostCallback* host) = 0;
    // These six hold places in the table. Dropping one would move ProbeStatus, the parent id calls
    // and all of Camera.
    virtual int ReservedHook1() = 0;
    virtual int ReservedHook2() = 0;
    virtual int ReservedHook3() = 0;
    virtual int ReservedHook4() = 0;
    virtual int ReservedHook5() = 0;
    virtual int ReservedHook6() = 0;
    virtual int ProbeStatus() = 0;
    virtual void AssignParentId(const char* id) = 0;
    virtual void CopyParentId(char* id) = 0;
};

// A Device pointer may be cast to this type only when its type code is kCameraDeviceType; on
// another device the calls would index past the end of its table.
class Camera : public Device {
public:
    virtual int Snap() = 0;
    virtual const unsigned char* ChannelPixels(unsigned channel) = 0;
    virtual const unsigned char* GetImagePixels() = 0;
    virtual const unsigned int* RgbPixels() = 0;
    virtual unsigned ComponentCount() = 0;
    virtual int ComponentName(unsigned index, char* name) = 0;
    virtual unsigned ChannelCount() = 0;
    virtual int ChannelName(unsigned channel, char* name) = 0;
    // Must equal width x height x bytes per pixel, for instance 64 x 48 x 1 = 3072, since callers
    // read that many bytes from GetImagePixels.
    virtual int ImageBufferSize() = 0;
    virtual unsigned ImageWidth() = 0;
    virtual unsigned ImageHeight() = 0;
    virtual unsigned ImageBytesPerPixel() = 0;
    virtual unsigned ImageBitDepth() = 0;
    virtual double PixelSize() = 0;
    virtual int GetBinningFactor() = 0;
    virtual int SetBinningFactor(int factor) = 0;
    virtual int SetExposureMs(double exposureMs) = 0;
    virtual double GetExposureMs() = 0;
    virtual int SetRegion(unsigned x, unsigned y, unsigned xSize, unsigned ySize) = 0;
    virtual int GetRegion(unsigned& x, unsigned& y, unsigned& xSize, unsigned& ySize) = 0;
    virtual int ResetRegion() = 0;
    virtual int StartContinuousSequence(double intervalMs) = 0;
    virtual int StartSequence(int count, double intervalMs, bool endOnOverflow) = 0;
    virtual int StopSequence() = 0;
    virtual int PrepareSequence() = 0;
    virtual bool IsSequenceRunning() = 0;
    // Writes the tag count, then the fields of each tag ended by line feeds. With no return value,
    // a caller cannot learn that a text was too long for the buffer.
    virtual void TagStoreText(char* text) = 0;
    // The fuzz model files a tag under owner, dash and name, so \"Gain\" of \"Cam1\" becomes
    // \"Cam1-Gain\", while owner \"_\" leaves plain \"Gain\". A second put under the same key
    // replaces the first.
    virtual void TagStorePut(const char* key, const char* ownerLabel, const char* value) = 0;
    // Takes the combined key, \"Cam1-Gain\" in that example, not the bare name.
    virtual void TagStoreRemove(const char* key) = 0;
    virtual int QueryExposureSequenceable(bool* sequenceable) = 0;
    virtual int ExposureSequenceOp1(int& maxLength) = 0;
    virtual int ExposureSequenceOp2() = 0;
    virtual int ExposureSequenceOp3() = 0;
    virtual int ExposureSequenceOp4() = 0;
    virtual int ExposureSequenceOp5(double exposureMs) = 0;
    virtual int ExposureSequenceOp6() = 0;
};

}  // namespace dev
