#pragma once
// The bookkeeping of one drag of files out of a file view: the records of the items written to
// the drag's data, and, once the drag begins, the paths read back from that data bound to the
// identities the view saw. A drop inside the application reads the bindings from the dragging
// source (a FileDragMetadataSource), never from the data itself. Main thread only.

#include "Model/FileDrop.hpp"
#include "Model/Job.hpp"

#include <QByteArray>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ferrowin {

// The application's own type of drag metadata: one JSON drag entry per line, in the order of
// the data's file URLs.
inline constexpr const char* fileMetadataMimeType = "nl.pmorvik.tarnquill.file-metadata";

// What one dragged file contributes to the drag's data.
struct FileDragItem {
    QUrl url;
    // The encoded FileDragEntry; empty when it could not be encoded.
    QByteArray metadata;
};

FileDragItem fileDragWriter(const FileDragRecord& record);
// The drag's data: "text/uri-list" and, when every item has it, the metadata type.
std::unique_ptr<QMimeData> fileDragData(const std::vector<FileDragItem>& items);

class FileDragSelection final {
public:
    static constexpr std::size_t recordLimit = 10'000;

    FileDragSelection() = default;
    FileDragSelection(const FileDragSelection&) = delete;
    FileDragSelection& operator=(const FileDragSelection&) = delete;
    ~FileDragSelection();

    // The selection whose drag carries this data: Qt names no dragging source to a target
    // that is handed synthesised events, but the data a drag carries is its own object.
    static FileDragSelection* forDrag(const QMimeData& data);

    // Remembers the record under its path (a new path only below the limit) and answers its
    // part of the drag's data.
    FileDragItem writer(const FileDragRecord& record);
    // The drag begins with this data: its paths are read back and, when they are exactly the
    // remembered records, bound to their identities. Nothing is reported.
    void begin(const QMimeData& data);
    void clear();
    // The identities of the dragged items, when `data` is still the drag's and `paths` are the
    // read-back paths in order; else "The dragged file selection changed or is incomplete. …".
    const IdentityMap& bindings(const QMimeData& data, const std::vector<std::string>& paths) const;

    const std::map<std::string, FileDragRecord>& pending() const noexcept { return pending_; }
    const std::vector<std::string>& paths() const noexcept { return paths_; }
    const std::optional<IdentityMap>& identities() const noexcept { return identities_; }
    const std::optional<IdentityMap>& parentIdentities() const noexcept {
        return parentIdentities_;
    }
    const std::vector<FileDragEntry>& sourceEntries() const noexcept { return sourceEntries_; }
    // The data of the drag that began, while it runs.
    const QMimeData* board() const noexcept { return board_; }

private:
    std::map<std::string, FileDragRecord> pending_;
    std::vector<std::string> paths_;
    std::optional<IdentityMap> identities_;
    std::optional<IdentityMap> parentIdentities_;
    std::vector<FileDragEntry> sourceEntries_;
    // Qt's drag data has no name or change count of its own: the object the drag carries is
    // its identity, and only this process may change it.
    const QMimeData* board_ = nullptr;
};

// A dragging source that exposes its drag's bookkeeping to drops inside the application.
class FileDragMetadataSource {
public:
    virtual ~FileDragMetadataSource() = default;
    virtual FileDragSelection& fileDragSelection() = 0;
};

} // namespace ferrowin
