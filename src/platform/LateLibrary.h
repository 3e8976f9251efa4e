// LateLibrary — a system library opened when the program first needs it rather than at start-up, for
// libraries whose loading (with the libraries they bring) costs every start time and memory while most
// sessions use them late or never.
//
// Threads: any; the library stays loaded for the life of the process.
#pragma once

#include <dlfcn.h>

namespace platform {

// The library by its versioned file name ("libcurl.so.4"), or nullptr when it cannot be loaded.
inline void* OpenLateLibrary(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Points fn at the library's function of that name; false when it has none.
template <class Fn>
bool BindLateFunction(void* library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
}

}  // namespace platform
