/*
 * Runs undo and redo entries; mode_ tells registerUndo, when a running action registers its own
 * reverse, which stack that belongs on.
 */
#include "Operations/FileOperationUndoManager.hpp"

#include "Runtime/Checks.hpp"

#include <utility>

namespace ferrowin {

void UndoManager::registerUndo(Action action, std::string name) {
    FERROWIN_CHECK_MAIN_THREAD();
    Entry entry{std::move(action), std::move(name)};
    if (mode_ == Mode::undoing) {
        redoStack_.push_back(std::move(entry));
        return;
    }
    // A new action by the user makes what was undone unreachable.
    if (mode_ == Mode::normal)
        redoStack_.clear();
    // While redoing, the entry lands here with the redo stack left alone, so further redo steps
    // remain.
    undoStack_.push_back(std::move(entry));
}

void UndoManager::undo() {
    FERROWIN_CHECK_MAIN_THREAD();
    if (undoStack_.empty())
        return;
    // The entry is taken off before it runs, since its action may push onto the stacks.
    Entry entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    mode_ = Mode::undoing;
    entry.action();
    mode_ = Mode::normal;
}

void UndoManager::redo() {
    FERROWIN_CHECK_MAIN_THREAD();
    if (redoStack_.empty())
        return;
    Entry entry = std::move(redoStack_.back());
    redoStack_.pop_back();
    mode_ = Mode::redoing;
    entry.action();
    mode_ = Mode::normal;
}

void UndoManager::removeAllActions() {
    FERROWIN_CHECK_MAIN_THREAD();
    undoStack_.clear();
    redoStack_.clear();
}

} // namespace ferrowin
