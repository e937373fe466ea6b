#pragma once
// Folder enumeration for the "directory", "search", "trash" and "volumes" services: which
// entries are never listed, how a path found under the resolved folder becomes a path under the
// folder the user asked for, and the search tests that look at the file system.

#include "Model/FileItem.hpp"
#include "Model/SearchOptions.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

class WorkerOutput;

// Serves one of the four enumeration services; fails with the error that ends the request.
void enumerate(const WorkerRequest& request, WorkerOutput& output);

// The part of path below physicalRoot, else below root, without a leading "/"; nothing when it
// lies below neither.
std::optional<std::string> relativePath(std::string_view path, std::string_view root,
                                        std::string_view physicalRoot);
// root taken as a folder, with relative appended.
std::string logicalPath(std::string_view relative, std::string_view root);

// Search tests on the item at path (its own status, links not followed), or on the status
// already read of the entry with that name.
bool matchesSearchAccessed(const SearchOptions& options, const std::string& path);
bool matchesSearchAccessed(const SearchOptions& options, const struct statx& status);
bool matchesSearchCreated(const SearchOptions& options, const std::string& path);
bool matchesSearchCreated(const SearchOptions& options, const struct statx& status);
bool matchesSearchFileExtension(const SearchOptions& options, const std::string& path);
bool matchesSearchFileExtension(const SearchOptions& options, std::string_view name,
                                const struct statx& status);
bool matchesSearchSize(const SearchOptions& options, const std::string& path);
bool matchesSearchSize(const SearchOptions& options, const struct statx& status);
// The kind category: "Any", "Folders", or the type of the item's extension for "Images",
// "Audio", "Video" and "Documents"; any other category accepts everything.
bool matchesCategory(const FileItem& item, std::string_view category);

} // namespace ferrowin
