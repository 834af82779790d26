// The property registry: definition, lookup, the write and read protocols, allowed values.
#include "device/PropertyCollection.h"

#include <iterator>

int PropertyCollection::Define(const std::string& name, const std::string& initialText,
                               dev::PropertyType type, bool readOnly,
                               std::unique_ptr<dev::ActionFunctor>& action) {
    // Both refusals come before the action is moved, which is what lets the caller keep its object
    // on failure.
    if (properties.count(name) != 0) return kDuplicateProperty;
    std::unique_ptr<dev::Property> property = dev::MakeProperty(type);
    if (!property) return kInvalidPropertyType;
    // The result can be ignored because a new property has neither limits nor allowed values, so
    // nothing can refuse the text. An integer property given "abc" starts at 0.
    property->AssignText(initialText.c_str());
    property->SetReadOnly(readOnly);
    property->SetPreInit(false);
    property->AttachAction(std::move(action));
    properties.emplace(name, std::move(property));
    return 0;
}

// The pointer refers to the object held by the map entry. No method here erases entries, so
// defining more properties does not invalidate it.
dev::Property* PropertyCollection::Find(const std::string& name) const {
    auto found = properties.find(name);
    return found == properties.end() ? nullptr : found->second.get();
}

int PropertyCollection::Write(const std::string& name, const std::string& text) {
    dev::Property* property = Find(name);
    if (!property) return kInvalidPropertyName;
    // This test precedes the value checks, so even a text that is not allowed reports 0 on a
    // read-only property.
    if (property->IsReadOnly()) return 0;
    if (!property->IsAllowed(text)) return kInvalidPropertyValue;
    if (!property->AssignText(text.c_str())) return kInvalidPropertyValue;
    return property->ApplyAfterWrite();
}

int PropertyCollection::Read(const std::string& name, std::string& text) {
    dev::Property* property = Find(name);
    if (!property) return kInvalidPropertyName;
    // The action runs first so that a value it stores in the property is the one ReadText returns
    // below.
    if (int status = property->InvokeAction(dev::BeforeRead)) return status;
    property->ReadText(text);
    return 0;
}

bool PropertyCollection::NameAt(size_t index, std::string& name) const {
    // The bound must be tested before stepping, since moving a map iterator past the end is
    // undefined. The step is linear, so Names is cheaper for a full listing.
    if (index >= properties.size()) return false;
    name = std::next(properties.begin(), static_cast<std::ptrdiff_t>(index))->first;
    return true;
}

std::vector<std::string> PropertyCollection::Names() const {
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const auto& entry : properties) names.push_back(entry.first);
    return names;
}

int PropertyCollection::ReplaceAllowedValues(const std::string& name,
                                             const std::vector<std::string>& values) {
    dev::Property* property = Find(name);
    if (!property) return kInvalidPropertyName;
    // The old list goes first, so an empty `values` simply removes the restriction. The current
    // value is not compared with the new list.
    property->ClearAllowedValues();
    for (const std::string& value : values) property->AddAllowedValue(value);
    if (!values.empty()) property->DisableRange();
    return 0;
}

int PropertyCollection::AppendAllowedValue(const std::string& name, const std::string& text) {
    dev::Property* property = Find(name);
    if (!property) return kInvalidPropertyName;
    property->AddAllowedValue(text);
    property->DisableRange();
    return 0;
}

bool PropertyCollection::DropAllowedValues(const std::string& name) {
    dev::Property* property = Find(name);
    if (!property) return false;
    // Limits lifted when the values were added do not return here; AssignRange has to be called
    // again.
    property->ClearAllowedValues();
    return true;
}
