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

constexpr std::array<const char*, 4> captions{"none", "type", "size", "modified"};
constexpr std::array<std::int64_t, 4> limits{1, 10, 100, 1024};

struct Column {
    const char* label;
    const char* key;
};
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

int position(const QComboBox* box) {
    return std::max(box->currentIndex(), 0);
}

} // namespace

PreferencesWindow::PreferencesWindow(Preferences preferences, Changed changed,
                                     std::unique_ptr<DefaultFileViewer> fileViewer)
    : changed_(std::move(changed)), preferences_(std::move(preferences)),
      fileViewer_(std::move(fileViewer)) {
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

    language_ = new QComboBox(this);
    language_->setObjectName("appLanguage");
    fillLanguages();
    connect(language_, &QComboBox::activated, this, [this] { changeLanguage(); });

    viewMode_ = new QComboBox(this);
    viewMode_->setObjectName("viewMode");
    viewMode_->addItems({localized("Grid"), localized("List")});
    viewMode_->setCurrentIndex(preferences_.defaultView == ViewMode::list ? 1 : 0);
    sort_ = new QComboBox(this);
    sort_->setObjectName("sort");
    for (const auto key : SortKeys::allCases())
        sort_->addItem(QString::fromStdString(SortKeys::title(key)));
    {
        const auto keys = SortKeys::allCases();
        const auto at = std::find(keys.begin(), keys.end(), preferences_.sort);
        sort_->setCurrentIndex(at == keys.end() ? 0 : int(at - keys.begin()));
    }
    folders_ = checkBox("Sort folders before files", "folders");
    folders_->setChecked(preferences_.foldersFirst);
    hidden_ = checkBox("Show hidden files", "hidden");
    hidden_->setChecked(preferences_.showHidden);
    single_ = checkBox("Open items with a single click", "single");
    single_->setChecked(preferences_.singleClick);
    links_ = checkBox("Show link actions in context menus", "links");
    links_->setChecked(preferences_.showCreateLinks.value_or(false));
    defaultFileViewer_ = new QCheckBox(localized("Use Ferrowin for “Show in Finder”"), this);
    defaultFileViewer_->setObjectName("defaultFileViewer");
    defaultFileViewer_->setChecked(fileViewer_->isEnabled());
    connect(defaultFileViewer_, &QCheckBox::clicked, this, [this] { changeDefaultFileViewer(); });
    automaticUpdates_ = checkBox("Automatically check for updates", "automaticUpdateChecks");
    automaticUpdates_->setChecked(preferences_.automaticUpdateChecks.value_or(
        Installation::automaticUpdateChecksByDefault()));
    updateWarning_ = new QLabel(localized("Update checks are off. You may miss important fixes and "
                                          "security improvements. Use Check for Updates… to check "
                                          "manually."),
                                this);
    updateWarning_->setObjectName("updateChecksDisabledWarning");
    updateWarning_->setWordWrap(true);
    updateWarning_->setStyleSheet("color: orange; font-size: 12pt;");
    updateWarning_->setVisible(!automaticUpdates_->isChecked());

    caption_ = new QComboBox(this);
    caption_->setObjectName("caption");
    caption_->addItems(
        {localized("None"), localized("Type"), localized("Size"), localized("Modified")});
    {
        const auto at = std::find(captions.begin(), captions.end(), preferences_.gridCaption);
        caption_->setCurrentIndex(at == captions.end() ? 1 : int(at - captions.begin()));
    }
    zoom_ = new QSlider(Qt::Horizontal, this);
    zoom_->setObjectName("zoom");
    zoom_->setRange(48, 160);
    zoom_->setFixedWidth(180);
    zoom_->setValue(int(preferences_.zoom));
    expandable_ = checkBox("Expand folders in List view", "expandable");
    expandable_->setChecked(preferences_.expandableFolders.value_or(false));
    dates_ = checkBox("Show detailed dates and times", "dates");
    dates_->setChecked(preferences_.detailedDates);
    for (const auto& column : columnBoxes) {
        auto* box = checkBox(column.label, column.key);
        box->setChecked(std::find(preferences_.columns.begin(), preferences_.columns.end(),
                                  column.key) != preferences_.columns.end());
        connect(box, &QCheckBox::clicked, this, [this] { save(); });
        columns_.push_back(box);
    }

    thumbs_ = checkBox("Show thumbnails", "thumbs");
    thumbs_->setChecked(preferences_.thumbnails);
    localThumbs_ = checkBox("Thumbnails on local drives", "localThumbs");
    localThumbs_->setChecked(preferences_.localThumbnails.value_or(true));
    externalThumbs_ = checkBox("Thumbnails on external and USB drives", "externalThumbs");
    externalThumbs_->setChecked(preferences_.externalThumbnails.value_or(true));
    networkThumbs_ = checkBox("Thumbnails on network shares", "networkThumbs");
    networkThumbs_->setChecked(preferences_.networkThumbnails.value_or(false));
    thumbnailLimit_ = new QComboBox(this);
    thumbnailLimit_->setObjectName("thumbnailLimit");
    thumbnailLimit_->addItems({"1 MB", "10 MB", "100 MB", "1 GB"});
    {
        const auto limit = preferences_.thumbnailLimitMB.value_or(10);
        const auto at = std::find(limits.begin(), limits.end(), limit);
        thumbnailLimit_->setCurrentIndex(at == limits.end() ? 1 : int(at - limits.begin()));
    }
    for (QWidget* dependent : std::initializer_list<QWidget*>{localThumbs_, externalThumbs_,
                                                              networkThumbs_, thumbnailLimit_})
        dependent->setEnabled(preferences_.thumbnails);

    concurrency_ = new QComboBox(this);
    concurrency_->setObjectName("concurrency");
    concurrency_->addItems({"1", "2", "3", "4"});
    concurrency_->setCurrentIndex(
        int(std::clamp<std::int64_t>(preferences_.concurrency, 1, 4) - 1));

    categories_ = new QTabWidget(this);
    categories_->setObjectName("settingsCategories");
    addCategory(
        "General",
        {group("Language", "Quit and reopen Ferrowin to apply language changes.",
               {row("App language", language_)}),
         group("Browsing", nullptr,
               {row("Default view", viewMode_), row("Sort by", sort_), folders_, hidden_, single_}),
         group("Context menus", nullptr, {links_}),
         group("Open and Navigate",
               "Only navigates to folders and selects files. Quit and reopen other apps "
               "after changing this setting.",
               {defaultFileViewer_}),
         group("Updates", "The Ferrowin website is checked once a day for new versions.",
               {automaticUpdates_, updateWarning_})});
    std::vector<QWidget*> information(columns_.begin(), columns_.begin() + 4);
    std::vector<QWidget*> dates(columns_.begin() + 4, columns_.begin() + 8);
    std::vector<QWidget*> ownership(columns_.begin() + 8, columns_.end());
    addCategory("Views",
                {group("Grid view", nullptr, {row("Captions", caption_), row("Icon size", zoom_)}),
                 group("List view", "Choose the default columns below. Name is always shown.",
                       {expandable_, dates_}),
                 group("File information", nullptr, information), group("Dates", nullptr, dates),
                 group("Ownership & permissions", nullptr, ownership)});
    addCategory("Thumbnails",
                {group("Previews", nullptr, {thumbs_}),
                 group("Locations",
                       "Choose where to load image previews. Network previews can use extra data "
                       "and take longer to load.",
                       {localThumbs_, externalThumbs_, networkThumbs_}),
                 group("File size", nullptr, {row("Maximum file size", thumbnailLimit_)})});
    addCategory("Advanced",
                {group("File operations", nullptr, {row("Concurrent operations", concurrency_)})});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(categories_);

    for (QComboBox* box : {viewMode_, sort_, thumbnailLimit_, caption_, concurrency_})
        connect(box, &QComboBox::activated, this, [this] { save(); });
    for (QCheckBox* box : {folders_, hidden_, thumbs_, localThumbs_, externalThumbs_,
                           networkThumbs_, single_, dates_, expandable_, links_, automaticUpdates_})
        connect(box, &QCheckBox::clicked, this, [this] { save(); });
    // A drag is saved once, when it ends; keys and clicks on the track at once.
    connect(zoom_, &QSlider::sliderReleased, this, [this] { save(); });
    connect(zoom_, &QSlider::valueChanged, this, [this] {
        if (!zoom_->isSliderDown())
            save();
    });
}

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
    control->setAccessibleName(localized(label));
    return widget;
}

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
    layout->addStretch(1);
    scroll->setWidget(document);
    scroll->setObjectName(localized(title).toLower());
    categories_->addTab(scroll, localized(title));
}

