/*
 * Builds the search options popup from existing criteria and turns its controls back into new
 * ones. The constructor fills the widgets, values() copies their state into a plain struct, and
 * applySearchForm() checks that struct without touching a widget. apply() joins the two: it shows
 * the first error, or emits the finished criteria as applied(). Several combo boxes are read by
 * position, so the order in which their items are added has to agree with the arrays and enums
 * used to read them.
 */
#include "Browser/SearchOptionsForm.hpp"

#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Text/SearchMatching.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace ferrowin {
namespace {

// Text made only of whitespace becomes empty, which the size and extension checks treat as not
// filled in.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// An unchecked bound yields no value, whatever date its editor holds. With whole set, fractions of
// a second are dropped: 1000.75 becomes 1000.
std::optional<double> bound(const SearchFormValues::Bound& b, bool whole) {
    if (!b.enabled)
        return std::nullopt;
    return whole ? std::floor(b.date) : b.date;
}

// The order matches the items of the Filename Match box, because positions are converted through
// this array in both directions.
constexpr std::array nameMatches{SearchNameMatch::contains, SearchNameMatch::startsWith,
                                 SearchNameMatch::endsWith, SearchNameMatch::exactName};

} // namespace

// Checks run in a fixed order and stop at the first failure: sizes, extension, then the modified,
// created and accessed ranges. The result is a separate copy, so a failure leaves current
// untouched.
std::variant<SearchOptions, SearchFormError>
applySearchForm(const SearchFormValues& values, const SearchOptions& current, double now) {
    std::optional<std::int64_t> minimum, maximum;
    const std::pair<const std::string*, SearchSizeUnit> sizes[] = {
        {&values.minimumSize, values.minimumUnit}, {&values.maximumSize, values.maximumUnit}};
    // The first pass fills minimum, the second maximum. An empty field leaves its side without a
    // limit, which is not an error.
    for (int i = 0; i < 2; ++i) {
        const std::string text = trimmed(*sizes[i].first);
        if (text.empty())
            continue;
        const auto bytes = bytesFor(sizes[i].second, text);
        if (!bytes)
            return SearchFormError{L("Enter a valid file size")};
        (i == 0 ? minimum : maximum) = bytes;
    }
    // Compared in bytes, so the two fields may use different units. Equal sizes pass, and a single
    // limit needs no comparison.
    if (minimum && maximum && *maximum < *minimum)
        return SearchFormError{L("Minimum size exceeds maximum size")};
    std::optional<std::string> extension;
    if (const std::string text = trimmed(values.fileExtension); !text.empty()) {
        extension = SearchMatching::normalizedFileExtension(text);
        if (!extension)
            return SearchFormError{L("Enter one valid file extension")};
    }
    // Starting from a copy keeps whatever the form does not edit, such as the query.
    SearchOptions search = current;
    search.everywhere = values.everywhere;
    search.category = values.category;
    search.contents = values.contents;
    // The clamp keeps the array access in range: a box without a selection reports -1, which
    // becomes contains.
    search.nameMatch = nameMatches[std::size_t(std::clamp(values.nameMatch, 0, 3))];
    // Item 0 means no limit; the others are one ahead of the array. Item 2, "Past week", reads
    // modifiedPeriods[1], so the bound is now minus 7 * 86400 = 604800 seconds. The result is a
    // fixed moment that does not move with the clock afterwards.
    search.modifiedAfter =
        values.modifiedAfter <= 0
            ? std::nullopt
            : std::optional<double>(
                  now -
                  modifiedPeriods[std::size_t(std::min(values.modifiedAfter, 4) - 1)] * 86400.0);
    search.modifiedBefore = bound(values.modifiedBefore, false);
    search.minimumSizeBytes = minimum;
    search.maximumSizeBytes = maximum;
    search.fileExtension = extension;
    if (!search.validModifiedBounds())
        return SearchFormError{L("Modified After exceeds Modified Before")};
    search.createdAfter = bound(values.createdAfter, true);
    search.createdBefore = bound(values.createdBefore, true);
    // The second field makes apply() scroll to the error label; the errors above leave the scroll
    // position as it is.
    if (!search.validCreatedBounds())
        return SearchFormError{L("Enter a valid creation date range"), true};
    search.accessedAfter = bound(values.accessedAfter, true);
    search.accessedBefore = bound(values.accessedBefore, true);
    if (!search.validAccessedBounds())
        return SearchFormError{L("Enter a valid access date range"), true};
    return search;
}

