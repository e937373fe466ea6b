/*
 * Ties a drag of files to the records the view held when it started. Writing an item leaves its
 * record pending; when the drag begins, the paths are read back from the drag's data and bound to
 * identities only if they match those records exactly. A drop inside the application finds the
 * selection by the address of that data and asks it for the bindings. Begun selections sit in one
 * set shared by the process, which clearing and destruction both leave.
 */
#include "Views/FileDragSelection.hpp"

#include "Browser/BreadcrumbButton.hpp"

#include "Codec/JsonCodec.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"

#include <QMimeData>

#include <set>

namespace ferrowin {

FileDragItem fileDragWriter(const FileDragRecord& record) {
    FileDragItem item;
    item.url = QUrl::fromLocalFile(QString::fromStdString(record.path));
    try {
        const std::string text = json::encode(record.entry());
        item.metadata = QByteArray(text.data(), qsizetype(text.size()));
    } catch (...) {
        // An item that cannot be encoded still goes out as a URL; its empty metadata tells
        // fileDragData to leave the metadata type off.
        item.metadata.clear();
    }
    return item;
}

std::unique_ptr<QMimeData> fileDragData(const std::vector<FileDragItem>& items) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    urls.reserve(qsizetype(items.size()));
    QByteArray metadata;
    bool complete = true;
    for (const auto& item : items) {
        urls.push_back(item.url);
        complete = complete && !item.metadata.isEmpty();
        metadata += item.metadata;
        metadata += '\n';
    }
    data->setUrls(urls);
    // Metadata is all or nothing: three files of which one failed to encode give three URLs and no
    // metadata at all.
    if (complete && !items.empty())
        data->setData(fileMetadataMimeType, metadata);
    return data;
}

namespace {

// The selections whose drag has begun; main thread only.
std::set<FileDragSelection*>& begunSelections() {
    static std::set<FileDragSelection*> selections;
    return selections;
}

} // namespace

FileDragSelection::~FileDragSelection() {
    // forDrag dereferences the pointers in this set, so a destroyed selection must not stay in it.
    begunSelections().erase(this);
}

FileDragSelection* FileDragSelection::forDrag(const QMimeData& data) {
    for (auto* selection : begunSelections())
        if (selection->board_ == &data)
            return selection;
    return nullptr;
}

FileDragItem FileDragSelection::writer(const FileDragRecord& record) {
    // A known path is updated even at the limit. With 10,001 different paths the last record is
    // dropped though its item is still written, so begin() finds no exact match and leaves the
    // drag unbound.
    if (auto found = pending_.find(record.path); found != pending_.end())
        found->second = record;
    else if (pending_.size() < recordLimit)
        pending_.emplace(record.path, record);
    return fileDragWriter(record);
}

void FileDragSelection::begin(const QMimeData& data) {
    paths_.clear();
    paths_ = droppedFilePaths(data);
    board_ = &data;
    begunSelections().insert(this);
    identities_.reset();
    parentIdentities_.reset();
    sourceEntries_.clear();
    const std::set<std::string> read(paths_.begin(), paths_.end());
    // Both containers iterate in sorted order, so equal sets match pair by pair. The sizes are
    // compared first because std::equal would otherwise read past the end of a shorter pending
    // map.
    const bool same =
        read.size() == pending_.size() &&
        std::equal(read.begin(), read.end(), pending_.begin(),
                   [](const std::string& path, const auto& entry) { return path == entry.first; });
    if (!paths_.empty() && paths_.size() <= recordLimit && same) {
        std::vector<FileDragRecord> records;
        records.reserve(pending_.size());
        for (const auto& [path, record] : pending_)
            records.push_back(record);
        try {
            auto bound = FileSelection::dragBindings(records, paths_);
            identities_ = std::move(bound.entries);
            parentIdentities_ = std::move(bound.parents);
            for (const auto& path : paths_)
                if (auto found = pending_.find(path); found != pending_.end())
                    sourceEntries_.push_back(found->second.entry());
        } catch (const std::exception&) {
            // Left unbound: every drop target of the application refuses the drag.
        }
    }
    // Cleared whether or not the binding succeeded, so the next drag's records do not mix with
    // these.
    pending_.clear();
}

void FileDragSelection::clear() {
    pending_.clear();
    paths_.clear();
    sourceEntries_.clear();
    identities_.reset();
    parentIdentities_.reset();
    board_ = nullptr;
    begunSelections().erase(this);
}

const IdentityMap& FileDragSelection::bindings(const QMimeData& data,
                                               const std::vector<std::string>& paths) const {
    // The paths must also come in the order they were read back: the same files in another order
    // are refused.
    if (board_ != &data || paths != paths_ || !identities_ || !parentIdentities_)
        throw ServiceError(
            L("The dragged file selection changed or is incomplete. Start the drag again."));
    return *identities_;
}

} // namespace ferrowin
