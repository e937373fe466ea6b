/*
 * Turns a typed name and a chosen format into an archive file name, shown as a preview while the
 * user edits. The widgets themselves hold the state: a change of the name or the format runs
 * update(), which reads both back through filename() and format() and refreshes the texts and the
 * Compress button. accepted() reads the same two functions, so it reports what the preview was
 * built from, and calls the completion last. Cancel, Escape and closing the window go to end()
 * alone, which leaves the completion uncalled.
 */
#include "App/CompressionWindow.hpp"

#include "Browser/SharedControls.hpp"
#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ferrowin {
namespace {

QLabel* secondaryLabel(QWidget* parent, int pointSize) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

CompressionWindow::CompressionWindow(const std::string& name, ArchiveFormat format,
                                     Completion completion, QWidget* parent)
    : QDialog(parent), completion_(std::move(completion)) {
    setObjectName("compressionWindow");
    setWindowTitle(qs(L("Compress")));
    setWindowModality(Qt::WindowModal);
    // 440 by 255 at least; taller where the font needs two lines for the description.
    setFixedWidth(440);
    setMinimumHeight(255);

    name_ = new QLineEdit(qs(name), this);
    name_->setObjectName("archiveName");
    name_->setAccessibleName(qs(L("Archive name")));
    // A right-to-left name still reads in path order.
    name_->setLayoutDirection(Qt::LeftToRight);
    connect(name_, &QLineEdit::textChanged, this, [this] { update(); });

    formats_ = new QComboBox(this);
    formats_->setObjectName("archiveFormat");
    formats_->setAccessibleName(qs(L("Archive format")));
    for (ArchiveFormat each : allArchiveFormats)
        formats_->addItem(qs(title(each)));
    // Row 0 is taken as zip and row 1 as the other choice, while format() reads the row back
    // through allArchiveFormats, so the order of that list matters here.
    formats_->setCurrentIndex(format == ArchiveFormat::zip ? 0 : 1);
    // Connected after the rows are filled: the first addItem already moves the index from -1 to 0,
    // and update() uses detail_, preview_ and compress_, which are not created yet.
    connect(formats_, &QComboBox::currentIndexChanged, this, [this] { update(); });

    auto* header = new QLabel(qs(L("Create an Archive")), this);
    QFont headerFont = header->font();
    headerFont.setPointSize(17);
    headerFont.setWeight(QFont::DemiBold);
    header->setFont(headerFont);

    detail_ = secondaryLabel(this, 12);
    detail_->setObjectName("archiveDetail");
    detail_->setWordWrap(true);
    detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    preview_ = secondaryLabel(this, 11);
    preview_->setObjectName("archiveFileName");
    preview_->setLayoutDirection(Qt::LeftToRight);
    preview_->setTextFormat(Qt::PlainText);

    compress_ = new ActionButton(
        L("Compress"), "", [this] { accepted(); }, this);
    compress_->setObjectName("compress");
    compress_->setDefault(true);
    auto* cancel = new ActionButton(
        L("Cancel"), "", [this] { end(); }, this);
    cancel->setObjectName("cancel");
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(compress_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);
    stack->addWidget(header);
    stack->addWidget(formRow(L("Name"), name_));
    stack->addWidget(formRow(L("Format"), formats_));
    stack->addWidget(detail_);
    stack->addWidget(preview_);
    stack->addWidget(buttons);

    // The initial values were set before their signals were connected, so the labels and the
    // button get their first state here.
    update();
    name_->setFocus();
}

ArchiveFormat CompressionWindow::format() const {
    // A combo box without a current row reports -1, which becomes 0; the next line caps the index
    // at the last format.
    const auto index = std::size_t(std::max(formats_->currentIndex(), 0));
    return allArchiveFormats[std::min(index, allArchiveFormats.size() - 1)];
}

std::string CompressionWindow::filename() const {
    const std::string typed = name_->text().toStdString();
    const std::string name(text::trimmed(typed));
    const std::string_view extension = fileExtension(format());
    // The comparison is case-sensitive. With the extension ".zip", "Photos" becomes "Photos.zip",
    // "Photos.zip" stays as it is and "Photos.ZIP" becomes "Photos.ZIP.zip".
    return name.ends_with(extension) ? name : name + std::string(extension);
}

void CompressionWindow::update() {
    detail_->setText(qs(description(format())));
    const std::string file = filename();
    // Long names are cut in the middle, so that the extension stays in view.
    const QString full = qs(file);
    // 392 is the fixed width of 440 less the two side margins of 24.
    preview_->setText(preview_->fontMetrics().elidedText(full, Qt::ElideMiddle, 392));
    preview_->setToolTip(full);
    const std::string typed = name_->text().toStdString();
    // The typed text is tested on its own because a blank name still gives a filename() that is
    // not empty: the bare extension.
    compress_->setEnabled(!text::trimmed(typed).empty() && ConflictNames::validFilename(file));
}

void CompressionWindow::accepted() {
    if (!compress_->isEnabled())
        return;
    // Name and format are read before the sheet ends, and the completion runs after it, so it
    // finds the sheet already hidden.
    const std::string file = filename();
    const ArchiveFormat chosen = format();
    end();
    if (completion_)
        completion_(file, chosen);
}

void CompressionWindow::end() {
    // The result is Rejected after a confirmation too, so the dialog's result code cannot tell
    // Compress from Cancel; the completion does.
    QDialog::done(QDialog::Rejected);
}

void CompressionWindow::reject() {
    end();
}

void CompressionWindow::closeEvent(QCloseEvent* event) {
    // Closed, the sheet is only hidden: its owner keeps or replaces it.
    event->ignore();
    end();
}

} // namespace ferrowin