// Works back from a stored moment to a menu item, since the chosen period itself is not kept. Each
// threshold lies one day above its period, so a choice survives being shown somewhat later: "Past
// week" reopened after 20 hours is about 7.8 days old, still below 8, and gives item 2. Anything
// of 31 days or more shows as "Past year".
int modifiedAfterItem(std::optional<double> modifiedAfter, double now) {
    if (!modifiedAfter)
        return 0;
    const double days = (now - *modifiedAfter) / 86400;
    if (days < 2)
        return 1;
    if (days < 8)
        return 2;
    if (days < 31)
        return 3;
    return 4;
}

namespace {

// Adding a view to the layout makes the new widget its parent, replacing the one it was created
// with. The trailing stretch keeps the views at the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> views) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (auto* view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addStretch();
    return widget;
}

QLabel* label(QWidget* parent, const std::string& key) {
    return new QLabel(qs(L(key)), parent);
}

// Takes seconds since 1970 and gives local time, keeping fractions down to the millisecond.
QDateTime dateOf(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
}

} // namespace

// Creates a check box and a date editor but places neither in a layout; the caller does that. The
// object names are the identifier plus "Enabled" and "Date".
SearchOptionsForm::DateGroup SearchOptionsForm::dateControl(QWidget* parent,
                                                            const std::string& title,
                                                            std::optional<double> value,
                                                            const std::string& identifier,
                                                            bool followsCheckbox) {
    DateGroup group;
    group.enabled = new QCheckBox(qs(L(title)), parent);
    group.enabled->setObjectName(qs(identifier + "Enabled"));
    group.enabled->setChecked(value.has_value());
    group.date = new QDateTimeEdit(parent);
    group.date->setObjectName(qs(identifier + "Date"));
    group.date->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    group.date->setAccessibleName(qs(L(title)));
    // Without a stored value the editor starts at now_(), so now_ has to be set before this is
    // called.
    group.date->setDateTime(value ? dateOf(*value) : dateOf(now_()));
    // When this is false, the editor stays usable while the box is unchecked, but its date still
    // counts only once the box is checked.
    if (followsCheckbox) {
        group.date->setEnabled(value.has_value());
        QDateTimeEdit* date = group.date;
        connect(group.enabled, &QCheckBox::toggled, date,
                [date](bool on) { date->setEnabled(on); });
    }
    return group;
}

// Returns the finished row and hands the two inner widgets back through the reference parameters,
// so that values() can read them later.
QWidget* SearchOptionsForm::sizeControl(QWidget* parent, std::optional<std::int64_t> bytes,
                                        const std::string& identifier, QLineEdit*& field,
                                        QComboBox*& unit) {
    field = new QLineEdit(parent);
    field->setFixedWidth(105);
    field->setObjectName(qs(identifier));
    // Any identifier other than "minimumFileSize" gets the maximum's accessible name.
    field->setAccessibleName(
        qs(L(identifier == "minimumFileSize" ? "Minimum Size" : "Maximum Size")));
    unit = new QComboBox(parent);
    unit->setObjectName(qs(identifier + "Unit"));
    // The position of a unit has to equal its enum value: the index is set from the enum below and
    // cast back to it in values().
    for (auto each : allSearchSizeUnits)
        unit->addItem(qs(symbol(each)));
    if (bytes) {
        const auto [text, shown] = displaySize(*bytes);
        field->setText(qs(text));
        unit->setCurrentIndex(int(shown));
    }
    return row(parent, {field, unit});
}

