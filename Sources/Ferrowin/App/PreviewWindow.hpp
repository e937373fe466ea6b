#pragma once
// The preview of the selected items, in a window of its own beside the browser window, titled
// "Preview": an image or the beginning of a text drawn through Qt, any other item its icon,
// name, kind and size. The arrow keys page through the items; Space or Escape closes it.

#include "Model/FileItem.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace ferrowin {

class PreviewWindow final : public QWidget {
public:
    // The largest file read for a preview; a larger one shows its icon and facts.
    static constexpr qint64 imageBytes = 64 << 20, textBytes = 64 << 10;

    explicit PreviewWindow(QWidget* owner);

    // Shows the first of `items` (at least one), in the order given.
    void show(std::vector<FileItem> items);
    std::size_t shownIndex() const noexcept { return index_; }
    std::size_t itemCount() const noexcept { return items_.size(); }
    const std::string& shownPath() const noexcept { return shownPath_; }
    // What the window shows: "image", "text" or "facts".
    const char* shownKind() const noexcept { return shownKind_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showItem(std::size_t index);
    bool showImage(const FileItem& item);
    bool showText(const FileItem& item);
    void showFacts(const FileItem& item);

    QStackedLayout* stack_ = nullptr;
    QLabel* image_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* facts_ = nullptr;
    QLabel* title_ = nullptr;
    std::vector<FileItem> items_;
    std::size_t index_ = 0;
    std::string shownPath_;
    const char* shownKind_ = "facts";
};

} // namespace ferrowin