void PreferencesWindow::fillLanguages() {
    language_->addItem(QString::fromStdString(AppLanguages::title(AppLanguage::system)),
                       QString("system"));
    // Only the languages whose tables the bundle carries: another choice would show English.
    const auto tables = LocalizationBundle::tableLanguages(Localization::bundle().folder());
    for (const auto& section : AppLanguages::offeredGroups(tables)) {
        language_->insertSeparator(language_->count());
        language_->addItem(
            QString::fromUtf8(section.title.data(), qsizetype(section.title.size())));
        // A section title is shown, not chosen.
        language_->setItemData(language_->count() - 1, 0, Qt::UserRole - 1);
        for (const auto language : section.languages) {
            const auto raw = AppLanguages::rawValue(language);
            language_->addItem(QString::fromStdString(AppLanguages::title(language)),
                               QString::fromUtf8(raw.data(), qsizetype(raw.size())));
        }
    }
    const auto chosen =
        AppLanguages::selection(UserDefaults::standard(), AppLanguages::preferenceDomain());
    const auto raw = AppLanguages::rawValue(chosen);
    const int at = language_->findData(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    if (at >= 0)
        language_->setCurrentIndex(at);
}

void PreferencesWindow::changeLanguage() {
    const QVariant value = language_->currentData();
    if (!value.isValid())
        return;
    const auto language = AppLanguages::fromRawValue(value.toString().toStdString());
    if (!language)
        return;
    AppLanguages::save(*language, UserDefaults::standard(), AppLanguages::preferenceDomain());
}

void PreferencesWindow::changeDefaultFileViewer() {
    const bool done = fileViewer_->setEnabled(defaultFileViewer_->isChecked());
    defaultFileViewer_->setChecked(fileViewer_->isEnabled());
    if (!done) {
        auto* alert = new QMessageBox(QMessageBox::Warning, localized("Settings"),
                                      localized("The file viewer preference could not be saved."),
                                      QMessageBox::Ok, this);
        alert->setObjectName("fileViewerAlert");
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    }
}

void PreferencesWindow::showWindow() {
    defaultFileViewer_->setChecked(fileViewer_->isEnabled());
    show();
    raise();
    activateWindow();
}

void PreferencesWindow::save() {
    preferences_.automaticUpdateChecks = automaticUpdates_->isChecked();
    updateWarning_->setVisible(!automaticUpdates_->isChecked());
    preferences_.localThumbnails = localThumbs_->isChecked();
    preferences_.externalThumbnails = externalThumbs_->isChecked();
    preferences_.networkThumbnails = networkThumbs_->isChecked();
    preferences_.thumbnailLimitMB = limits[std::size_t(position(thumbnailLimit_))];
    for (QWidget* dependent : std::initializer_list<QWidget*>{localThumbs_, externalThumbs_,
                                                              networkThumbs_, thumbnailLimit_})
        dependent->setEnabled(thumbs_->isChecked());
    preferences_.showCreateLinks = links_->isChecked();
    preferences_.expandableFolders = expandable_->isChecked();
    preferences_.defaultView = viewMode_->currentIndex() == 0 ? ViewMode::grid : ViewMode::list;
    preferences_.sort = SortKeys::allCases()[std::size_t(position(sort_))];
    preferences_.foldersFirst = folders_->isChecked();
    preferences_.showHidden = hidden_->isChecked();
    preferences_.thumbnails = thumbs_->isChecked();
    preferences_.singleClick = single_->isChecked();
    preferences_.detailedDates = dates_->isChecked();
    preferences_.gridCaption = captions[std::size_t(position(caption_))];
    preferences_.zoom = zoom_->value();
    preferences_.concurrency = concurrency_->currentIndex() + 1;

    std::set<std::string> selected;
    for (const auto* box : columns_)
        if (box->isChecked() && !box->objectName().isEmpty())
            selected.insert(box->objectName().toStdString());
    std::vector<std::string> merged{"name"};
    for (const auto& key : preferences_.columns)
        if (key != "name" && selected.contains(key))
            merged.push_back(key);
    for (const auto* box : columns_) {
        const auto key = box->objectName().toStdString();
        if (selected.contains(key) &&
            std::find(preferences_.columns.begin(), preferences_.columns.end(), key) ==
                preferences_.columns.end())
            merged.push_back(key);
    }
    preferences_.columns = std::move(merged);
    changed_(preferences_);
}

} // namespace ferrowin
