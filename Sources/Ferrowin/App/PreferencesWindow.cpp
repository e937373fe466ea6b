/*
 * Builds the tabbed settings window from a Preferences value and passes on each change as it is
 * made, without an OK button. The controls get their stored values before their signals are
 * connected, so filling the window saves nothing. Most changes end in save(), which reads the
 * controls into the held copy and hands it to the callback. The language and the default file
 * viewer bypass that path: one goes to the user defaults, the other to the file viewer object.
 */
#include "App/PreferencesWindow.hpp"

#include "Model/AppLanguage.hpp"
#include "Model/Localization.hpp"
#include "Model/SortOrder.hpp"
#include "Services/Installation.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace ferrowin {
namespace {

// The stored values of the caption box, matched by index: the order must be that of the items
// None, Type, Size and Modified added in the constructor.
constexpr std::array<const char*, 4> captions{"none", "type", "size", "modified"};
// Megabytes, matched by index with the items of the size box; the last one, 1 GB, is stored as
// 1024.
constexpr std::array<std::int64_t, 4> limits{1, 10, 100, 1024};

// The label is the translation key of the visible text; the key is what the preferences store, and
// it also becomes the check box's object name.
struct Column {
    const char* label;
    const char* key;
};
// The order matters twice: the constructor cuts the boxes into groups after the fourth and the
// eighth, and save() adds newly chosen columns in this order. A new entry has to go into its
// group's stretch, with the cuts adjusted.
constexpr std::array<Column, 11> columnBoxes{{{"Size", "size"},
                                              {"Type", "type"},
                                              {"Detailed Type", "detailedType"},
                                              {"Location", "location"},
                                              {"Modified", "modified"},
                                              {"Modified — Time", "modifiedTime"},
                                              {"Accessed", "accessed"},
                                              {"Created", "created"},
                                              {"Owner", "owner"},
                                              {"Group", "group"},
                                              {"Permissions", "permissions"}}};

QString localized(const char* key) {
    return QString::fromStdString(L(key));
}

// A box without a selection reports -1, which as an array index would become a huge number; it is
// read as the first item instead.
int position(const QComboBox* box) {
    return std::max(box->currentIndex(), 0);
}

} // namespace

