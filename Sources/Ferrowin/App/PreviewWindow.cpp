#include "App/PreviewWindow.hpp"

#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Model/PathHelpers.hpp"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ferrowin {

PreviewWindow::PreviewWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("previewWindow");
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
    stack_->addWidget(image_);
    stack_->addWidget(text_);
    stack_->addWidget(factsPage);
    column->addWidget(pages, 1);
}

namespace {

// The item (a link's target) opened only when it is a regular file: a FIFO, socket or device
// would block the window on its read. Opening without blocking lets the check come first.
std::unique_ptr<QFile> openRegular(const FileItem& item) {
    if (item->isDirectory)
        return nullptr;
    const int fd = ::open(item->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace

void PreviewWindow::show(std::vector<FileItem> items) {
    items_ = std::move(items);
    showItem(0);
    QWidget::show();
    raise();
    activateWindow();
}

void PreviewWindow::showItem(std::size_t index) {
    index_ = index;
    const FileItem& item = items_.at(index);
    shownPath_ = item->path;
    title_->setText(qs(ShownNames::visible(item->name)));
    setWindowTitle(qs(L("Preview")));
    if (!showText(item))
        showFacts(item);
    if (render && !item->isDirectory)
        render(item, [window = QPointer(this), path = item->path](const QImage& image) {
            if (window)
                window->showImage(path, image);
        });
}

// An image that arrives for an item no longer shown is dropped.
void PreviewWindow::showImage(const std::string& path, const QImage& image) {
    if (path != shownPath_ || image.isNull())
        return;
    image_->setPixmap(QPixmap::fromImage(image));
    stack_->setCurrentWidget(image_);
    shownKind_ = "image";
}

bool PreviewWindow::showText(const FileItem& item) {
    const auto file = openRegular(item);
    if (!file)
        return false;
    const QByteArray bytes = file->read(textBytes);
    // Text is what holds no NUL byte and decodes as UTF-8.
    if (bytes.contains('\0'))
        return false;
    const QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        return false;
    text_->setPlainText(text);
    stack_->setCurrentWidget(text_);
    shownKind_ = "text";
    return true;
}

void PreviewWindow::showFacts(const FileItem& item) {
    const QFileIconProvider icons;
    icon_->setPixmap(icons.icon(QFileInfo(qs(item->path))).pixmap(128, 128));
    std::string facts = ShownNames::visible(item->name) + "\n" + item->type;
    // An item of a paged selection that is not on screen has no facts beyond its name.
    if (!item->isDirectory && item->size >= 0)
        facts += "\n" + QLocale().formattedDataSize(item->size).toStdString();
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
        if (index_ + 1 < items_.size())
            showItem(index_ + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace ferrowin
