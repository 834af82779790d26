// Typed device properties: values, limits, allowed values, value sequences and action objects.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/HostProtocol.h"

namespace dev {

// PropertyType, the value type of a property, is in host/HostProtocol.h: hosts read it too.

// Why an action object is invoked.
enum ActionKind : int {
    BeforeRead = 1,         // the host is about to read the value; the action refreshes it
    AfterWrite = 2,         // a new value has just been stored; the action applies it
    SequenceableCheck = 3,  // the host asks whether the property is sequenceable
    SequenceLoaded = 4,     // the host has finished loading a value sequence
    SequenceStart = 5,      // the host starts the value sequence
    SequenceStop = 6,       // the host stops the value sequence
};

// Status returned by AppendToSequence when the sequence outgrows its capacity.
constexpr int kSequenceTooLarge = 39;

// Width of the work buffer numeric texts are formatted into (59 characters and a NUL).
constexpr int kNumberTextBuffer = 60;

class PropertyBase;

// The device callback of a property.
class ActionFunctor {
public:
    virtual ~ActionFunctor() = default;
    // Runs the callback for `property`; returns 0 for success or a status code.
    virtual int Invoke(PropertyBase* property, ActionKind kind) = 0;
};

// Calls a member function of the device that owns the property.
template <class T>
class Action : public ActionFunctor {
public:
    using Handler = int (T::*)(PropertyBase*, ActionKind);

    Action(T* device, Handler handler) : device(device), handler(handler) {}

    int Invoke(PropertyBase* property, ActionKind kind) override {
        return (device->*handler)(property, kind);
    }

private:
    T* device;
    Handler handler;
};

// What action handlers see of a property. The order of the virtual operations is fixed.
class PropertyBase {
public:
    virtual ~PropertyBase() = default;
    virtual PropertyType Type() const = 0;
    // The three assignments return false (value unchanged) when the range check refuses.
    // A null text is read as the empty text.
    virtual bool AssignText(const char* text) = 0;
    virtual bool AssignInteger(int32_t n) = 0;
    virtual bool AssignReal(double x) = 0;
    // The three reads always succeed and return true.
    virtual bool ReadText(std::string& text) const = 0;
    virtual bool ReadInteger(int32_t& n) const = 0;
    virtual bool ReadReal(double& x) const = 0;
    virtual bool HasRange() const = 0;
    // The limits in force; 0.0 when there are none.
    virtual double RangeLow() const = 0;
    virtual double RangeHigh() const = 0;
    // Sets inclusive limits; returns whether they are now in force.
    virtual bool AssignRange(double low, double high) = 0;
    virtual void AssignSequenceCapacity(int32_t n) = 0;
    virtual int32_t SequenceCapacity() const = 0;
    virtual std::vector<std::string> SequenceValues() const = 0;
    virtual int EmptySequence() = 0;
    // Appends the text; returns kSequenceTooLarge when the sequence now exceeds its capacity
    // (the text stays appended), else 0.
    virtual int AppendToSequence(const char* text) = 0;
    virtual int NotifySequenceLoaded() = 0;

    bool AssignText(const std::string& text) { return AssignText(text.c_str()); }
};

// State shared by the three property types: flags, limits, allowed values, the value
// sequence and the owned action object.
class Property : public PropertyBase {
public:
    using PropertyBase::AssignText;

    bool HasRange() const override;
    double RangeLow() const override;
    double RangeHigh() const override;
    bool AssignRange(double low, double high) override;
    void AssignSequenceCapacity(int32_t n) override;
    int32_t SequenceCapacity() const override;
    std::vector<std::string> SequenceValues() const override;
    int EmptySequence() override;
    int AppendToSequence(const char* text) override;
    int NotifySequenceLoaded() override;

    // Registry side.
    bool IsReadOnly() const { return readOnly; }
    void SetReadOnly(bool value) { readOnly = value; }
    bool IsPreInit() const { return preInit; }
    void SetPreInit(bool value) { preInit = value; }
    bool IsSequenceable() const { return sequenceable; }
    // Takes ownership of the action; null removes it.
    void AttachAction(std::unique_ptr<ActionFunctor> newAction) { action = std::move(newAction); }
    ActionFunctor* GetAction() const { return action.get(); }
    // Runs the action with `kind`; 0 without an action.
    int InvokeAction(ActionKind kind);

