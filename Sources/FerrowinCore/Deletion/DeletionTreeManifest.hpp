#pragma once
// The sealed record of what every selected folder of a permanent deletion contained when the
// deletion was planned: one SQLite file in the job's checkpoint folder, every folder recorded
// whole in one transaction with all its entries, sealed before anything is removed. The removal
// walk checks every item against it right before removing it, so nothing that appeared in or
// replaced something in a selected folder afterwards is ever removed.

#include "Deletion/DeletionStatus.hpp"
#include "Platform/Sqlite/Sqlite.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class DeletionTreeManifest {
public:
    static constexpr const char* fileName = "deletion-tree.sqlite";
    // Ends every message of the record.
    static constexpr const char* suffix =
        " Remaining items have been kept. Select the remaining items again if you want to delete "
        "a changed selection.";

    using Callback = std::function<void()>;

    // Opens the record at path, or creates it (0600, never over an existing file) with the
    // binding of one plan; a record of another binding is refused.
    DeletionTreeManifest(const std::string& path, const std::string& binding, bool create);
    // A fresh plan's record: created when there is none, reused when an interrupted earlier run
    // of the same job left it whole, created anew when that run was killed while creating it.
    static std::unique_ptr<DeletionTreeManifest> createOrReuse(const std::string& path,
                                                               const std::string& binding);

    bool sealed() const noexcept { return sealed_; }
    void seal();

    // The folder has a row with the contents identity of `status`.
    void validateDirectory(const std::string& path, const deletion::ItemStatus& status);
    // The entry has a row with the contents identity of `status`.
    void validateChild(const std::string& folder, const std::string& name,
                       const deletion::ItemStatus& status);

    // Records (while unsealed) and verifies one selected folder tree; identities are the plan's
    // "<device>:<inode>" of the folder and of its containing folder. Never enters another mount.
    void inspectTree(const std::string& path, const std::string& identity,
                     const std::string& parentIdentity, const Callback& progress,
                     const Callback& afterRecordedChild);

private:
    struct Frame;
    DeletionTreeManifest(const std::string& path, const std::string& binding, bool create,
                         bool acceptIncomplete);
    void createSchema(const std::string& binding);
    bool complete();
    void execute(const std::string& sql);
    std::optional<std::string> value(const std::string& sql,
                                     const std::vector<std::string>& values);
    void captureDirectory(int fd, const std::string& path, const deletion::ItemStatus& status,
                          const Callback& validate, const Callback& progress,
                          const Callback& afterRecordedChild);

    sqlite::Connection db_;
    bool sealed_ = false;
    bool incomplete_ = false;
};

} // namespace ferrowin
