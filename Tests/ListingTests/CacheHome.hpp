#pragma once
// One private $XDG_CACHE_HOME per test process, set before the listing cache is first used
// (the cache's location is fixed once per process) and removed at exit.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ferrowin::testing {

inline const std::string& cacheHome() {
    static const std::string home = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ferrowin-cache-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(getenv("XDG_CACHE_HOME"), ignored);
        });
        return pattern;
    }();
    return home;
}

// The protected parent below the test's cache home.
inline std::string cacheParent() {
    return cacheHome() + "/Tarnquill/FerrowinBrowsingCache-v1";
}

inline std::string authorityRoot() {
    return cacheParent() + "/Tarnquill-ListingCache-v1";
}

} // namespace ferrowin::testing
