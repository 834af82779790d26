// What clang's objects for the MSVC x64 ABI refer to that the static part of a Visual C++ C
// runtime gives each module, given here since they are linked without one: into the mingw-w64
// module and programs, and into the MSVC-ABI test host. The functions they call in the C
// runtime's DLL (exception dispatch, the type-information casts) are imported from msvcrt.dll;
// check-msvc-objects holds the list.
extern "C" {

// Marks a program that uses floating point; the MSVC C runtime defines it and nothing reads it.
int _fltused = 0;

}  // extern "C"

namespace {

// The one slot of type_info's table, its deleting destructor. A type descriptor is a static
// object of the module that holds it and is never destroyed, so nothing calls it.
void* TypeInfoDeletingDestructor(void* typeInfo, unsigned /*flags*/) { return typeInfo; }

}  // namespace

// The table of std::type_info, which every type descriptor of the objects' type information
// (classes with virtual operations, thrown types) starts with. The C runtime defines it in the
// part it links into each module, as here; the runtime's functions read only the descriptors'
// names, so descriptors of different modules compare by name.
extern "C" void* const brenloTypeInfoTable[1] __asm__("??_7type_info@@6B@");
void* const brenloTypeInfoTable[1] = {reinterpret_cast<void*>(&TypeInfoDeletingDestructor)};
