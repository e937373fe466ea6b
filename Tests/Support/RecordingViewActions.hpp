/*
 * Each override turns its arguments into a line of text and appends it to one shared list, calls,
 * so a test can compare a sequence of gestures with plain strings. The answers are read when the
 * gesture arrives, so a test sets them beforehand. Taking the lines empties the list between
 * steps, while filtering by prefix leaves it as it was.
 */
#pragma once
// The window's side of the file views' gestures as a test sees them: every gesture recorded as a
// short line, in order, with the answers a test sets for a typed search and a drop.

#include "Views/FileViewActions.hpp"

#include <QKeyEvent>
#include <QMenu>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::testing {

class RecordingViewActions final : public FileViewActions {
public:
    void openSelection() override { calls.push_back("open"); }
    void openInTab(const FileItem& item) override { calls.push_back("tab " + item->name); }
    void renameSelection() override { calls.push_back("rename"); }
    void renameItem(const FileItem& item, const std::string& name) override {
        calls.push_back("rename " + item->name + " to " + name);
    }
    void previewSelection() override { calls.push_back("preview"); }
    bool startSearch(const QKeyEvent& event) override {
        calls.push_back("search " + event.text().toStdString());
        return takesSearch;
    }
    QMenu* contextMenu() override {
        calls.push_back("menu");
        // The menu stays a member of this object: the caller must not delete it, nor use it once
        // the recorder is gone.
        return &menu;
    }
    void selectionChanged(const std::set<std::string>& paths) override {
        std::string names;
        // The set gives its paths sorted, not in the order of selection: "/a/x" and "/b/c" become
        // "selection x,c".
        for (const auto& path : paths)
            names += (names.empty() ? "" : ",") + std::filesystem::path(path).filename().string();
        calls.push_back("selection " + names);
    }
    void sortChanged(const std::string& key, bool ascending) override {
        calls.push_back("sort " + key + (ascending ? " ascending" : " descending"));
    }
    Qt::DropAction dropOperation(const QMimeData&, const std::optional<std::string>& into,
                                 bool accepting) override {
        calls.push_back(std::string(accepting ? "accept " : "validate ") +
                        (into ? std::filesystem::path(*into).filename().string() : "shown"));
        return dropAnswer;
    }
    void dropped(const std::vector<std::string>& paths, const Location& at,
                 Qt::DropAction operation) override {
        // Any operation but a copy reads " move", a link too.
        calls.push_back("dropped " + std::to_string(paths.size()) + " at " + at.folderPath() +
                        (operation == Qt::CopyAction ? " copy" : " move"));
    }
    void fileDragEnded() override { ++dragsEnded; }
    void navigate(const Location& location) override {
        calls.push_back("navigate " + location.folderPath());
    }

    // The calls since the last look, and forgets them.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    // The calls that begin with `prefix`, in order.
    std::vector<std::string> named(std::string_view prefix) const {
        // The prefix "rename" finds both "rename" and "rename a to b".
        std::vector<std::string> found;
        for (const auto& each : calls)
            if (each.starts_with(prefix))
                found.push_back(each);
        return found;
    }

    std::vector<std::string> calls;
    // Counted apart from the lines, so taking them does not reset it.
    int dragsEnded = 0;
    bool takesSearch = false;
    Qt::DropAction dropAnswer = Qt::CopyAction;
    // A menu is a widget, so a QApplication must exist before the recorder is made.
    QMenu menu;
};

} // namespace ferrowin::testing
