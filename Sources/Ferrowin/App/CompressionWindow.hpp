#pragma once
// The "Create an Archive" sheet: the archive's name and format before Compress queues its job.
// It creates nothing itself; confirming reports the final file name (its extension appended
// unless the name already ends with it) and the format, cancelling reports nothing. The sheet is
// window-modal on its browser window and opened with open(); closing it only hides it.

#include "Model/OperationKind.hpp"

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace ferrowin {

class ActionButton;

class CompressionWindow final : public QDialog {
public:
    using Completion = std::function<void(std::string filename, ArchiveFormat format)>;

    CompressionWindow(const std::string& name, ArchiveFormat format, Completion completion,
                      QWidget* parent);

    // The file name the dialog would report now.
    std::string filename() const;
    ArchiveFormat format() const;
    // Refreshes the format's description, the file-name preview and whether Compress is enabled.
    void update();
    // The confirmation: ends the sheet and reports the file name and format.
    void accepted();
    // Ends the sheet without reporting anything.
    void end();

    QLineEdit* nameField() const noexcept { return name_; }
    QComboBox* formats() const noexcept { return formats_; }
    QLabel* detail() const noexcept { return detail_; }
    QLabel* preview() const noexcept { return preview_; }
    ActionButton* compressButton() const noexcept { return compress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QLineEdit* name_;
    QComboBox* formats_;
    QLabel* detail_;
    QLabel* preview_;
    ActionButton* compress_;
    Completion completion_;
};

} // namespace ferrowin
