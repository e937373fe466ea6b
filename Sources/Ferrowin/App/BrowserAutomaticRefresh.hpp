#pragma once
// Turns requests to list a window's active folder again (from the live watch and from finished
// operations) into at most one reload, never while a name of the window is being edited or
// while an operation of this application is running in the folder, and carries what the reload
// is to select, reveal or rename. The rows on show stay until the folder is read again. Main
// thread only.

#include "Codec/Uuid.hpp"
#include "Model/Job.hpp"
#include "Model/Location.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace ferrowin {

class BrowserWindow;

class BrowserAutomaticRefresh {
public:
    struct Rename {
        std::string path;
        bool operator==(const Rename&) const = default;
    };
    struct Reveal {
        std::set<std::string> paths;
        std::optional<std::string> focus;
        bool operator==(const Reveal&) const = default;
    };
    using SelectionEffect = std::variant<Rename, Reveal>;

    // How often a refresh held back by an inline rename looks again.
    static constexpr auto editingPoll = std::chrono::milliseconds(250);

    explicit BrowserAutomaticRefresh(BrowserWindow& browser);
    ~BrowserAutomaticRefresh();
    BrowserAutomaticRefresh(const BrowserAutomaticRefresh&) = delete;
    BrowserAutomaticRefresh& operator=(const BrowserAutomaticRefresh&) = delete;

    // A refresh asked for while an operation of this application runs in the folder waits for
    // its end (operationsChanged): the operation's batches would each list the folder again.
    void request(std::optional<SelectionEffect> selection);
    // The operation queue changed: a waiting refresh goes once no operation runs in the folder.
    void operationsChanged();
    void cancel();
    bool isPending() const noexcept { return pending_.has_value(); }

    // Whether a finished job changed what a location shows.
    static bool affects(const Job& job, const Location& location);
    // What a finished job's reload selects in a window that shows `shown` with the active tab
    // `tab`; `ownsCreation` tells whether a new empty file was asked for by this window.
    static std::optional<SelectionEffect> effect(const Job& job, const Location& shown,
                                                 bool ownsCreation);

private:
    struct Pending {
        Uuid id;
        Uuid generation;
        Uuid tab;
        Location location;
        std::optional<SelectionEffect> selection;
    };
    struct Wait;

    bool matches(const Pending& pending) const;
    // A name is being edited inline, or an edit waits for its row.
    bool renaming() const;
    // A job of this application that changes the folder shown is running.
    bool operationRunsHere() const;
    void dropCachedListings(const Location& location);
    Awaitable<void> fire(AliveToken alive, Uuid id);

    BrowserWindow& browser_;
    AliveToken alive_;
    std::optional<Pending> pending_;
    Task task_;
};

} // namespace ferrowin
