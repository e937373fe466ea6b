/*
 * Pages through a list of items, putting up each one's facts at once and replacing them with an
 * image or text if one arrives. showItem records the index and path, shows the facts page and
 * calls render or readText. Their answers come back through showImage or showText, which compare
 * the path they carry with shownPath_. With the matching callback unset, the facts simply stay.
 */
#include "App/PreviewWindow.hpp"

#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"
#include "Model/PathText.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Views/OutlineModel.hpp"

#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ferrowin {

PreviewWindow::PreviewWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("previewWindow");
    // Closing destroys the window, so the callbacks below hold it through a QPointer and a caller
    // must not keep a plain pointer past the close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 480);
    auto* column = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName("previewTitle");
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    auto* pages = new QWidget(this);
    stack_ = new QStackedLayout(pages);
    image_ = new QLabel(pages);
    image_->setObjectName("previewImage");
    image_->setAlignment(Qt::AlignCenter);
    text_ = new QPlainTextEdit(pages);
    text_->setObjectName("previewText");
    text_->setReadOnly(true);
    // Without focus the text page takes no key presses, so the arrows, Space and Escape reach
    // keyPressEvent.
    text_->setFocusPolicy(Qt::NoFocus);
    auto* factsPage = new QWidget(pages);
    auto* factsColumn = new QVBoxLayout(factsPage);
    icon_ = new QLabel(factsPage);
    icon_->setAlignment(Qt::AlignCenter);
    facts_ = new QLabel(factsPage);
    facts_->setObjectName("previewFacts");
    facts_->setAlignment(Qt::AlignCenter);
    factsColumn->addStretch();
    factsColumn->addWidget(icon_);
    factsColumn->addWidget(facts_);
    factsColumn->addStretch();
    // The order matters: the facts page has no member and is reached by its index, 2, in
    // showFacts.
    stack_->addWidget(image_);
    stack_->addWidget(text_);
    stack_->addWidget(factsPage);
    column->addWidget(pages, 1);
}

void PreviewWindow::show(std::vector<FileItem> items) {
    items_ = std::move(items);
    // An empty list would make items_.at(0) throw.
    showItem(0);
    QWidget::show();
    raise();
    activateWindow();
}

namespace {

// Chosen by the name alone, as the thumbnail helper chooses its decoder.
bool showsAnImage(const FileItem& item) {
    // An unknown extension gives no type and counts as no image, so the item goes to readText.
    const auto type = platform::contentTypeForExtension(PathText::extension(item->name));
    return type && (type->image || type->movie);
}

} // namespace

void PreviewWindow::showItem(std::size_t index) {
    index_ = index;
    const FileItem& item = items_.at(index);
    shownPath_ = item->path;
    title_->setText(qs(ShownNames::visible(item->name)));
    setWindowTitle(qs(L("Preview")));
    showFacts(item);
    if (item->isDirectory)
        return;
    // The answer may come after the window has closed or moved on, so the callbacks hold a guarded
    // pointer and their own copy of the path, not a reference into items_.
    const QPointer window(this);
    const std::string path = item->path;
    if (showsAnImage(item)) {
        if (render)
            render(item, [window, path](const QImage& image) {
                if (window)
                    window->showImage(path, image);
            });
    } else if (readText) {
        readText(item, [window, path](const TextRead& read) {
            if (window)
                window->showText(path, read);
        });
    }
}

// An image or text that arrives for an item no longer shown is dropped.
void PreviewWindow::showImage(const std::string& path, const QImage& image) {
    // A null image leaves the facts on show.
    if (path != shownPath_ || image.isNull())
        return;
    image_->setPixmap(QPixmap::fromImage(image));
    stack_->setCurrentWidget(image_);
    shownKind_ = "image";
}

// A file that holds no text keeps its facts; one whose text could not be read says so below them.
void PreviewWindow::showText(const std::string& path, const TextRead& read) {
    if (path != shownPath_)
        return;
    if (read.failure) {
        // Built from shownFacts_ rather than the label's text, so a second failure replaces the
        // first instead of piling up below it.
        facts_->setText(qs(shownFacts_ + "\n\n" + *read.failure));
        return;
    }
    if (!read.text)
        return;
    text_->setPlainText(qs(*read.text));
    stack_->setCurrentWidget(text_);
    shownKind_ = "text";
}

void PreviewWindow::showFacts(const FileItem& item) {
    // The item's own kind, as the views show it: asking the file would open it here.
    icon_->setPixmap(QIcon::fromTheme(OutlineModel::iconName(item)).pixmap(128, 128));
    std::string facts = ShownNames::visible(item->name) + "\n" + item->type;
    // An item of a paged selection that is not on screen has no facts beyond its name.
    if (!item->isDirectory && item->size >= 0)
        facts += "\n" + QLocale().formattedDataSize(item->size).toStdString();
    shownFacts_ = facts;
    facts_->setText(qs(facts));
    stack_->setCurrentIndex(2);
    shownKind_ = "facts";
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Up:
    case Qt::Key_Left:
        if (index_ > 0)
            showItem(index_ - 1);
        return;
    case Qt::Key_Down:
    case Qt::Key_Right:
        // Adding to index_ avoids the wrap of size() - 1 on an empty list. With three items, index
        // 2 gives 3 < 3, so paging stops at the last.
        if (index_ + 1 < items_.size())
            showItem(index_ + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ferrowin