PreferencesWindow::PreferencesWindow(Preferences preferences, Changed changed,
                                     std::unique_ptr<DefaultFileViewer> fileViewer)
    : changed_(std::move(changed)), preferences_(std::move(preferences)),
      fileViewer_(std::move(fileViewer)) {
    // A caller may pass its own viewer object; null selects the one that works on the standard
    // user defaults.
    if (!fileViewer_)
        fileViewer_ = std::make_unique<DefaultFileViewer>(
            DefaultFileViewer::desktopId, UserDefaults::standard(),
            std::string(AppLanguages::preferenceDomain()));
    setObjectName("settingsWindow");
    setWindowTitle(localized("Settings"));
    // Closed with Escape or Ctrl+W as well as by its frame, as the desktop's settings windows are.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    setMinimumSize(560, 480);
    resize(600, 640);

    general_.language = new QComboBox(this);
    general_.language->setObjectName("appLanguage");
    fillLanguages();
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so selecting
    // the stored language doesn't write it back.
    connect(general_.language, &QComboBox::activated, this, [this] { changeLanguage(); });

    general_.viewMode = new QComboBox(this);
    general_.viewMode->setObjectName("viewMode");
    general_.viewMode->addItems({localized("Grid"), localized("List")});
    general_.viewMode->setCurrentIndex(preferences_.defaultView == ViewMode::list ? 1 : 0);
    general_.sort = new QComboBox(this);
    general_.sort->setObjectName("sort");
    for (const auto key : SortKeys::allCases())
        general_.sort->addItem(QString::fromStdString(SortKeys::title(key)));
    {
        const auto keys = SortKeys::allCases();
        // A sort key that isn't offered selects the first item.
        const auto at = std::find(keys.begin(), keys.end(), preferences_.sort);
        general_.sort->setCurrentIndex(at == keys.end() ? 0 : int(at - keys.begin()));
    }
    general_.folders = checkBox("Sort folders before files", "folders");
    general_.folders->setChecked(preferences_.foldersFirst);
    general_.hidden = checkBox("Show hidden files", "hidden");
    general_.hidden->setChecked(preferences_.showHidden);
    general_.single = checkBox("Open items with a single click", "single");
    general_.single->setChecked(preferences_.singleClick);
    general_.links = checkBox("Show link actions in context menus", "links");
    general_.links->setChecked(preferences_.showCreateLinks.value_or(false));
    general_.defaultFileViewer =
        new QCheckBox(localized("Use Ferrowin for “Show in Finder”"), this);
    general_.defaultFileViewer->setObjectName("defaultFileViewer");
    // This state comes from the viewer object and not from the preferences, so save() doesn't
    // touch it.
    general_.defaultFileViewer->setChecked(fileViewer_->isEnabled());
    connect(general_.defaultFileViewer, &QCheckBox::clicked, this,
            [this] { changeDefaultFileViewer(); });
    general_.automaticUpdates =
        checkBox("Automatically check for updates", "automaticUpdateChecks");
    // Until the user has decided, the installation's default applies. The first save() stores the
    // box's state as an explicit choice, whichever control caused it.
    general_.automaticUpdates->setChecked(preferences_.automaticUpdateChecks.value_or(
        Installation::automaticUpdateChecksByDefault()));
    general_.updateWarning =
        new QLabel(localized("Update checks are off. You may miss important fixes and "
                             "security improvements. Use Check for Updates… to check "
                             "manually."),
                   this);
    general_.updateWarning->setObjectName("updateChecksDisabledWarning");
    general_.updateWarning->setWordWrap(true);
    general_.updateWarning->setStyleSheet("color: orange; font-size: 12pt;");
    general_.updateWarning->setVisible(!general_.automaticUpdates->isChecked());

    views_.caption = new QComboBox(this);
    views_.caption->setObjectName("caption");
    views_.caption->addItems(
        {localized("None"), localized("Type"), localized("Size"), localized("Modified")});
    {
        // An unknown stored caption falls back to index 1, Type.
        const auto at = std::find(captions.begin(), captions.end(), preferences_.gridCaption);
        views_.caption->setCurrentIndex(at == captions.end() ? 1 : int(at - captions.begin()));
    }
    views_.zoom = new QSlider(Qt::Horizontal, this);
    views_.zoom->setObjectName("zoom");
    // Set before the value, because the slider clamps to its range: a stored zoom of 200 shows as
    // 160.
    views_.zoom->setRange(48, 160);
    views_.zoom->setFixedWidth(180);
    views_.zoom->setValue(int(preferences_.zoom));
    views_.expandable = checkBox("Expand folders in List view", "expandable");
    views_.expandable->setChecked(preferences_.expandableFolders.value_or(false));
    views_.dates = checkBox("Show detailed dates and times", "dates");
    views_.dates->setChecked(preferences_.detailedDates);
    for (const auto& column : columnBoxes) {
        auto* box = checkBox(column.label, column.key);
        // Order plays no part here; the box only shows whether its key is among the stored
        // columns.
        box->setChecked(std::find(preferences_.columns.begin(), preferences_.columns.end(),
                                  column.key) != preferences_.columns.end());
        connect(box, &QCheckBox::clicked, this, [this] { save(); });
        // Kept in the order of columnBoxes, which the groups below and save() rely on.
        views_.columns.push_back(box);
    }

    thumbnails_.shown = checkBox("Show thumbnails", "thumbs");
    thumbnails_.shown->setChecked(preferences_.thumbnails);
    thumbnails_.local = checkBox("Thumbnails on local drives", "localThumbs");
    // Where nothing is stored, local and external drives start on and network shares start off.
    thumbnails_.local->setChecked(preferences_.localThumbnails.value_or(true));
    thumbnails_.external = checkBox("Thumbnails on external and USB drives", "externalThumbs");
    thumbnails_.external->setChecked(preferences_.externalThumbnails.value_or(true));
    thumbnails_.network = checkBox("Thumbnails on network shares", "networkThumbs");
    thumbnails_.network->setChecked(preferences_.networkThumbnails.value_or(false));
    thumbnails_.sizeLimit = new QComboBox(this);
    thumbnails_.sizeLimit->setObjectName("thumbnailLimit");
    thumbnails_.sizeLimit->addItems({"1 MB", "10 MB", "100 MB", "1 GB"});
    {
        // Both a missing limit and one that isn't in the list end at index 1, 10 MB.
        const auto limit = preferences_.thumbnailLimitMB.value_or(10);
        const auto at = std::find(limits.begin(), limits.end(), limit);
        thumbnails_.sizeLimit->setCurrentIndex(at == limits.end() ? 1 : int(at - limits.begin()));
    }
    // With thumbnails off these controls are greyed out but keep their values, so turning
    // thumbnails on again restores the earlier choices.
    for (QWidget* dependent : std::initializer_list<QWidget*>{
             thumbnails_.local, thumbnails_.external, thumbnails_.network, thumbnails_.sizeLimit})
        dependent->setEnabled(preferences_.thumbnails);

    concurrency_ = new QComboBox(this);
    concurrency_->setObjectName("concurrency");
    concurrency_->addItems({"1", "2", "3", "4"});
    // Values 1 to 4 map to indices 0 to 3; a stored 9 is cut to 4 and selects the last item.
    concurrency_->setCurrentIndex(
        int(std::clamp<std::int64_t>(preferences_.concurrency, 1, 4) - 1));

    categories_ = new QTabWidget(this);
    categories_->setObjectName("settingsCategories");
    // The controls were created as children of the window; adding them to a group's layout moves
    // them into that group.
    addCategory("General",
                {group("Language", "Quit and reopen Ferrowin to apply language changes.",
                       {row("App language", general_.language)}),
                 group("Browsing", nullptr,
                       {row("Default view", general_.viewMode), row("Sort by", general_.sort),
                        general_.folders, general_.hidden, general_.single}),
                 group("Context menus", nullptr, {general_.links}),
                 group("Open and Navigate",
                       "Only navigates to folders and selects files. Quit and reopen other apps "
                       "after changing this setting.",
                       {general_.defaultFileViewer}),
                 group("Updates", "The Ferrowin website is checked once a day for new versions.",
                       {general_.automaticUpdates, general_.updateWarning})});
    // Splits the eleven boxes into Size to Location, Modified to Created, and Owner to
    // Permissions.
    std::vector<QWidget*> information(views_.columns.begin(), views_.columns.begin() + 4);
    std::vector<QWidget*> dates(views_.columns.begin() + 4, views_.columns.begin() + 8);
    std::vector<QWidget*> ownership(views_.columns.begin() + 8, views_.columns.end());
    addCategory("Views",
                {group("Grid view", nullptr,
                       {row("Captions", views_.caption), row("Icon size", views_.zoom)}),
                 group("List view", "Choose the default columns below. Name is always shown.",
                       {views_.expandable, views_.dates}),
                 group("File information", nullptr, information), group("Dates", nullptr, dates),
                 group("Ownership & permissions", nullptr, ownership)});
    addCategory("Thumbnails",
                {group("Previews", nullptr, {thumbnails_.shown}),
                 group("Locations",
                       "Choose where to load image previews. Network previews can use extra data "
                       "and take longer to load.",
                       {thumbnails_.local, thumbnails_.external, thumbnails_.network}),
                 group("File size", nullptr, {row("Maximum file size", thumbnails_.sizeLimit)})});
    addCategory("Advanced",
                {group("File operations", nullptr, {row("Concurrent operations", concurrency_)})});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(categories_);

    // Like clicked below, activated is emitted for the user's actions only, so setting a control
    // from code doesn't trigger a save.
    for (QComboBox* box :
         {general_.viewMode, general_.sort, thumbnails_.sizeLimit, views_.caption, concurrency_})
        connect(box, &QComboBox::activated, this, [this] { save(); });
    for (QCheckBox* box : {general_.folders, general_.hidden, thumbnails_.shown, thumbnails_.local,
                           thumbnails_.external, thumbnails_.network, general_.single, views_.dates,
                           views_.expandable, general_.links, general_.automaticUpdates})
        connect(box, &QCheckBox::clicked, this, [this] { save(); });
    // A drag is saved once, when it ends; keys and clicks on the track at once.
    connect(views_.zoom, &QSlider::sliderReleased, this, [this] { save(); });
    // Unlike the signals above, valueChanged also fires when code sets the value, so this
    // connection has to follow the setValue that loads the stored zoom.
    connect(views_.zoom, &QSlider::valueChanged, this, [this] {
        if (!views_.zoom->isSliderDown())
            save();
    });
}

