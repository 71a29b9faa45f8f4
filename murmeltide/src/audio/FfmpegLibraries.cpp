#include "murmeltide/audio/FfmpegLibraries.hpp"

#include <dlfcn.h>

#include <string>

namespace murmeltide::ffmpeg {

namespace {

// By the major version the headers were built with: another major has another interface.
constexpr const char* avutilName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* swresampleName =
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* avcodecName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* avformatName = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

void* open(const char* name) {
    // Handles stay open: the functions are used until the process ends.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw LoadError(LoadError::Kind::libraryMissing,
                        std::string("FFmpeg could not be loaded: ") + (why ? why : name));
    }
    return handle;
}

void* symbol(void* handle, const char* library, const char* name) {
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address)
        throw LoadError(LoadError::Kind::functionMissing,
                        std::string("FFmpeg's ") + library + " has no " + name);
    return address;
}

Libraries load(bool codecs) {
    // In the order they depend on each other.
    void* avutil = open(avutilName);
    void* swresample = open(swresampleName);
    void* avcodec = codecs ? open(avcodecName) : nullptr;
    void* avformat = codecs ? open(avformatName) : nullptr;
    Libraries libraries;
#define MURMELTIDE_FFMPEG_RESOLVE(library, name) \
    if (library)                                 \
        libraries.name =                         \
            reinterpret_cast<decltype(libraries.name)>(symbol(library, #library, #name));
    MURMELTIDE_FFMPEG_FUNCTIONS(MURMELTIDE_FFMPEG_RESOLVE)
#undef MURMELTIDE_FFMPEG_RESOLVE
    return libraries;
}

}  // namespace

const Libraries& libraries() {
    // A throwing initialisation leaves it uninitialised, so the next call tries again.
    static const Libraries loaded = load(true);
    return loaded;
}

const Libraries& resamplingLibraries() {
    static const Libraries loaded = load(false);
    return loaded;
}

}  // namespace murmeltide::ffmpeg
