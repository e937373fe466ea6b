#pragma once
// Publication item by item, for volumes that can neither rename exclusively nor stand in with a
// hard link: the staged tree is recreated at its final name, every item created exclusively
// (never over an existing one), its data copied and verified by this object, each step journaled
// in the recovery root "<key>.exclusive-publication" in the job's checkpoint folder. A run
// resumes from the journal; a rollback removes only what the journal proves was created here.
//
// Recovery root: "plan.json" (what is published), "entries.jsonl" (one JSON line per step,
// flushed: an item about to be created, an item created with its identity, an item complete
// with its identity and version signature, a name found taken), "complete" (every item is in
// place). Every journaled item is checked against its line before each pass, and a published
// folder may hold nothing the journal does not name. A root an earlier version left with
// "journal.txt" is read too; its finished items count as created and are proved again.

#include "Codec/JsonCodec.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class ExclusivePublication {
public:
    struct Entry {
        std::string path; // "" for the root, else "/" and the path below it
        std::string kind; // "file", "folder" or "link"
        std::int64_t size = 0;
        static constexpr auto jsonFields() {
            using E = Entry;
            using json::field;
            return std::tuple{field("path", &E::path), field("kind", &E::kind),
                              field("size", &E::size)};
        }
        bool operator==(const Entry&) const = default;
    };
    struct Plan {
        std::string source;      // the job item
        std::string from;        // the staged item
        std::string destination; // the final path
        std::vector<Entry> entries;
        // "<device>:<inode>" of the destination's folder when the plan was made; a root an
        // earlier version left has none, and then creates no top item any more.
        std::optional<std::string> parentIdentity;
        static constexpr auto jsonFields() {
            using P = Plan;
            using json::field;
            return std::tuple{field("source", &P::source), field("from", &P::from),
                              field("destination", &P::destination), field("entries", &P::entries),
                              field("parentIdentity", &P::parentIdentity)};
        }
    };
    // One journal line; a later line for the same index adds to the earlier ones.
    struct Destination {
        std::int64_t index = 0;
        std::optional<std::string> identity;  // "<device>:<inode>" of the item created
        std::optional<std::string> signature; // its version once complete
        std::optional<std::string> note;      // "creating" before the attempt, "foreign" after
                                              // the name was found taken
        static constexpr auto jsonFields() {
            using D = Destination;
            using json::field;
            return std::tuple{field("index", &D::index), field("identity", &D::identity),
                              field("signature", &D::signature), field("note", &D::note)};
        }
    };
    struct Callbacks {
        std::function<void(const std::string& path)> synchronize;
        // Carries the staged item's metadata over to the published one.
        std::function<void(const std::string& staged, const std::string& published)> metadata;
        std::function<void()> progress;
        // Called with "reserved", "data", "complete" and "rollbackRemoval" once the state it
        // names is on disk; crash tests stop the process there.
        std::function<void(const std::string& phase)> hook;
    };

    static constexpr const char* refusal =
        "An interrupted publication item changed or is unowned. It has been left untouched: ";

    // The recovery root of the source's publication in a checkpoint folder.
    static std::string rootFor(const std::string& checkpointFolder, const std::string& source);
    static bool exists(const std::string& root);

    // Starts a publication of `from` at `destination`, or resumes the one recorded at root,
    // which must be of this very source, staged item and destination. The staged item must be
    // this job's own (a ".tarnquill-<job>-….partial" component, the job being the name of the
    // root's folder) and apart from both the source and the destination.
    ExclusivePublication(std::string root, const std::string& source, const std::string& from,
                         const std::string& destination, Callbacks callbacks);
    // Reopens the publication recorded at root, once the root is proved to be its item's in its
    // job's folder.
    ExclusivePublication(std::string root, Callbacks callbacks);

    // Publishes what is left, then `commit`s the pair, removes the staged tree and the root.
    void run(const std::function<void(const std::string& source, const std::string& destination)>&
                 commit);
    // Removes every item the journal proves this publication created (a file only while its
    // bytes are a prefix of the staged file's), deepest first, then the root. Refuses, keeping
    // everything, after the publication was complete.
    void rollback();

    // A complete publication cancelled before its commit: the published tree, every item proved
    // the one journaled at its version, as a snapshot whose removal goes to `destination`.
    TransferSourceRemoval completeSnapshot(const std::string& destination) const;

    const Plan& plan() const noexcept { return plan_; }
    bool complete() const;

private:
    struct Step {
        bool pending = false;
        std::optional<std::string> identity;
        std::optional<std::string> signature; // complete at this version
        bool foreign = false;                 // the name was found taken by something else
    };
    void reopen();
    std::string checkpointRoot() const;
    void loadJournal();
    void loadEarlierJournal();
    void save(const Destination& line);
    void sign(std::size_t index, const std::string& path);
    // Every journaled item is still the one created (and, once signed, at its version; with
    // `complete`, every item is signed); a published folder holds nothing unjournaled. With
    // `allowMissing`, items an interrupted rollback removed are passed over.
    void validateDestinations(bool complete, bool allowMissing = false) const;
    void publishEntry(std::size_t index);
    void create(std::size_t index, const std::string& staged, const std::string& path);
    void checkOwnership() const;
    // The item's destination folder, opened and proved to be the one the plan recorded (the top
    // item) or the one this publication created and journaled (every other item).
    platform::UniqueFd parent(std::size_t index) const;
    void copyData(const std::string& staged, const std::string& path, const std::string& identity);
    void hook(const std::string& phase) const;
    void synchronize(const std::string& path) const;
    std::string stagedPath(const Entry& entry) const { return plan_.from + entry.path; }
    std::string publishedPath(const Entry& entry) const { return plan_.destination + entry.path; }

    std::string root_;
    Callbacks callbacks_;
    Plan plan_;
    std::map<std::size_t, Step> steps_;
};

} // namespace ferrowin