SearchOptionsForm::SearchOptionsForm(const SearchOptions& search, double nowSeconds,
                                     QWidget* parent, std::function<double()> clock)
    : QFrame(parent, Qt::Popup), search_(search) {
    setObjectName("searchOptions");
    setFrameShape(QFrame::StyledPanel);
    // A fixed time while the form is built, so that the date editors without a value agree on one
    // moment.
    now_ = [nowSeconds] { return nowSeconds; };
    resize(420, 380);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("searchOptionsScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    // Has no parent until setWidget() at the end gives it to the scroll area.
    auto* document = new QWidget;
    auto* stack = new QVBoxLayout(document);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    QFont heading = font();
    heading.setWeight(QFont::DemiBold);
    auto* title = label(document, "Search Options");
    title->setFont(heading);
    stack->addWidget(title);

    location_ = new QComboBox(document);
    location_->setObjectName("searchLocation");
    location_->addItems({qs(L("Current Folder")), qs(L("Search Everywhere"))});
    location_->setCurrentIndex(search.everywhere ? 1 : 0);
    stack->addWidget(row(document, {label(document, "Location"), location_}));

    type_ = new QComboBox(document);
    type_->setObjectName("searchType");
    int typeIndex = 0;
    // The visible text is translated, while the item data keeps the untranslated key that values()
    // reads. A category not in the list leaves the first item, "Any", selected.
    for (std::size_t i = 0; i < searchCategories.size(); ++i) {
        type_->addItem(qs(L(searchCategories[i])), QString(searchCategories[i]));
        if (search.category == searchCategories[i])
            typeIndex = int(i);
    }
    type_->setCurrentIndex(typeIndex);
    stack->addWidget(row(document, {label(document, "Type"), type_}));

    nameMatch_ = new QComboBox(document);
    nameMatch_->setObjectName("searchNameMatch");
    nameMatch_->setAccessibleName(qs(L("Filename Match")));
    nameMatch_->addItems(
        {qs(L("Contains")), qs(L("Starts With")), qs(L("Ends With")), qs(L("Exact Name"))});
    // A value missing from the array gives position 4, which the remainder turns into 0,
    // "Contains".
    nameMatch_->setCurrentIndex(
        int(std::find(nameMatches.begin(), nameMatches.end(), search.nameMatch) -
            nameMatches.begin()) %
        4);
    auto* nameGroup = new QWidget(document);
    auto* nameLayout = new QVBoxLayout(nameGroup);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(4);
    nameLayout->addWidget(label(nameGroup, "Filename Match"));
    nameLayout->addWidget(nameMatch_);
    stack->addWidget(nameGroup);
    help_ = new QLabel(document);
    help_->setObjectName("searchNameMatchHelp");
    help_->setWordWrap(true);
    help_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(help_);

    modifiedAfter_ = new QComboBox(document);
    modifiedAfter_->setObjectName("modifiedAfter");
    modifiedAfter_->addItems({qs(L("Any time")), qs(L("Past day")), qs(L("Past week")),
                              qs(L("Past month")), qs(L("Past year"))});
    modifiedAfter_->setCurrentIndex(modifiedAfterItem(search.modifiedAfter, nowSeconds));
    stack->addWidget(row(document, {label(document, "Modified After"), modifiedAfter_}));
    modifiedBefore_ =
        dateControl(document, "Modified Before", search.modifiedBefore, "modifiedBefore", false);
    stack->addWidget(row(document, {modifiedBefore_.enabled, modifiedBefore_.date}));
    // Pointers to the members let one loop fill the four groups; their editors are enabled only
    // while their boxes are checked.
    const std::tuple<DateGroup*, const char*, std::optional<double>, const char*> groups[] = {
        {&createdAfter_, "Created After", search.createdAfter, "createdAfter"},
        {&createdBefore_, "Created Before", search.createdBefore, "createdBefore"},
        {&accessedAfter_, "Accessed After", search.accessedAfter, "accessedAfter"},
        {&accessedBefore_, "Accessed Before", search.accessedBefore, "accessedBefore"}};
    for (const auto& [group, name, value, identifier] : groups) {
        *group = dateControl(document, name, value, identifier, true);
        auto* box = new QWidget(document);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(group->enabled);
        layout->addWidget(group->date, 0, Qt::AlignLeft);
        stack->addWidget(box);
    }
    stack->addWidget(row(document, {label(document, "Minimum Size"),
                                    sizeControl(document, search.minimumSizeBytes,
                                                "minimumFileSize", minimum_, minimumUnit_)}));
    stack->addWidget(row(document, {label(document, "Maximum Size"),
                                    sizeControl(document, search.maximumSizeBytes,
                                                "maximumFileSize", maximum_, maximumUnit_)}));
    extension_ = new QLineEdit(document);
    extension_->setObjectName("searchFileExtension");
    extension_->setAccessibleName(qs(L("File Extension")));
    extension_->setPlaceholderText(qs(L("Example: txt")));
    extension_->setText(qs(search.fileExtension.value_or("")));
    stack->addWidget(row(document, {label(document, "File Extension"), extension_}));
    contents_ = new QCheckBox(qs(L("Search file contents with the file index")), document);
    contents_->setObjectName("searchContents");
    contents_->setChecked(search.contents);
    connect(contents_, &QCheckBox::toggled, this, [this] { contentsToggled(); });
    // The box was set before the signal was connected, so the first state is applied by hand. This
    // needs nameMatch_ and help_ to exist already.
    contentsToggled();
    stack->addWidget(contents_);
    error_ = new QLabel(document);
    error_->setObjectName("fileSizeError");
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(red);
    stack->addWidget(error_);
    auto* applyButton = new ActionButton(
        L("Apply"), "", [this] { apply(); }, document);
    applyButton->setObjectName("searchApply");
    stack->addWidget(applyButton, 0, Qt::AlignLeft);
    stack->addStretch();
    scroll_->setWidget(document);
    // The dates above start at the time given; Apply asks the clock.
    if (clock)
        now_ = std::move(clock);
}

// Disabling the box keeps its selection, so it returns when contents search is turned off, and
// values() reports it in the meantime too.
void SearchOptionsForm::contentsToggled() {
    const bool on = contents_->isChecked();
    nameMatch_->setEnabled(!on);
    help_->setText(
        qs(on ? L("Contents search always uses Contains. Filename matching is unavailable.")
              : L("Matches the full filename, including its extension. Case-insensitive, "
                  "literal text.")));
}

// Only reads the controls; texts are passed on untrimmed and unchecked, for applySearchForm() to
// judge.
SearchFormValues SearchOptionsForm::values() const {
    const auto date = [](const DateGroup& group) {
        return SearchFormValues::Bound{group.enabled->isChecked(),
                                       double(group.date->dateTime().toMSecsSinceEpoch()) / 1000};
    };
    const auto unit = [](const QComboBox* box) {
        // An empty selection is -1 and would be no valid unit, so it counts as the first one.
        return SearchSizeUnit(std::max(box->currentIndex(), 0));
    };
    SearchFormValues values;
    values.everywhere = location_->currentIndex() == 1;
    values.category = type_->currentData().toString().toStdString();
    values.nameMatch = nameMatch_->currentIndex();
    values.contents = contents_->isChecked();
    values.modifiedAfter = modifiedAfter_->currentIndex();
    values.modifiedBefore = date(modifiedBefore_);
    values.createdAfter = date(createdAfter_);
    values.createdBefore = date(createdBefore_);
    values.accessedAfter = date(accessedAfter_);
    values.accessedBefore = date(accessedBefore_);
    values.minimumSize = minimum_->text().toStdString();
    values.maximumSize = maximum_->text().toStdString();
    values.minimumUnit = unit(minimumUnit_);
    values.maximumUnit = unit(maximumUnit_);
    values.fileExtension = extension_->text().toStdString();
    return values;
}

// Validation starts from the criteria given at construction, and search_ is not updated on
// success, so a second Apply builds on the same base. The form does not close itself here.
void SearchOptionsForm::apply() {
    auto result = applySearchForm(values(), search_, now_());
    if (auto* error = std::get_if<SearchFormError>(&result)) {
        error_->setText(qs(error->message));
        if (error->scrollIntoView)
            scroll_->ensureWidgetVisible(error_);
        return;
    }
    // Removes the message of an earlier failed attempt before the criteria go out.
    error_->clear();
    emit applied(std::get<SearchOptions>(std::move(result)));
}

} // namespace ferrowin
