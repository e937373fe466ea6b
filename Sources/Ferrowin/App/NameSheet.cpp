/*
 * Shows a one-field name prompt and hands the entered name to a callback. Opening builds the
 * sheet, stores the callbacks and returns at once; the action button leads to accepting, which
 * runs the check first and either keeps the sheet open with the refusal or closes it and reports
 * the name. Cancelling closes it without calling back. The sheet deletes itself on closing, so the
 * pointer returned to the caller is good only until then.
 */
#include "App/NameSheet.hpp"

#include "Model/Localization.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ferrowin {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

NameSheet::NameSheet(QWidget* parent, const std::string& title, const std::string& value,
                     const std::string& action)
    : QDialog(parent) {
    setObjectName("nameSheet");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(title));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(qs(title), this));
    field_ = new QLineEdit(qs(value), this);
    field_->setObjectName("nameField");
    field_->setAccessibleName(qs(L("Name")));
    // Names are edited from left to right even when the interface runs the other way.
    field_->setLayoutDirection(Qt::LeftToRight);
    field_->setFixedWidth(312);
    field_->selectAll();
    layout->addWidget(field_);
    refusal_ = new QLabel(this);
    refusal_->setObjectName("nameRefusal");
    refusal_->setWordWrap(true);
    refusal_->setStyleSheet("color: red");
    refusal_->hide();
    layout->addWidget(refusal_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(qs(action), QDialogButtonBox::AcceptRole);
    buttons->addButton(qs(L("Cancel")), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The refusal goes once the name is changed.
    connect(field_, &QLineEdit::textEdited, refusal_, &QLabel::hide);
}

NameSheet* NameSheet::open(QWidget* parent, const std::string& title, const std::string& value,
                           const std::string& action, std::function<void(std::string)> done,
                           Check check) {
    auto* sheet = new NameSheet(parent, title, value, action);
    sheet->check_ = std::move(check);
    sheet->done_ = std::move(done);
    // Qualified because the static function of the same name hides the dialog's own.
    sheet->QDialog::open();
    sheet->field_->setFocus();
    return sheet;
}

void NameSheet::accept() {
    const std::string name = field_->text().toStdString();
    if (check_) {
        if (auto refused = check_(name)) {
            refusal_->setText(qs(*refused));
            refusal_->show();
            field_->setFocus();
            return;
        }
    }
    // The callback is taken out of the sheet before closing, which sets off the sheet's deletion.
    // It then runs last, from local variables only, and may itself open another sheet.
    auto done = std::move(done_);
    QDialog::accept();
    if (done)
        done(name);
}

} // namespace ferrowin
