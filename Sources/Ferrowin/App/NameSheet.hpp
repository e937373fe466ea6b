#pragma once
// A prompt for one name as a window-modal sheet: a title, the name field with the proposed text
// selected, the action and Cancel. A sheet given a check refuses a name in place, under the
// field, and stays open for the user to correct it.

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace ferrowin {

class NameSheet final : public QDialog {
public:
    // The sentence that refuses a name, or nothing when it is accepted.
    using Check = std::function<std::optional<std::string>(const std::string&)>;

    // Opens the sheet on `parent`; `done` gets the name once the action is chosen.
    static NameSheet* open(QWidget* parent, const std::string& title, const std::string& value,
                           const std::string& action, std::function<void(std::string)> done,
                           Check check = {});

    void accept() override;

private:
    NameSheet(QWidget* parent, const std::string& title, const std::string& value,
              const std::string& action);

    QLineEdit* field_;
    QLabel* refusal_;
    Check check_;
    std::function<void(std::string)> done_;
};

} // namespace ferrowin
