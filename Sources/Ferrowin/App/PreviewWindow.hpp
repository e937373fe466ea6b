#pragma once
// The preview of the selected items, in a window of its own beside the browser window, titled
// "Preview": an image rendered by the confined thumbnail helper, the beginning of a text file
// read by that helper, any other item its icon, name, kind and size. No file is opened or
// decoded in this process. The arrow keys page through the items; Space or Escape closes it.

#include "Model/FileItem.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QImage;
class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace ferrowin {

class PreviewWindow final : public QWidget {
public:
    // The edge of a rendered image in points.
    static constexpr double imageSide = 400;

    // Renders the item's image elsewhere and hands it over on this thread, or never.
    using Rendered = std::function<void(const QImage&)>;
    std::function<void(const FileItem&, Rendered)> render;

    // What reading an item's text gave: its text, nothing for a file that holds none, or why it
    // could not be read.
    struct TextRead {
        std::optional<std::string> text;
        std::optional<std::string> failure;
    };
    // Reads the item's text elsewhere and hands it over on this thread, or never.
    using Read = std::function<void(const TextRead&)>;
    std::function<void(const FileItem&, Read)> readText;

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
    void showText(const std::string& path, const TextRead& read);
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
    std::string shownFacts_;
    const char* shownKind_ = "facts";
};

} // namespace ferrowin
