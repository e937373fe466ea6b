#include "Transfer/TransferSupport.hpp"

#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

namespace ferrowin::transfer {

bool exists(const std::string& path) noexcept {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::optional<std::string> signatureAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return platform::itemSignature(status);
}

std::string resolved(const std::string& path) {
    const auto real = [](const std::string& text) -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&std::free)> result(::realpath(text.c_str(), nullptr),
                                                           &std::free);
        if (!result)
            return std::nullopt;
        return std::string(result.get());
    };
    if (auto whole = real(path))
        return *whole;
    const std::string parent = Checkpoint::parentPath(path);
    if (auto folder = real(parent))
        return (*folder == "/" ? "" : *folder) + "/" + Checkpoint::lastComponent(path);
    return path;
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string unpublishedLongPath(const std::string& item) {
    return "This path is longer than the system allows (" + std::to_string(PATH_MAX) +
           " bytes). Nothing of the item has been published.\nItem: " + item;
}

} // namespace ferrowin::transfer
