#include "SharedLibrary.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace ferrowin::platform {
namespace {

std::string lastError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

// The late libraries loaded so far, by the address of their path: each stub file has one path,
// so a library is opened once rather than once per function.
class LateLibraries {
public:
    void* open(const char* path) {
        std::lock_guard lock(mutex_);
        for (const auto& [known, handle] : loaded_)
            if (known == path)
                return handle;
        void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (!handle)
            throw SharedLibraryError("The library " + std::string(path) +
                                     " could not be loaded: " + lastError());
        // More late libraries than slots only means opening the extra ones again, which
        // dlopen answers with the handle it already has.
        if (count_ < loaded_.size())
            loaded_[count_++] = {path, handle};
        return handle;
    }

private:
    std::mutex mutex_;
    std::array<std::pair<const char*, void*>, 16> loaded_{};
    std::size_t count_ = 0;
};

} // namespace

extern "C" void* ferrowin_late_resolve(const char* path, void** slot) {
    static LateLibraries libraries;
    void* handle = libraries.open(path);
    const char* name = reinterpret_cast<const char*>(slot + 1);
    dlerror();
    void* address = dlsym(handle, name);
    if (!address)
        throw SharedLibraryError("The library " + std::string(path) + " has no function " +
                                 name + ": " + lastError());
    // Two threads may race to the first call: both store the same address.
    std::atomic_ref(*slot).store(address, std::memory_order_release);
    return address;
}

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw SharedLibraryError("The library " + soname_ + " could not be loaded: " +
                                 lastError());
}

SharedLibrary::~SharedLibrary() {
    if (handle_)
        dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : soname_(std::move(other.soname_)), handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    std::swap(soname_, other.soname_);
    std::swap(handle_, other.handle_);
    return *this;
}

void* SharedLibrary::address(const char* name) const {
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found)
        throw SharedLibraryError("The library " + soname_ + " has no function " + name + ": " +
                                 lastError());
    return found;
}

} // namespace ferrowin::platform
