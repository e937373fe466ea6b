#pragma once
// A system library mapped on first need by its soname, so that the helper carries only the
// decoders the one file it renders calls for. Every symbol is resolved when the library is
// loaded (RTLD_NOW) and each one the caller binds must be present, or binding throws.

#include <string>

namespace ferrowin::thumbnails {

class SharedLibrary {
public:
    // Throws when the library cannot be loaded.
    explicit SharedLibrary(const std::string& soname);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The named function as `Function` (a pointer type taken from the library's own header);
    // throws when the library lacks it.
    template <typename Function>
    Function bind(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    std::string soname_;
    void* handle_;
};

// The soname of a library whose file name carries the major version of the header built
// against, e.g. "libavformat.so.59".
std::string soname(const std::string& stem, int majorVersion);

} // namespace ferrowin::thumbnails
