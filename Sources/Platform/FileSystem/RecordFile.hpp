#pragma once
// Whole-record writes: a record file is either its old content or its new content, never a
// mixture, and is on stable storage with its folder entry when the call returns.

#include <string>
#include <string_view>

namespace ferrowin::platform {

// Writes `bytes` to a temporary name in the record's folder (".record-<random>.writing", which no
// recovery scan matches), flushes it, renames it over `path` and flushes the folder. Returns 0 or
// the errno value; on failure the temporary name is removed and `path` is unchanged.
int writeRecordFile(const std::string& path, std::string_view bytes, unsigned mode = 0600) noexcept;
// The same without either flush, for a caller that puts many records on stable storage with one
// flush of their volume (flushVolume) before anything relies on them.
int writeRecordFileUnflushed(const std::string& path, std::string_view bytes,
                             unsigned mode = 0600) noexcept;

// The same with the bytes flushed before they take the record's name and the folder entry left
// to the caller, who flushes it together with other folders.
int writeRecordFileEntryUnflushed(const std::string& path, std::string_view bytes,
                                  unsigned mode = 0600) noexcept;

// Whether a name is one of the temporary names of writeRecordFile.
bool isRecordWriteName(std::string_view name) noexcept;

} // namespace ferrowin::platform