// The name is a fixed identifier and is not translated. For the column boxes it is the stored key
// that save() reads back.
QCheckBox* PreferencesWindow::checkBox(const char* title, const char* name) {
    auto* box = new QCheckBox(localized(title), this);
    box->setObjectName(name);
    return box;
}

QWidget* PreferencesWindow::row(const char* label, QWidget* control) {
    auto* widget = new QWidget(this);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* text = new QLabel(localized(label), widget);
    layout->addWidget(text);
    layout->addStretch();
    layout->addWidget(control);
    // The visible label is a separate widget, so the control needs the text as its own name for
    // screen readers.
    control->setAccessibleName(localized(label));
    return widget;
}

// Builds a heading, an optional explanation and a frame around the controls. Passing null as the
// description leaves the explanation out.
QWidget* PreferencesWindow::group(const char* title, const char* description,
                                  std::vector<QWidget*> rows) {
    auto* widget = new QWidget(this);
    auto* layout = new QVBoxLayout(widget);
    layout->setSpacing(8);
    auto* heading = new QLabel(localized(title), widget);
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    if (description) {
        auto* text = new QLabel(localized(description), widget);
        text->setWordWrap(true);
        // Disabling the label only draws it in the dimmed colour of secondary text.
        text->setEnabled(false);
        layout->addWidget(text);
    }
    auto* box = new QFrame(widget);
    box->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(14, 14, 14, 14);
    inner->setSpacing(12);
    for (QWidget* each : rows)
        inner->addWidget(each);
    layout->addWidget(box);
    return widget;
}

