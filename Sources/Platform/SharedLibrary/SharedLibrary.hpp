#pragma once
// A shared library loaded when it is first needed rather than at every process start: a helper
// that never reaches HTTP or the file index then never maps libcurl or Tracker and the dozens of
// libraries they pull in. Functions are looked up by name and typed by the caller's declaration,
// so a prototype from the library's own header checks every call.

#include <stdexcept>
#include <string>

namespace ferrowin::platform {

// The library or one of its functions is missing; the text names which and why.
class SharedLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
public:
    // Loads the library by its soname through the system's search path, binding every symbol
    // now, and keeps its symbols out of the global scope. Fails with SharedLibraryError.
    explicit SharedLibrary(const char* soname);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function of that name; fails with SharedLibraryError when the library lacks it.
    template <class Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(address(name));
    }

    const std::string& soname() const { return soname_; }

private:
    void* address(const char* name) const;

    std::string soname_;
    void* handle_ = nullptr;
};

// Sets the table's member `name` to the library's function of that very name, typed by the
// function's declaration, so that a member can never hold a function of another name.
#define FERROWIN_BIND(library, table, name)                                                        \
    (table).name = (library).function<decltype(::name)>(#name)

} // namespace ferrowin::platform
