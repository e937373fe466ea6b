#pragma once
// What this application last wrote to the system clipboard: the paths of a pending Cut, the
// bindings of the items written, which a later Paste binds its job to, and the clipboard change
// each was recorded at. Every window dims the cut items, and only those. Main executor only.

#include "Model/Job.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class QObject;

namespace ferrowin {

class AppDelegate;

class ClipboardRecord final {
public:
    explicit ClipboardRecord(AppDelegate& app) : app_(app) {}
    ClipboardRecord(const ClipboardRecord&) = delete;
    ClipboardRecord& operator=(const ClipboardRecord&) = delete;

    // Counts every change of the clipboard while the context lives.
    void watch(QObject* context);
    // A Cut (or, with no paths, a Copy) of files just written to the clipboard.
    void recordCut(std::set<std::string> paths);
    // The same with the bindings of the items written.
    void record(std::set<std::string> cutPaths, IdentityMap identities, IdentityMap parents);
    // A text written to the clipboard: no cut is pending and no bindings are recorded.
    void reset();
    // The cut was pasted: its items are no longer dimmed; the bindings stay for another Paste.
    void forgetPastedCut();
    // Forgets the cut when the clipboard changed since it was recorded.
    void forgetIfReplaced();

    std::int64_t changeCount() const noexcept { return changeCount_; }
    std::int64_t cutChangeCount() const noexcept { return cutChangeCount_; }
    const std::set<std::string>& cutPaths() const noexcept { return cutPaths_; }
    const std::optional<IdentityMap>& identities() const noexcept { return identities_; }
    const std::optional<IdentityMap>& parents() const noexcept { return parents_; }

private:
    void dimCutItems();

    AppDelegate& app_;
    std::set<std::string> cutPaths_;
    std::int64_t cutChangeCount_ = -1;
    std::optional<IdentityMap> identities_;
    std::optional<IdentityMap> parents_;
    std::int64_t changeCount_ = 0;
};

} // namespace ferrowin
