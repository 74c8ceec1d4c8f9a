#define SHUOJIAN_AV_LIBRARY_IMPL
#include "platform/media/AvLibrary.h"

#include <dlfcn.h>

#include <string>

namespace {
std::string soname(const char* lib, int major) { return "lib" + std::string(lib) + ".so." + std::to_string(major); }

AvLibrary* load() {
    // Kept open for the rest of the run: FFmpeg cannot be unloaded while a codec may be in use.
    void* handles[] = {
        dlopen(soname("avutil", LIBAVUTIL_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(soname("swresample", LIBSWRESAMPLE_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(soname("avcodec", LIBAVCODEC_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL),
        dlopen(soname("avformat", LIBAVFORMAT_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL),
    };
    for (void* h : handles)
        if (!h)
            return nullptr;
    auto* lib = new AvLibrary;
    bool complete = true;
    auto find = [&](const char* name) -> void* {
        for (void* h : handles)
            if (void* f = dlsym(h, name))
                return f;
        complete = false;
        return nullptr;
    };
#define SHUOJIAN_AV_FIND(name) lib->name = reinterpret_cast<decltype(lib->name)>(find(#name));
    SHUOJIAN_AV_FUNCTIONS(SHUOJIAN_AV_FIND)
#undef SHUOJIAN_AV_FIND
    if (!complete) {
        delete lib;
        return nullptr;
    }
    return lib;
}
}  // namespace

const AvLibrary* AvLibrary::open() {
    static const AvLibrary* const lib = load();  // thread-safe once
    return lib;
}
