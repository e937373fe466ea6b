/*
 * Pairs a small tree with searches whose expected results depend on its exact names, sizes and
 * times, so neither half can change alone. makeSearchTree must fill an empty folder before a case
 * runs: an extra entry would turn up in the cases that expect everything. Each case starts from
 * default SearchOptions and sets just the fields under test, and its result is the set of names
 * found at every depth, without the searched folder itself.
 */
#pragma once
// A folder tree for searches and one case per search criterion, with the names each finds;
// the in-process and the end-to-end tests run the same table.

#include "Model/SearchOptions.hpp"
#include "TestFolders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace ferrowin::testing {

// Takes whole seconds. utimensat expects the access time first and the modification time second,
// and with AT_SYMLINK_NOFOLLOW a link would be stamped itself, not its target.
inline void setTimes(const std::string& path, time_t accessed, time_t modified) {
    const timespec times[2] = {{accessed, 0}, {modified, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the times of " + path);
}

inline void makeSearchTree(const TemporaryFolder& folder) {
    makeFolder(folder / "docs");
    writeFile(folder / "docs/Report.TXT", "12345");
    writeFile(folder / "docs/report.pdf", std::string(2000, 'x'));
    writeFile(folder / "photo.jpg", "123");
    writeFile(folder / "song.flac");
    writeFile(folder / "clip.mkv");
    writeFile(folder / "empty");
    // A folder with a document's extension tells the criteria apart: the Documents category finds
    // it, while the extension and size criteria drop it.
    makeFolder(folder / "pics.txt");
    // Times are stamped after all writing, because a later write would move them again. The two
    // folders are left out and keep the current time, so "modified after" finds them and "modified
    // before" does not.
    for (const char* name :
         {"docs/Report.TXT", "docs/report.pdf", "photo.jpg", "song.flac", "clip.mkv", "empty"})
        setTimes(folder / name, 2000000000, 1500000000);
    // Both times equal the limits used by the "before" cases, so photo.jpg is found only if those
    // limits are inclusive.
    setTimes(folder / "photo.jpg", 1000000000, 1000000000);
}

struct SearchCase {
    const char* label;
    SearchOptions options;
    // Duplicates count: a name found twice would not match.
    std::vector<std::string> found; // names
};

inline std::vector<SearchCase> searchCases() {
    auto with = [](auto&& set) {
        SearchOptions o;
        set(o);
        return o;
    };
    const std::vector<std::string> everything = {"docs",      "Report.TXT", "report.pdf",
                                                 "photo.jpg", "song.flac",  "clip.mkv",
                                                 "empty",     "pics.txt"};
    return {
        {"no criteria", {}, everything},
        {"contains, any case",
         with([](auto& o) { o.query = "REPORT"; }),
         {"Report.TXT", "report.pdf"}},
        {"starts with",
         with([](auto& o) {
             // Report.TXT and report.pdf contain a "p" too, but not at the start, so they must
             // stay out.
             o.query = "p";
             o.nameMatch = SearchNameMatch::startsWith;
         }),
         {"photo.jpg", "pics.txt"}},
        {"exact name",
         with([](auto& o) {
             // The file is called "empty", so an exact match ignores case as well.
             o.query = "EMPTY";
             o.nameMatch = SearchNameMatch::exactName;
         }),
         {"empty"}},
        {"modified after",
         with([](auto& o) { o.modifiedAfter = 1400000000; }),
         {"docs", "Report.TXT", "report.pdf", "song.flac", "clip.mkv", "empty", "pics.txt"}},
        {"modified before, inclusive",
         with([](auto& o) { o.modifiedBefore = 1000000000; }),
         {"photo.jpg"}},
        {"accessed before", with([](auto& o) { o.accessedBefore = 1000000000; }), {"photo.jpg"}},
        {"created long ago", with([](auto& o) { o.createdBefore = 1000; }), {}},
        {"images", with([](auto& o) { o.category = "Images"; }), {"photo.jpg"}},
        {"audio", with([](auto& o) { o.category = "Audio"; }), {"song.flac"}},
        {"video", with([](auto& o) { o.category = "Video"; }), {"clip.mkv"}},
        {"documents",
         with([](auto& o) { o.category = "Documents"; }),
         {"Report.TXT", "report.pdf", "pics.txt"}},
        {"folders", with([](auto& o) { o.category = "Folders"; }), {"docs", "pics.txt"}},
        {"an unknown category", with([](auto& o) { o.category = "Spreadsheets"; }), everything},
        {"extension, regular files only",
         with([](auto& o) { o.fileExtension = " .txt "; }),
         {"Report.TXT"}},
        {"blank extension", with([](auto& o) { o.fileExtension = "  "; }), everything},
        {"minimum size",
         with([](auto& o) { o.minimumSizeBytes = 4; }),
         {"Report.TXT", "report.pdf"}},
        {"maximum size",
         with([](auto& o) { o.maximumSizeBytes = 5; }),
         {"Report.TXT", "photo.jpg", "song.flac", "clip.mkv", "empty"}},
        {"minimum size 0 still drops folders",
         with([](auto& o) { o.minimumSizeBytes = 0; }),
         {"Report.TXT", "report.pdf", "photo.jpg", "song.flac", "clip.mkv", "empty"}},
    };
}

} // namespace ferrowin::testing
