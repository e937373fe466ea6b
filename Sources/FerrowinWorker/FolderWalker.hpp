#pragma once
// The walk of the enumeration services: the direct children of a folder, or its whole tree in
// pre-order (every entry before its descendants), never following symbolic links, hidden folders
// and packages included. Entries come in the folder's own order; names are raw bytes.

#include <dirent.h>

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

    struct Entry {
        std::string path; // the folder's path, "/" and the name
        std::size_t nameOffset = 0;
        bool folder = false; // a real folder (not a link to one)

        std::string_view name() const { return std::string_view(path).substr(nameOffset); }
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

private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    struct Level {
        std::unique_ptr<DIR, Closer> dir;
        std::string path;
    };

    void open(int parent, const std::string& path, const char* name);
    void openRoot();
    bool entryIsFolder(const Level& level, const dirent& entry) const;

    std::string root_;
    Depth depth_;
    ErrorHandler onError_;
    std::vector<Level> levels_;
    std::string current_; // the path of the entry last returned
    std::size_t currentNameOffset_ = 0;
    bool descend_ = false; // the entry last returned is a folder whose entries come next
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace ferrowin
