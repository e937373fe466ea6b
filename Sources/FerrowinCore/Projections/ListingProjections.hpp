#pragma once
// One-pass projections of the selected listing rows for the commands: what a non-mutating
// command needs (paths, names, open targets, one item), what a file operation needs (sorted
// sources and their bindings), and the header of the Properties window. Each carries the menu
// summary of the same rows. Reads only FileItem fields.

#include "Projections/SelectionSummary.hpp"
#include "Selection/FileSelection.hpp"

#include "Model/FileItem.hpp"
#include "Model/Job.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// Asked once on entry and between elements; ends the call by throwing.
using CancellationCheck = std::function<void()>;

// ---- action selection ----

enum class ListingActionProjection {
    paths,
    orderedPaths,
    filenames,
    filenameStems,
    navigationPaths,
    orderedNavigationPaths,
    opening,
    first,
    single,
    minimumPath
};

struct ListingOpenTarget {
    enum class Kind { file, folder, link };
    Kind kind = Kind::file;
    std::string path;
    bool operator==(const ListingOpenTarget&) const = default;
};

struct ListingActionSelection {
    std::set<std::string> paths;
    std::vector<std::string> values;
    std::vector<ListingOpenTarget> opening;
    std::optional<FileItem> item;
    SelectionMenuSummary summary;
    bool operator==(const ListingActionSelection&) const = default;
};

class ListingActionBuilder {
public:
    ListingActionBuilder(ListingActionProjection projection, SelectionSummaryContext context);
    // `child`: the item's position among the caller's extra items (of expanded folders);
    // absent for the listing's own rows, which rank after them by path.
    void include(const FileItem& item, std::optional<std::int64_t> child = std::nullopt);
    ListingActionSelection finish(const CancellationCheck& checkCancellation = {});

private:
    struct Rank {
        std::optional<std::int64_t> child;
        std::string path;
        bool before(const Rank& other) const;
    };

    ListingActionProjection projection_;
    SelectionMenuSummary summary_;
    std::set<std::string> paths_;
    std::vector<std::string> values_;
    std::vector<std::pair<Rank, ListingOpenTarget>> ranked_;
    std::optional<std::pair<Rank, FileItem>> first_;
};

// ---- operation selection ----

struct ListingOperationSelection {
    std::set<std::string> paths;      // every fed path, dropped descendants included
    std::vector<std::string> sources; // the kept paths, ascending
    IdentityMap sourceIdentities;
    IdentityMap parentIdentities;
    SelectionMenuSummary summary;
    bool operator==(const ListingOperationSelection&) const = default;

    struct Bindings {
        IdentityMap entries;
        IdentityMap parents;
    };
    // The bindings of exactly the sources a job carries; "The selected file details are
    // incomplete. …" for a repeated path, one outside the selection or an unbound folder.
    Bindings bindings(const std::vector<std::string>& requested) const;
};

class ListingOperationBuilder {
public:
    explicit ListingOperationBuilder(SelectionSummaryContext context);
    void include(const FileItem& item);
    // With descendants excluded, items inside a selected folder (links do not enclose) drop out.
    ListingOperationSelection finish(bool excludingDescendants,
                                     const CancellationCheck& checkCancellation = {});

private:
    struct Entry {
        std::string path;
        std::optional<std::string> entryIdentity;
        std::optional<std::string> parentIdentity;
        bool directory = false;
    };
    std::vector<Entry> entries_;
    SelectionMenuSummary summary_;
};

// ---- properties selection ----

struct PropertiesSummaryItem {
    std::string path;
    std::string type;
    std::string name;

    PropertiesSummaryItem() = default;
    PropertiesSummaryItem(std::string path, std::string name, std::string type)
        : path(std::move(path)), type(std::move(type)), name(std::move(name)) {}
    explicit PropertiesSummaryItem(const FileItem& item)
        : PropertiesSummaryItem(item->path, item->name, item->type) {}
    bool operator==(const PropertiesSummaryItem&) const = default;
};

struct PropertiesSelectionHeader {
    std::vector<std::string> paths;
    std::set<std::string> pathSet;
    std::optional<std::string> commonType;
    std::optional<FileItem> singleItem;
    std::optional<IdentityMap> sourceIdentities;
    std::optional<IdentityMap> parentIdentities;
    std::optional<std::string> bindingFailure; // kept only when some item carried an identity

    static PropertiesSelectionHeader make(const std::vector<FileItem>& items);
};

class PropertiesHeaderBuilder {
public:
    explicit PropertiesHeaderBuilder(std::vector<std::string> paths);
    // `position` is a valid index of the paths, each given at most once.
    void include(const FileItem& item, std::size_t position);
    PropertiesSelectionHeader finish() const;

private:
    std::vector<std::string> paths_;
    std::vector<FileSelection::SelectedRecord> witnesses_;
    std::optional<std::string> commonType_;
    std::int64_t count_ = 0;
    std::optional<FileItem> single_;
    bool anyIdentity_ = false;
};

} // namespace ferrowin