// Each page scrolls on its own, so a long one doesn't force the window to grow.
void PreferencesWindow::addCategory(const char* title, std::vector<QWidget*> groups) {
    auto* scroll = new QScrollArea(categories_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* document = new QWidget(scroll);
    auto* layout = new QVBoxLayout(document);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);
    for (QWidget* each : groups)
        layout->addWidget(each);
    // Absorbs the spare height, so that the groups stay at the top of a tall window.
    layout->addStretch(1);
    scroll->setWidget(document);
    scroll->setObjectName(localized(title).toLower());
    categories_->addTab(scroll, localized(title));
}

// Each language entry carries its raw value as item data, which changeLanguage() and the lookup at
// the end use. Separators and section titles carry none.
void PreferencesWindow::fillLanguages() {
    general_.language->addItem(QString::fromStdString(AppLanguages::title(AppLanguage::system)),
                               QString("system"));
    // Only the languages whose tables the bundle carries: another choice would show English.
    const auto tables = LocalizationBundle::tableLanguages(Localization::bundle().folder());
    for (const auto& section : AppLanguages::offeredGroups(tables)) {
        general_.language->insertSeparator(general_.language->count());
        // The title is an ordinary item whose flags are then cleared through the role just below
        // Qt::UserRole, where the box's standard model keeps them; that makes it impossible to
        // select.
        general_.language->addItem(
            QString::fromUtf8(section.title.data(), qsizetype(section.title.size())));
        // A section title is shown, not chosen.
        general_.language->setItemData(general_.language->count() - 1, 0, Qt::UserRole - 1);
        for (const auto language : section.languages) {
            const auto raw = AppLanguages::rawValue(language);
            general_.language->addItem(QString::fromStdString(AppLanguages::title(language)),
                                       QString::fromUtf8(raw.data(), qsizetype(raw.size())));
        }
    }
    const auto chosen =
        AppLanguages::selection(UserDefaults::standard(), AppLanguages::preferenceDomain());
    const auto raw = AppLanguages::rawValue(chosen);
    const int at =
        general_.language->findData(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    // A stored language that isn't offered is not found, and the box stays on its first entry, the
    // system language.
    if (at >= 0)
        general_.language->setCurrentIndex(at);
}

void PreferencesWindow::changeLanguage() {
    const QVariant value = general_.language->currentData();
    // Entries without item data, such as section titles, end here.
    if (!value.isValid())
        return;
    const auto language = AppLanguages::fromRawValue(value.toString().toStdString());
    if (!language)
        return;
    // Written straight to the user defaults; the preferences copy and the callback are not
    // involved. The running interface keeps its language until the application is reopened.
    AppLanguages::save(*language, UserDefaults::standard(), AppLanguages::preferenceDomain());
}

// The box has already changed its state when clicked arrives, so isChecked() is the state the user
// asks for.
void PreferencesWindow::changeDefaultFileViewer() {
    const bool done = fileViewer_->setEnabled(general_.defaultFileViewer->isChecked());
    // Reads the state back from the viewer instead of trusting the request: after a failed change
    // the box returns to the setting in force.
    general_.defaultFileViewer->setChecked(fileViewer_->isEnabled());
    if (!done) {
        auto* alert = new QMessageBox(QMessageBox::Warning, localized("Settings"),
                                      localized("The file viewer preference could not be saved."),
                                      QMessageBox::Ok, this);
        alert->setObjectName("fileViewerAlert");
        // open() returns at once, so the alert lives on the heap and deletes itself when closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    }
}

void PreferencesWindow::showWindow() {
    // The setting lives outside the held preferences and may have changed since the window was
    // built, so it is read again each time the window is shown.
    general_.defaultFileViewer->setChecked(fileViewer_->isEnabled());
    show();
    // Brings a window that is already open to the front, where show() alone would change nothing.
    raise();
    activateWindow();
}

// Reads all the controls, not only the one that changed, and updates the held copy in place, so
// preferences without a control here keep their values.
void PreferencesWindow::save() {
    preferences_.automaticUpdateChecks = general_.automaticUpdates->isChecked();
    general_.updateWarning->setVisible(!general_.automaticUpdates->isChecked());
    preferences_.localThumbnails = thumbnails_.local->isChecked();
    preferences_.externalThumbnails = thumbnails_.external->isChecked();
    preferences_.networkThumbnails = thumbnails_.network->isChecked();
    // Index 2, shown as 100 MB, stores 100; the items and the array must stay in the same order.
    preferences_.thumbnailLimitMB = limits[std::size_t(position(thumbnails_.sizeLimit))];
    // Follows the check box at once, before the callback runs.
    for (QWidget* dependent : std::initializer_list<QWidget*>{
             thumbnails_.local, thumbnails_.external, thumbnails_.network, thumbnails_.sizeLimit})
        dependent->setEnabled(thumbnails_.shown->isChecked());
    preferences_.showCreateLinks = general_.links->isChecked();
    preferences_.expandableFolders = views_.expandable->isChecked();
    preferences_.defaultView =
        general_.viewMode->currentIndex() == 0 ? ViewMode::grid : ViewMode::list;
    // The box was filled from the same list in the same order, so its index leads back to the key.
    preferences_.sort = SortKeys::allCases()[std::size_t(position(general_.sort))];
    preferences_.foldersFirst = general_.folders->isChecked();
    preferences_.showHidden = general_.hidden->isChecked();
    preferences_.thumbnails = thumbnails_.shown->isChecked();
    preferences_.singleClick = general_.single->isChecked();
    preferences_.detailedDates = views_.dates->isChecked();
    preferences_.gridCaption = captions[std::size_t(position(views_.caption))];
    preferences_.zoom = views_.zoom->value();
    // Index 0 stands for one operation, the reverse of the mapping in the constructor.
    preferences_.concurrency = concurrency_->currentIndex() + 1;

    // The columns are merged with the stored list instead of being rebuilt from the boxes, so that
    // the order already stored survives.
    std::set<std::string> selected;
    for (const auto* box : views_.columns)
        if (box->isChecked() && !box->objectName().isEmpty())
            selected.insert(box->objectName().toStdString());
    // Name has no check box and always comes first. With name, modified, size stored, clearing
    // Size and ticking Owner gives name, modified, owner.
    std::vector<std::string> merged{"name"};
    // Keeps the stored order for columns still ticked. A stored key that matches no box is never
    // in the selection and is dropped.
    for (const auto& key : preferences_.columns)
        if (key != "name" && selected.contains(key))
            merged.push_back(key);
    // Adds the newly ticked columns at the end, in the order of the boxes; those already stored
    // were added by the loop above.
    for (const auto* box : views_.columns) {
        const auto key = box->objectName().toStdString();
        if (selected.contains(key) &&
            std::find(preferences_.columns.begin(), preferences_.columns.end(), key) ==
                preferences_.columns.end())
            merged.push_back(key);
    }
    // Replaced only now, because both loops above still read the old list.
    preferences_.columns = std::move(merged);
    // Called last, so the receiver gets a complete set of values.
    changed_(preferences_);
}

} // namespace ferrowin
