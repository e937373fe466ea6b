#pragma once
// The preview of a selected item, in a window of its own beside the browser window: an image
// or the beginning of a text drawn through Qt, any other item its icon, name, kind and size.
// Space or Escape closes it; the arrow keys move the browser's selection, and the preview
// follows it.

#include "Model/FileItem.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace ferrowin {

class PreviewWindow final : public QWidget {
public:
    // The largest file read for a preview; a larger one shows its icon and facts.
    static constexpr qint64 imageBytes = 64 << 20, textBytes = 64 << 10;

    explicit PreviewWindow(QWidget* owner);

    void show(const FileItem& item);
    const std::string& shownPath() const noexcept { return shownPath_; }
    // What the window shows: "image", "text" or "facts".
    const char* shownKind() const noexcept { return shownKind_; }

    // An arrow key for the browser's selection.
    std::function<void(QKeyEvent&)> moveSelection;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool showImage(const FileItem& item);
    bool showText(const FileItem& item);
    void showFacts(const FileItem& item);

    QStackedLayout* stack_ = nullptr;
    QLabel* image_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* facts_ = nullptr;
    QLabel* title_ = nullptr;
    std::string shownPath_;
    const char* shownKind_ = "facts";
};

} // namespace ferrowin
