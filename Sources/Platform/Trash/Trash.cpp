#include "Trash.hpp"

namespace ferrowin::platform {
namespace {

std::string joined(std::string folder, const char* name) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder != "/")
        folder += '/';
    return folder + name;
}

} // namespace

std::string homeTrash(const std::string& home, const std::optional<std::string>& xdgDataHome) {
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/')
        return joined(*xdgDataHome, "Trash");
    return joined(home, ".local/share/Trash");
}

std::string trashFiles(const std::string& trash) {
    return joined(trash, "files");
}

} // namespace ferrowin::platform
