#include "App/ClipboardRecord.hpp"
#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/FolderPane.hpp"

#include <QApplication>
#include <QClipboard>

namespace ferrowin {

// The clipboard has no change count of its own here: every change of its contents, by this or
// any other application, counts one.
void ClipboardRecord::watch(QObject* context) {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, context,
                     [this] { ++changeCount_; });
}

void ClipboardRecord::recordCut(std::set<std::string> paths) {
    cutPaths_ = std::move(paths);
    cutChangeCount_ = changeCount_;
    dimCutItems();
}

void ClipboardRecord::record(std::set<std::string> cutPaths, IdentityMap identities,
                             IdentityMap parents) {
    identities_ = std::move(identities);
    parents_ = std::move(parents);
    recordCut(std::move(cutPaths));
}

void ClipboardRecord::reset() {
    cutPaths_.clear();
    identities_.reset();
    parents_.reset();
    dimCutItems();
}

void ClipboardRecord::forgetPastedCut() {
    cutPaths_.clear();
    dimCutItems();
}

void ClipboardRecord::forgetIfReplaced() {
    // The count recorded with the cut stays as it was: until the next Cut or Copy every
    // activation clears and redraws again.
    if (cutChangeCount_ != changeCount_)
        reset();
}

void ClipboardRecord::dimCutItems() {
    for (auto* window : app_.windows())
        window->pane().files()->setCutPaths(cutPaths_);
}

} // namespace ferrowin
