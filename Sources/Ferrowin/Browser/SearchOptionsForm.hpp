#pragma once
// The search options popover: every criterion of a search except the typed query. Nothing
// changes before Apply, which validates the form and hands the new criteria to the window;
// closing the popover discards the form.

#include "Model/SearchOptions.hpp"

#include <QFrame>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace ferrowin {

// What the form's controls hold when Apply is pressed.
struct SearchFormValues {
    struct Bound {
        bool enabled = false;
        double date = 0; // seconds since 1970
    };
    bool everywhere = false;
    std::string category = "Any";
    int nameMatch = 0; // position in contains, startsWith, endsWith, exactName
    bool contents = false;
    int modifiedAfter = 0; // "Any time", past day, week, month, year
    Bound modifiedBefore, createdAfter, createdBefore, accessedAfter, accessedBefore;
    std::string minimumSize, maximumSize;
    SearchSizeUnit minimumUnit = SearchSizeUnit::bytes, maximumUnit = SearchSizeUnit::bytes;
    std::string fileExtension;
};

struct SearchFormError {
    std::string message;
    bool scrollIntoView = false;
};

// The six kind keys of the Type pop-up, and the periods of Modified After in days.
inline constexpr std::array<const char*, 6> searchCategories{"Any",    "Folders", "Documents",
                                                             "Images", "Audio",   "Video"};
inline constexpr std::array<int, 4> modifiedPeriods{1, 7, 30, 365};

// The new criteria (the query carried over from `current`), or the first error.
std::variant<SearchOptions, SearchFormError>
applySearchForm(const SearchFormValues& values, const SearchOptions& current, double now);
// The Modified After item that shows a stored bound.
int modifiedAfterItem(std::optional<double> modifiedAfter, double now);

class SearchOptionsForm final : public QFrame {
    Q_OBJECT
public:
    // The dates shown start at `now`; `clock` gives the current time when Apply runs (none:
    // `now` again).
    SearchOptionsForm(const SearchOptions& search, double now, QWidget* parent = nullptr,
                      std::function<double()> clock = nullptr);

    SearchFormValues values() const;
    // Validates and, on success, passes the criteria on as applied().
    void apply();
    QLabel* errorLabel() const noexcept { return error_; }

signals:
    void applied(SearchOptions options);

private:
    struct DateGroup {
        QCheckBox* enabled;
        QDateTimeEdit* date;
    };
    DateGroup dateControl(QWidget* parent, const std::string& title, std::optional<double> value,
                          const std::string& identifier, bool followsCheckbox);
    QWidget* sizeControl(QWidget* parent, std::optional<std::int64_t> bytes,
                         const std::string& identifier, QLineEdit*& field, QComboBox*& unit);
    void contentsToggled();

    SearchOptions search_;
    QScrollArea* scroll_;
    QComboBox* location_;
    QComboBox* type_;
    QComboBox* nameMatch_;
    QLabel* help_;
    QComboBox* modifiedAfter_;
    DateGroup modifiedBefore_{}, createdAfter_{}, createdBefore_{}, accessedAfter_{},
        accessedBefore_{};
    QLineEdit* minimum_;
    QComboBox* minimumUnit_;
    QLineEdit* maximum_;
    QComboBox* maximumUnit_;
    QLineEdit* extension_;
    QCheckBox* contents_;
    QLabel* error_;
    std::function<double()> now_;
};

} // namespace ferrowin
