// What clang's objects for the MSVC x64 ABI refer to that a C runtime would give, given here
// since they are linked without one: into the mingw-w64 module and programs, and into the
// MSVC-ABI test host. The bridges' objects need nothing else (no operator delete: each face
// has its own; no __purecall: the abstract tables are not emitted when optimising).
extern "C" {

// Marks a program that uses floating point; the MSVC C runtime defines it and nothing reads it.
int _fltused = 0;

}  // extern "C"
