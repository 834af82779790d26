// The device catalogue: registration and exact-name lookup.
#include "module/DeviceCatalogue.h"

// Keeps the entries in a vector scanned from the front, and shares one instance of it between the
// free functions.
void DeviceCatalogue::Register(const std::string& name, int32_t type,
                               const std::string& description) {
    if (Find(name)) return;
    entries.push_back(CatalogueEntry{name, type, description});
}

const CatalogueEntry* DeviceCatalogue::Find(const std::string& name) const {
    for (const CatalogueEntry& entry : entries) {
        // This points into the vector, so a later Register that makes it grow leaves the pointer
        // dangling.
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

const CatalogueEntry* DeviceCatalogue::At(size_t index) const {
    return index < entries.size() ? &entries[index] : nullptr;
}

DeviceCatalogue& ModuleCatalogue() {
    // Built on the first call, so even a static initialiser elsewhere finds it ready.
    static DeviceCatalogue catalogue;
    return catalogue;
}

void RegisterCatalogueEntry(const std::string& name, int32_t type, const std::string& description) {
    ModuleCatalogue().Register(name, type, description);
}
