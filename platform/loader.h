#pragma once
// Run-time loading of the project's shared libraries.
//
// Callers name modules as the system always has ("TVFCLIB.DLL"). The name is
// mapped to the deliverable's file name with its major version, the name
// its SONAME gives ("libTVFCLib.so.1": the base name without a ".dll"
// extension, compared without case against the deliverables), so that a
// library of another major version is never loaded in its place; names of
// no deliverable are used as given. A module is
// looked up first beside the loading module, that is in the folder of the
// shared object or executable that contains the address `anchor` (found with
// dladdr), then through the dynamic linker's own search. Entry points are
// found by name with dlsym.
#include <string>
#include <string_view>

namespace tv::platform {

using ModuleHandle = void*;

// "TVFCLIB.DLL" -> "libTVFCLib.so.1"; "libm.so.6" -> "libm.so.6".
std::string ModuleFileName(std::string_view name);

// Folder (without a trailing "/") of the executable or shared object that
// contains the address, or "" when it cannot be told.
std::string ModuleDirectory(const void* anchor);

// The handle of the module when the process has already loaded it, else
// null (like GetModuleHandle). Nothing is loaded.
ModuleHandle FindLoadedModule(const char* name, const void* anchor);

// Loads the module (like LoadLibrary); null on failure, with LastError set.
// anchor may be null: then only the dynamic linker's search is used.
ModuleHandle LoadModule(const char* name, const void* anchor);

// The entry point's address, or null when the module does not export it or
// the handle is null (like GetProcAddress).
void* FindEntryPoint(ModuleHandle module, const char* name);

// The error number of this thread's last LoadModule: errno as the failed load
// left it, or 0 after a success or when the failure set none.
int LastError();

}  // namespace tv::platform
