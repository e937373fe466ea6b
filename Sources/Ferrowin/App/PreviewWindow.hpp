#pragma once
// The preview of the selected items, in a window of its own beside the browser window, titled
// "Preview": an image rendered by the confined thumbnail helper (no image is decoded in this
// process), the beginning of a text file, any other item its icon, name, kind and size. Only a
// regular file is read, and never in a way that waits. The arrow keys page through the items;
// Space or Escape closes it.

#include "Model/FileItem.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QImage;
class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace ferrowin {

class PreviewWindow final : public QWidget {
public:
    // The most of a file read for its text, and the edge of a rendered image in points.
    static constexpr qint64 textBytes = 64 << 10;
    static constexpr double imageSide = 400;

    // Renders the item's image elsewhere and hands it over on this thread, or never.
    using Rendered = std::function<void(const QImage&)>;
    std::function<void(const FileItem&, Rendered)> render;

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
    void showImage(const std::string& path, const QImage& image);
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