    // True when there are no allowed values or the text is one of them (exact bytes).
    bool IsAllowed(const std::string& text) const;
    // The allowed values in byte order.
    std::vector<std::string> AllowedValues() const;
    size_t AllowedValueCount() const { return allowedValues.size(); }
    void AddAllowedValue(const std::string& text) { allowedValues.insert(text); }
    void ClearAllowedValues() { allowedValues.clear(); }
    // Lifts the limits (they stay stored but are no longer in force).
    void DisableRange() { hasRange = false; }
    // Runs the action with AfterWrite; 0 without an action.
    int ApplyAfterWrite() { return InvokeAction(AfterWrite); }

protected:
    // Range check of a candidate value: passes when no limits are in force.
    bool WithinRange(double candidate) const;

    bool readOnly = false;
    std::unique_ptr<ActionFunctor> action;
    bool preInit = true;
    bool hasRange = false;
    bool sequenceable = false;
    int32_t sequenceCapacity = 0;
    std::vector<std::string> sequence;
    double rangeLow = 0.0;
    double rangeHigh = 0.0;
    // std::string orders by unsigned bytes, a prefix before the longer text.
    std::set<std::string> allowedValues;
};

class StringProperty : public Property {
public:
    using Property::AssignText;

    PropertyType Type() const override { return String; }
    bool AssignText(const char* text) override;
    bool AssignInteger(int32_t n) override;  // "%ld"
    bool AssignReal(double x) override;      // "%.2g"
    bool ReadText(std::string& text) const override;
    bool ReadInteger(int32_t& n) const override;  // atol of the text, clamped to 32 bits
    bool ReadReal(double& x) const override;      // atof of the text
    // A text property takes no limits: always refused.
    bool AssignRange(double low, double high) override;

private:
    std::string value;
};

// A real value kept at four decimals, rounded half away from zero.
class FloatProperty : public Property {
public:
    using Property::AssignText;

    PropertyType Type() const override { return Float; }
    bool AssignText(const char* text) override;
    bool AssignInteger(int32_t n) override;
    bool AssignReal(double x) override;
    bool ReadText(std::string& text) const override;  // "%.4f"
    // Truncated toward zero; saturates at the 32-bit limits (NaN reads as 0).
    bool ReadInteger(int32_t& n) const override;
    bool ReadReal(double& x) const override;
    // Moves both limits inward to a multiple of 0.0001.
    bool AssignRange(double low, double high) override;

private:
    double Rounded(double x) const;
    bool Store(double x);

    double value = 0.0;
    int decimals = 4;
    double scale = 10000.0;
};

class IntegerProperty : public Property {
public:
    using Property::AssignText;

    PropertyType Type() const override { return Integer; }
    // atol: digits beyond the 32-bit range saturate before the range check.
    bool AssignText(const char* text) override;
    bool AssignInteger(int32_t n) override;
    // Truncates toward zero; a real beyond the 32-bit range saturates first (NaN gives 0).
    bool AssignReal(double x) override;
    bool ReadText(std::string& text) const override;  // "%ld"
    bool ReadInteger(int32_t& n) const override;
    bool ReadReal(double& x) const override;

private:
    bool Store(int32_t n);

    int32_t value = 0;
};

// Builds the property object of the given type in its initial state; null for an unknown type.
std::unique_ptr<Property> MakeProperty(PropertyType type);

// Number conversions shared by the property types and the device base. They never overflow:
// values beyond the 32-bit range saturate, NaN gives 0.
int32_t SaturatedInt32(long long n);
int32_t TruncatedInt32(double x);
// The standard atol reading (white space, sign, digits), saturated to 32 bits; null gives 0.
int32_t ParseInteger(const char* text);
// The standard atof reading (white space, sign, a decimal number with '.', "inf", "nan") in
// the "C" locale, whatever locale the process has set; null gives 0.0. Beyond the range of a
// double it gives an infinity, below it zero, as atof does.
double ParseReal(const char* text);
// `x` with `decimals` decimals ("%.*f"), and with `digits` significant digits ("%.*g"), with '.'
// whatever the process's locale.
std::string FixedText(double x, int decimals);
std::string SignificantText(double x, int digits);

}  // namespace dev
