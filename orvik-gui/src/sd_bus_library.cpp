/*
 * Resolves every function named in ORVIK_SD_BUS_FUNCTIONS, plus the vtable format symbol, from
 * libsystemd at run time into one static table handed out by sd_bus_library. The load runs once
 * per process through call_once, so concurrent first callers wait for it. If the library or any
 * symbol is missing, the result stays null for the rest of the process.
 */
#include "sd_bus_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace orvik::gui {

namespace {

const SdBusLibrary* load() {
    // Kept loaded for the life of the process: connections may outlive any one user.
    void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static SdBusLibrary library;
#define ORVIK_SD_BUS_LOAD(name)                                                   \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));     \
    if (library.name == nullptr) return nullptr;
    ORVIK_SD_BUS_FUNCTIONS(ORVIK_SD_BUS_LOAD)
#undef ORVIK_SD_BUS_LOAD
    library.object_vtable_format = static_cast<const unsigned*>(dlsym(handle, "sd_bus_object_vtable_format"));
    if (library.object_vtable_format == nullptr) return nullptr;
    return &library;
}

}  // namespace

const SdBusLibrary* sd_bus_library() {
    static std::once_flag once;
    static const SdBusLibrary* library = nullptr;
    std::call_once(once, [] { library = load(); });
    return library;
}

}  // namespace orvik::gui
