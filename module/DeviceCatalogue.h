// The module-wide catalogue of the devices the module offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CatalogueEntry {
    std::string name;
    int32_t type = 0;
    std::string description;
};

// Entries in insertion order, names unique; an entry's position is its index.
class DeviceCatalogue {
public:
    // Appends the entry unless an entry of that name exists (then nothing changes).
    void Register(const std::string& name, int32_t type, const std::string& description);
    // The first entry whose name equals `name` byte for byte; null when there is none.
    const CatalogueEntry* Find(const std::string& name) const;
    // Null for an index out of range.
    const CatalogueEntry* At(size_t index) const;
    size_t Size() const { return entries.size(); }

private:
    std::vector<CatalogueEntry> entries;
};

// The module's one catalogue: empty when the module is loaded, released when it is unloaded.
DeviceCatalogue& ModuleCatalogue();

// Registers an entry in the module's catalogue; a name already there is ignored.
void RegisterCatalogueEntry(const std::string& name, int32_t type, const std::string& description);
