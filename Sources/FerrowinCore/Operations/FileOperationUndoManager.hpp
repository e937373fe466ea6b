#pragma once
// The undo manager of a browser window: closure entries on an undo and a redo stack (what is
// registered while undoing goes to the redo stack, and the reverse), plus a switch that makes
// both unavailable while an undo job the shell queued has not finished. Main thread only.

#include <functional>
#include <string>
#include <vector>

namespace ferrowin {

class UndoManager {
public:
    using Action = std::function<void()>;
    virtual ~UndoManager() = default;

    void registerUndo(Action action, std::string name = {});
    virtual bool canUndo() const { return !undoStack_.empty(); }
    virtual bool canRedo() const { return !redoStack_.empty(); }
    virtual void undo();
    virtual void redo();
    void removeAllActions();
    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }
    // The names the Edit menu shows after "Undo" and "Redo"; empty without an entry.
    std::string undoActionName() const { return undoStack_.empty() ? "" : undoStack_.back().name; }
    std::string redoActionName() const { return redoStack_.empty() ? "" : redoStack_.back().name; }

private:
    struct Entry {
        Action action;
        std::string name;
    };
    enum class Mode { normal, undoing, redoing };
    std::vector<Entry> undoStack_;
    std::vector<Entry> redoStack_;
    Mode mode_ = Mode::normal;
};

class FileOperationUndoManager final : public UndoManager {
public:
    // While set, nothing can be undone or redone; the stacks stay as they are.
    bool blocked = false;

    bool canUndo() const override { return !blocked && UndoManager::canUndo(); }
    bool canRedo() const override { return !blocked && UndoManager::canRedo(); }
    void undo() override {
        if (canUndo())
            UndoManager::undo();
    }
    void redo() override {
        if (canRedo())
            UndoManager::redo();
    }
};

} // namespace ferrowin
