/*
 * Owns one dlopen handle: the constructor loads it or throws, `address` looks names up in it, and
 * the destructor closes it, so functions obtained from an object must not be called after it is
 * gone.
 */
#include "Platform/SharedLibrary/SharedLibrary.hpp"

#include <dlfcn.h>

#include <utility>

namespace ferrowin::platform {
namespace {

std::string lastError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw SharedLibraryError("The library " + soname_ + " could not be loaded: " + lastError());
}

SharedLibrary::~SharedLibrary() {
    if (handle_)
        dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : soname_(std::move(other.soname_)), handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // Swapping hands our old library to `other`, whose destructor closes it; self-assignment
    // changes nothing.
    std::swap(soname_, other.soname_);
    std::swap(handle_, other.handle_);
    return *this;
}

void* SharedLibrary::address(const char* name) const {
    // Clears any earlier error, so that lastError() below describes this lookup.
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found)
        throw SharedLibraryError("The library " + soname_ + " has no function " + name + ": " +
                                 lastError());
    return found;
}

} // namespace ferrowin::platform
