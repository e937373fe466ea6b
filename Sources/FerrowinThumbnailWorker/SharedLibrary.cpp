/*
 * Wraps the dynamic loader so that a missing library or symbol becomes an exception instead of a
 * null pointer.
 */
#include "FerrowinThumbnailWorker/SharedLibrary.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace ferrowin::thumbnails {

SharedLibrary::SharedLibrary(const std::string& soname)
    : soname_(soname), handle_(::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_)
        throw std::runtime_error("Cannot load " + soname);
}

// The handle is never null here, because a throwing constructor runs no destructor. Pointers
// obtained through bind must not be used afterwards.
SharedLibrary::~SharedLibrary() {
    ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    void* address = ::dlsym(handle_, name);
    if (!address)
        throw std::runtime_error(soname_ + " lacks " + name);
    return address;
}

std::string soname(const std::string& stem, int majorVersion) {
    return stem + ".so." + std::to_string(majorVersion);
}

} // namespace ferrowin::thumbnails
