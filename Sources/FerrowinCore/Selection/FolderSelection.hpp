#pragma once
// A destination folder the user chose through a chooser, bound to its folder identity like
// every other destination.

#include <functional>
#include <string>

namespace ferrowin {

class FolderSelection {
public:
    // "Choose a valid folder location." for a relative path, one with NUL or over 4096 bytes;
    // the destination binding's message for an identity that is not a folder's.
    FolderSelection(std::string path, std::string identity);

    // Opens the folder and reads it twice; `afterOpen` (a test seam) runs between the open and
    // the second reading.
    static FolderSelection read(const std::string& path,
                                const std::function<void()>& afterOpen = {});

    const std::string& path() const noexcept { return path_; }
    const std::string& identity() const noexcept { return identity_; }
    bool operator==(const FolderSelection&) const = default;

private:
    std::string path_;
    std::string identity_;
};

} // namespace ferrowin
