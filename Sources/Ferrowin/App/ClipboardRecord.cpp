// The cut record against the system clipboard, and what activation and its loss end.

#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include <QApplication>
#include <QClipboard>

namespace ferrowin {

// The clipboard has no change count of its own here: every change of its contents, by this or
// any other application, counts one.
void AppDelegate::watchClipboard() {
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                     applicationWatch_.get(), [this] { ++clipboardChangeCount_; });
}

void AppDelegate::recordCut(std::set<std::string> paths) {
    cutPaths_ = std::move(paths);
    cutChangeCount_ = clipboardChangeCount_;
    clipboardChanged();
}

void AppDelegate::recordClipboard(std::set<std::string> cutPaths, IdentityMap identities,
                                  IdentityMap parents) {
    clipboardIdentities_ = std::move(identities);
    clipboardParents_ = std::move(parents);
    recordCut(std::move(cutPaths));
}

void AppDelegate::resetClipboardRecord() {
    cutPaths_.clear();
    clipboardIdentities_.reset();
    clipboardParents_.reset();
    clipboardChanged();
}

void AppDelegate::forgetPastedCut() {
    cutPaths_.clear();
    clipboardChanged();
}

void AppDelegate::clipboardChanged() {
    for (auto* window : windows_)
        window->pane().files()->setCutPaths(cutPaths_);
}

void AppDelegate::applicationDidBecomeActive() {
    // The count recorded with the cut stays as it was: until the next Cut or Copy every
    // activation clears and redraws again.
    if (cutChangeCount_ != clipboardChangeCount_) {
        cutPaths_.clear();
        clipboardIdentities_.reset();
        clipboardParents_.reset();
        clipboardChanged();
    }
    if (updateNotifications_)
        updateNotifications_->check(false);
}

void AppDelegate::applicationDidResignActive() {
    if (TabDragSession::current())
        TabDragSession::cleanUpCurrent();
    for (auto* window : windows_)
        window->pane().locationBar()->cancelDropHover();
    fileDrops().cancel();
}

} // namespace ferrowin
