// The device's properties by exact name, enumerated in byte order of the names.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/Property.h"

// Status codes of the registry (kInvalidPropertyName and kInvalidPropertyValue, which hosts
// read too, are in host/HostProtocol.h).
constexpr int kDuplicateProperty = 4;
constexpr int kInvalidPropertyType = 5;
constexpr int kInvalidPropertyLimits = 24;
constexpr int kPropertyNotSequenceable = 38;

class PropertyCollection {
public:
    // Builds a property of `type` with the initial text, read-only flag and action; the action
    // is not run. Returns kDuplicateProperty for a name already defined, kInvalidPropertyType
    // for a type other than 1, 2, 3; in both cases nothing is created and `action` keeps its
    // object. On success the property owns the action (moved out of `action`) and 0 is returned.
    int Define(const std::string& name, const std::string& initialText, dev::PropertyType type,
               bool readOnly, std::unique_ptr<dev::ActionFunctor>& action);

    // The property of exactly that name, still owned by the collection; null when there is none.
    dev::Property* Find(const std::string& name) const;

    // Stores the text and runs the AfterWrite action: kInvalidPropertyName for a missing
    // property, 0 without change for a read-only one, kInvalidPropertyValue for a text outside
    // the allowed values or the limits, else the action's status (the value stays stored).
    int Write(const std::string& name, const std::string& text);

    // Runs the BeforeRead action and reads the text: kInvalidPropertyName for a missing
    // property, the action's status when non-zero (text untouched), else 0.
    int Read(const std::string& name, std::string& text);

    size_t Count() const { return properties.size(); }
    // The name at `index` of the byte order; false (name untouched) past the end.
    bool NameAt(size_t index, std::string& name) const;
    std::vector<std::string> Names() const;

    // Allowed values. Both return kInvalidPropertyName for a missing property, else 0; a
    // non-empty list or an appended text lifts the limits. Repeated texts collapse.
    int ReplaceAllowedValues(const std::string& name, const std::vector<std::string>& values);
    int AppendAllowedValue(const std::string& name, const std::string& text);
    // Empties the allowed values and leaves the limits alone; false for a missing property.
    bool DropAllowedValues(const std::string& name);

private:
    // std::string compares as unsigned bytes, so upper-case initials come first.
    std::map<std::string, std::unique_ptr<dev::Property>> properties;
};
