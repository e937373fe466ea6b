#pragma once
// The walk of the enumeration services: the direct children of a folder, or its whole tree in
// pre-order (every entry before its descendants), never following symbolic links, hidden folders
// and packages included. Entries come in the folder's own order; names are raw bytes.
//
// Every folder below the root is opened through its parent's descriptor, so the walk stays in
// the tree it started in whatever happens to the paths. Only the top and the deepest levels keep
// their descriptors: a level between them is closed and, when the walk comes back to it,
// reopened as ".." of its child and checked to be the same folder, so a tree of any depth fits
// in the descriptor limit.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class FolderWalker {
public:
    enum class Depth { children, tree };

    // Levels that keep their descriptors open: the top ones and the deepest ones.
    static constexpr std::size_t topLevels = 32;
    static constexpr std::size_t deepLevels = 32;

    struct Entry {
        std::string path; // the folder's path, "/" and the name
        std::size_t nameOffset = 0;
        bool folder = false; // a real folder (not a link to one)
        int folderFd = -1;   // the open folder that holds it, valid until the next call

        std::string_view name() const { return std::string_view(path).substr(nameOffset); }
        const char* nameText() const { return path.c_str() + nameOffset; }
    };

    // Told of a folder that cannot be opened or read, with its path and the errno value; it
    // answers whether the walk goes on (a folder that failed is then left behind).
    using ErrorHandler = std::function<bool(const std::string& path, int error)>;

    // A root that cannot be opened goes to the error handler like any other folder, at the
    // first call of next().
    FolderWalker(std::string root, Depth depth, ErrorHandler onError);

    // The next entry; nothing once the walk has ended.
    std::optional<Entry> next();
    // Leaves out the descendants of the entry last returned.
    void skipDescendants() noexcept { descend_ = false; }

    // The device and inode of the root folder as it was opened; nothing before or without.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    const std::optional<Identity>& rootIdentity() const noexcept { return rootIdentity_; }

private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    struct Level {
        std::unique_ptr<DIR, Closer> dir; // null while the level is set aside
        std::string path;
        Identity identity{};
        long position = 0; // where reading goes on once the level is reopened
    };

    void open(int parent, const std::string& path, const char* name);
    void openRoot();
    void setAside(Level& level);
    bool reopenParent();
    bool entryIsFolder(const Level& level, const dirent& entry) const;

    std::string root_;
    Depth depth_;
    ErrorHandler onError_;
    std::vector<Level> levels_;
    std::optional<Identity> rootIdentity_;
    std::string current_; // the path of the entry last returned
    std::size_t currentNameOffset_ = 0;
    bool descend_ = false; // the entry last returned is a folder whose entries come next
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace ferrowin
