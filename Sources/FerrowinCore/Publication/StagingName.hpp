#pragma once
// The names of the entries a job stages beside its destinations, ".tarnquill-<owner>-<tail>":
// the owner is the job's id (its checkpoint folder's name), the tail a source's key or a fresh
// UUID and a suffix ending in ".partial". A job takes back only names of its own, and listings
// hide the staged names a running or interrupted job leaves.

#include <string>
#include <string_view>

namespace ferrowin::StagingName {

// What a staged entry of each kind ends in.
inline constexpr char partial[] = ".partial";                  // a copied file
inline constexpr char treePartial[] = ".tree.partial";         // a copied folder
inline constexpr char linkPartial[] = ".link.partial";         // a new link
inline constexpr char replacedPartial[] = ".replaced.partial"; // a replaced destination's backup
inline constexpr char filePartial[] = ".file.partial";         // a new empty file
inline constexpr char folderPartial[] = ".folder.partial";     // a new folder
inline constexpr char artifactPartial[] = ".artifact.partial"; // an archive being made

// ".tarnquill-<owner>-", which every staged name of the owner begins with.
std::string prefix(std::string_view owner);
// The prefix, the first 20 digits of the source's record key, the suffix: one name per source
// within a job, so that a run after an interruption finds it again.
std::string keyed(std::string_view owner, std::string_view source, std::string_view suffix);
// The prefix, a fresh UUID, the suffix.
std::string unique(std::string_view owner, std::string_view suffix);
// ".tarnquill-group-<owner>-<UUID>.partial": the folder that gathers a selection.
std::string group(std::string_view owner);

// The name begins with the owner's prefix and ends in ".partial".
bool owned(std::string_view name, std::string_view owner);
// The name is staged by a running or interrupted job and never listed. A new empty file and a
// replaced destination's backup are listed: what an interrupted job left there stays visible.
bool hidden(std::string_view name);

} // namespace ferrowin::StagingName
