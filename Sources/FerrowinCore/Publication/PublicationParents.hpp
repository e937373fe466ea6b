#pragma once
// Both parent folders of one publication step, pinned by descriptor: opened once, checked
// against the identities the caller recorded, and used for every later inspection and for the
// rename or link itself, so that a path swapped underneath the step cannot redirect it. Parent
// identities are "<device>:<inode>". Lives for one step; the last of the pins sharing the two
// descriptors closes them.

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

namespace ferrowin {

class PublicationParents {
public:
    // Throws "Publication requires named filesystem items" for a name that is not a plain name
    // of at most 255 UTF-16 units; the failure of opening or inspecting a parent; and the
    // changed-folder message when a parent is not the expected folder or not the folder at its
    // path. Nothing stays open on failure.
    PublicationParents(std::string source, std::string destination,
                       const std::optional<std::string>& expectedSource = std::nullopt,
                       const std::optional<std::string>& expectedDestination = std::nullopt);

    // Other names in the same two parent paths, pinned by the same descriptors: the items of a
    // batch between one pair of folders are pinned once, not opened again by path each.
    PublicationParents besides(std::string source, std::string destination) const;
    // Whether `other` pins the same two descriptors.
    bool sharesFolders(const PublicationParents& other) const noexcept {
        return sourceFD_ == other.sourceFD_ && destinationFD_ == other.destinationFD_;
    }

    // Both pinned descriptors are still the folders found at their paths.
    void validate() const;
    // The item named sourceName in the pinned source parent (a final link not followed).
    struct stat inspectSource() const;
    // The same for the destination; nothing when the name is free.
    std::optional<struct stat> inspectDestination() const;
    // 0, or -1 with errno (EOPNOTSUPP when the volume lacks the exclusive form).
    int rename(platform::RenameMode mode) const noexcept;
    // A hard link from the source name to the destination name; 0 or -1 with errno.
    int link() const noexcept;

    const std::string& source() const noexcept { return source_; }
    const std::string& destination() const noexcept { return destination_; }
    const std::string& sourceParent() const noexcept { return sourceParent_; }
    const std::string& destinationParent() const noexcept { return destinationParent_; }
    const std::string& sourceName() const noexcept { return sourceName_; }
    const std::string& destinationName() const noexcept { return destinationName_; }
    int sourceFD() const noexcept { return sourceFD_->get(); }
    int destinationFD() const noexcept { return destinationFD_->get(); }
    const std::string& sourceIdentity() const noexcept { return sourceIdentity_; }
    const std::string& destinationIdentity() const noexcept { return destinationIdentity_; }

    static constexpr const char* unnamedItems = "Publication requires named filesystem items";

private:
    // The names alone, checked; the folders are left to the caller.
    struct NamesOnly {};
    PublicationParents(NamesOnly, std::string source, std::string destination);
    [[noreturn]] void changed() const;

    std::string source_;
    std::string destination_;
    std::string sourceParent_;
    std::string destinationParent_;
    std::string sourceName_;
    std::string destinationName_;
    std::shared_ptr<const platform::UniqueFd> sourceFD_;
    std::shared_ptr<const platform::UniqueFd> destinationFD_;
    std::string sourceIdentity_;
    std::string destinationIdentity_;
};

} // namespace ferrowin
