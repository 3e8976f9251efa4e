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

// Opens the library and fills a table of its functions: bindAll(bind, table) calls bind(name, fn) for each
// function (BindLateFunction on the library) and answers whether all were found and whatever else the
// library needs went right. The table, or nullptr when the library or one of its functions is missing. Meant
// to be called once per table type, the caller keeping the answer in a static.
template <class Api, class BindAll>
const Api* LoadLateApi(const char* soname, BindAll bindAll)
{
    void* library = OpenLateLibrary(soname);
    if (!library) return nullptr;
    static Api loaded{};
    auto bind = [library](const char* name, auto& fn) { return BindLateFunction(library, name, fn); };
    return bindAll(bind, loaded) ? &loaded : nullptr;
}

}  // namespace platform
