/*
 * Stores each defaults domain as one JSON file that is read and replaced whole. Reading keeps
 * every value as minified JSON text, and writing puts those texts back unparsed, so the values
 * handed in must already be valid JSON. To change one entry, a caller reads the domain, alters the
 * map and writes all of it back. Both directions get their path from file(), so even a read throws
 * ServiceError for a refused name.
 */
#include "Model/UserDefaults.hpp"

#include "Codec/JsonCodec.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ferrowin {
namespace {

// Closes the descriptor on every way out, including a throw. release() leaves -1 behind, so the
// destructor does not close it a second time.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string encodeDomain(const DefaultsDomain& domain) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : domain) {
        if (!first)
            out += ',';
        first = false;
        // Only the key is encoded here: key a with the text 1 gives {"a":1}.
        out += json::encode(key, false);
        out += ':';
        out += value;
    }
    out += "}\n";
    return out;
}

} // namespace

UserDefaults UserDefaults::standard() {
    const auto config = platform::xdgFolder("XDG_CONFIG_HOME");
    std::filesystem::path base = config ? std::filesystem::path(*config)
                                        : std::filesystem::path(platform::homeFolder()) / ".config";
    return UserDefaults(base / "Tarnquill");
}

std::filesystem::path UserDefaults::file(std::string_view name) const {
    // Domain names come from the program; refuse anything that would leave the folder.
    if (!ConflictNames::valid(name) || name.starts_with('.'))
        throw ServiceError("The settings could not be saved.");
    // Appended as text, so a dot within the name survives: "a.b" becomes "a.b.json".
    return folder_ / (std::string(name) + ".json");
}

std::optional<DefaultsDomain> UserDefaults::persistentDomain(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        const auto root = json::parse(buffer.str());
        DefaultsDomain domain;
        json::readObject(root).forEach([&domain](std::string_view key, json::Element value) {
            domain.insert_or_assign(std::string(key), json::minified(value));
        });
        return domain;
    } catch (const json::JsonError&) {
        // Malformed text reads like a missing file.
        return std::nullopt;
    }
}

void UserDefaults::setPersistentDomain(const DefaultsDomain& domain, std::string_view name) const {
    const auto target = file(name);
    const ServiceError failure("The settings could not be saved.");
    std::error_code ignored;
    // An error needs no handling here: if the folder is missing, mkstemp fails and the failure is
    // thrown.
    std::filesystem::create_directories(folder_, ignored);
    // The temporary file shares the target's folder, because rename cannot cross file systems.
    // mkstemp writes the name it chose into this string, which the later steps use.
    std::string temporary = (folder_ / ("." + std::string(name) + ".XXXXXX")).string();
    Descriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0)
        throw failure;
    // The chain stops at the first failure, so the old file is replaced only once the new content
    // is written, synced and closed.
    const bool written = platform::writeAll(fd.get(), encodeDomain(domain)) == 0 &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 &&
                         ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        throw failure;
    }
}

} // namespace ferrowin
