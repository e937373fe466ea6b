/*
 * Lets the user rename many items by a template or by find and replace, while a worker computes
 * the preview. Once the form is built, its edits go through changed(), which drops the running
 * preview, disables Rename and starts another under a new generation. preview() pauses, orders the
 * paths, sends the request and gives the events to receive(), which fills entries_, the list
 * behind the table. When the worker reports completion, summarize() decides whether Rename is
 * enabled, and apply() turns those same entries into a queued job. State is checked again after
 * waits, since the window may have changed or gone.
 */
#include "App/BatchRenameWindow.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/FailureText.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/LanguageRules.hpp"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

namespace ferrowin {

// The preview rows: the old name, the new name and whether it can be renamed. Batches are
// appended as they arrive; nothing is measured per row.
class RenamePreviewModel final : public QAbstractTableModel {
public:
    // The model keeps a reference to the window's entries_, not a copy. The window changes the
    // list first and then calls reset() or appended(), so that the view learns of the new row
    // count; a change without such a call would leave the table out of step.
    explicit RenamePreviewModel(const std::vector<RenameEntry>& entries, QObject* parent)
        : QAbstractTableModel(parent), entries_(entries) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(entries_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 3;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* titles[] = {"Original Name", "New Name", "Status"};
        return section >= 0 && section < 3 ? qs(L(titles[section])) : QVariant();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(entries_.size()))
            return {};
        const RenameEntry& entry = entries_[std::size_t(index.row())];
        const QString shown = qs(text(entry, index.column()));
        switch (role) {
        case Qt::DisplayRole:
            return shown;
        case Qt::ToolTipRole:
            // The Status column says only "Conflict", so the tooltip carries the actual reason, on
            // all three cells of the row. Rows without an issue show their cell's text, which
            // helps where a long name is elided.
            return entry.issue ? qs(L(*entry.issue)) : shown;
        case Qt::ForegroundRole:
            return entry.issue ? QVariant(QColor(Qt::red)) : QVariant();
        default:
            return {};
        }
    }

    // Entries hold full paths and only the last component is shown. An issue is tested first, so a
    // row with a conflict never reads "Ready" or "Unchanged". Those two are told apart by
    // comparing the full paths.
    static std::string text(const RenameEntry& entry, int column) {
        if (column == 0)
            return std::string(PathText::lastComponent(entry.source));
        if (column == 1)
            return std::string(PathText::lastComponent(entry.destination));
        if (entry.issue)
            return L("Conflict");
        return entry.destination == entry.source ? L("Unchanged") : L("Ready");
    }

    void reset() {
        beginResetModel();
        endResetModel();
    }
    // Takes the row count from before the batch was added. With 200 rows before and 350 now, it
    // announces rows 200 to 349, since Qt expects the last row inclusive. An empty batch announces
    // nothing, because its range would end before it began.
    void appended(std::size_t before) {
        if (entries_.size() <= before)
            return;
        beginInsertRows({}, int(before), int(entries_.size()) - 1);
        endInsertRows();
    }

private:
    const std::vector<RenameEntry>& entries_;
};

namespace {

// Indexed by the position in the "Add to Template" menu, so both lists must keep the same order.
// Position 0 is the menu's own title and inserts nothing.
constexpr const char* tokenTable[] = {"", "{name}", "{number}", "{created}", "{modified}"};

// An optional sign, then digits only; nothing for anything else.
std::optional<std::int64_t> decimal(const QString& text) {
    const std::string value = text.toStdString();
    // The sign is skipped before the digits are checked: "+5" gives 5 and "-3" gives -3, while "",
    // "-", "1.5" and " 7" give nothing. The callers decide whether nothing means a default or an
    // error.
    std::size_t at = value.starts_with('+') || value.starts_with('-') ? 1 : 0;
    if (at == value.size() || value.size() > 19)
        return std::nullopt;
    for (std::size_t i = at; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
    return std::stoll(value);
}

QLabel* plainLabel(const std::string& text, QWidget* parent) {
    return new QLabel(qs(L(text)), parent);
}

// A null entry in the list stands for a stretch that takes up the free width: at the end it pushes
// the views to the left, at the start to the right.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> views) {
    auto* made = new QWidget(parent);
    auto* layout = new QHBoxLayout(made);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (auto* view : views) {
        if (view)
            layout->addWidget(view, 0, Qt::AlignVCenter);
        else
            layout->addStretch(1);
    }
    return made;
}

QWidget* column(QWidget* parent, std::initializer_list<QWidget*> views, int spacing = 8) {
    auto* made = new QWidget(parent);
    auto* layout = new QVBoxLayout(made);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* view : views)
        layout->addWidget(view);
    return made;
}

// The object name is how other code finds the field, as the focus on "renameTemplate" does when
// the sheet opens. The label is only the accessible name; a visible one is added separately.
QLineEdit* field(const char* name, const char* label, const QString& text, QWidget* parent,
                 bool leftToRight = true) {
    auto* made = new QLineEdit(text, parent);
    made->setObjectName(name);
    made->setAccessibleName(qs(L(label)));
    if (leftToRight)
        made->setLayoutDirection(Qt::LeftToRight);
    return made;
}

// The titles' order carries meaning, because the window reads the choice back by index. Inserting
// or moving a title changes the digits, order, letter case or token that an index selects.
QComboBox* popUp(const char* name, std::initializer_list<const char*> titles, QWidget* parent) {
    auto* made = new QComboBox(parent);
    made->setObjectName(name);
    for (const char* title : titles)
        made->addItem(qs(L(title)));
    return made;
}

} // namespace

BatchRenameWindow::BatchRenameWindow(std::vector<RenameSelectionItem> items,
                                     std::optional<IdentityMap> selectionBindings,
                                     std::optional<IdentityMap> parentBindings, AppDelegate& app,
                                     BrowserWindow& owner)
    : QDialog(&owner), app_(app), owner_(&owner), items_(std::move(items)),
      selectionBindings_(std::move(selectionBindings)), parentBindings_(std::move(parentBindings)) {
    setObjectName("batchRenameWindow");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(Localization::count("rename.items", std::int64_t(items_.size()),
                                          Localization::bundle(), Localization::currentLocale())));
    setMinimumSize(650, 540);
    resize(750, 560);
    buildForm();
    // changed() returns at once while building_ is set, so the flag has to be cleared before the
    // call that brings the form up to date and starts the first preview.
    building_ = false;
    changed();
}

// Records the identity of each item and of its parent at the moment the sheet opens; the preview's
// entries are later compared with these. If they can't be collected, both maps stay empty and
// changed() sends no request, so Rename stays disabled.
BatchRenameWindow* BatchRenameWindow::make(const std::vector<FileItem>& items, AppDelegate& app,
                                           BrowserWindow& owner) {
    std::vector<RenameSelectionItem> converted(items.begin(), items.end());
    std::optional<IdentityMap> sources, parents;
    try {
        ListingRenameSelection selection(converted);
        sources = selection.sourceIdentities;
        parents = selection.parentIdentities;
    } catch (const std::exception&) {
        // Without identities the window explains instead of previewing.
    }
    return new BatchRenameWindow(std::move(converted), std::move(sources), std::move(parents), app,
                                 owner);
}

// A request still under way would otherwise go on in the worker after its window is gone.
BatchRenameWindow::~BatchRenameWindow() {
    cancelRequest();
}

// Creates the controls, puts them into rows and connects the signals last, when every widget that
// changed() reads or updates exists. The starting values set here are also the ones
// advancedApplied() compares with, so a new default has to be changed in both places.
void BatchRenameWindow::buildForm() {
    mode_ = new QTabBar(this);
    mode_->setObjectName("renameMode");
    mode_->addTab(qs(L("Rename Using a Template")));
    mode_->addTab(qs(L("Find and Replace")));
    templateForm_.text = field("renameTemplate", "Name template", "{name}", this);
    templateForm_.tokens = popUp("renameTokens",
                                 {"Add to Template", "Original Name", "Number",
                                  "File Creation Date", "File Modification Date"},
                                 this);
    templateForm_.tokens->setAccessibleName(qs(L("Add to template")));
    replaceForm_.find = field("renameFind", "Find text", "", this);
    replaceForm_.replacement = field("renameReplacement", "Replacement text", "", this);
    replaceForm_.ignoreCase = new QCheckBox(qs(L("Ignore case")), this);
    replaceForm_.ignoreCase->setObjectName("renameIgnoreCase");
    numbering_.digits =
        popUp("renameDigits",
              {"1 digit", "2 digits", "3 digits", "4 digits", "5 digits", "6 digits"}, this);
    // Index 1 is "2 digits"; readOptions() adds one to the index to get the number of digits.
    numbering_.digits->setCurrentIndex(1);
    numbering_.digits->setFixedWidth(110);
    advanced_.order = popUp("renameOrder",
                            {"Current order", "Name (A–Z)", "Name (Z–A)", "Oldest modified first",
                             "Newest modified first"},
                            this);
    advanced_.nameCase =
        popUp("renameNameCase", {"Unchanged", "lowercase", "UPPERCASE", "Title Case"}, this);
    advanced_.nameCase->setAccessibleName(qs(L("Name Case")));
    numbering_.start = field("renameNumberStart", "Start numbering at", "1", this);
    numbering_.start->setFixedWidth(60);
    numbering_.step = field("renameNumberStep", "Numbering step", "1", this);
    numbering_.step->setFixedWidth(68);
    advanced_.trimStart = field("renameTrimStart", "Trim from start", "0", this);
    advanced_.trimEnd = field("renameTrimEnd", "Trim from end", "0", this);
    advanced_.trimStart->setFixedWidth(68);
    advanced_.trimEnd->setFixedWidth(68);
    advanced_.prefix = field("renamePrefix", "Prefix", "", this);
    advanced_.suffix = field("renameSuffix", "Suffix", "", this);
    preserve_ = new QCheckBox(qs(L("Keep file extensions")), this);
    preserve_->setObjectName("renamePreserveExtensions");
    preserve_->setChecked(true);
    advanced_.changeExtension = new QCheckBox(qs(L("Change file extension")), this);
    advanced_.changeExtension->setObjectName("renameChangeExtension");
    advanced_.fileExtension = field("renameExtension", "File extension", "", this);
    advanced_.fileExtension->setPlaceholderText(qs(L("Empty removes the extension")));
    const QString extensionTip =
        qs(L("Regular files only. Replaces the final extension after name changes. Keep file "
             "extensions protects the original extension during name changes."));
    advanced_.fileExtension->setToolTip(extensionTip);
    advanced_.changeExtension->setToolTip(extensionTip);

    status_ = new QLabel(qs(L("Preparing preview…")), this);
    status_->setObjectName("renameStatus");
    status_->setWordWrap(true);
    QFont statusFont = status_->font();
    statusFont.setPointSize(12);
    status_->setFont(statusFont);

    model_ = new RenamePreviewModel(entries_, this);
    table_ = new QTableView(this);
    table_->setObjectName("renamePreview");
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(28);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setMinimumSectionSize(120);
    table_->setColumnWidth(0, 280);
    table_->setColumnWidth(1, 280);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setMinimumHeight(150);
    table_->setLayoutDirection(Qt::LeftToRight);

    renameButton_ = new ActionButton(
        L("Rename"), "", [this] { apply(); }, this);
    renameButton_->setObjectName("rename");
    renameButton_->setDefault(true);
    // Stays disabled until summarize() has seen a complete preview without conflicts.
    renameButton_->setEnabled(false);
    auto* cancel = new ActionButton(
        L("Cancel"), "", [this] { dismiss(); }, this);
    cancel->setObjectName("cancel");

    advanced_.button = new QToolButton(this);
    advanced_.button->setObjectName("renameAdvanced");
    advanced_.button->setCheckable(true);
    advanced_.button->setAutoRaise(true);
    advanced_.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced_.button->setArrowType(Qt::RightArrow);
    advanced_.button->setText(qs(L("Advanced")));
    advanced_.button->setAccessibleName(qs(L("Advanced")));

    numbering_.row =
        row(this, {plainLabel("Numbering starts at", this), numbering_.start, nullptr});
    numbering_.options = row(
        this, {plainLabel("Numbering step", this), numbering_.step, numbering_.digits, nullptr});
    templateForm_.rows =
        column(this, {row(this, {templateForm_.text, templateForm_.tokens}), numbering_.row});
    replaceForm_.rows =
        column(this, {row(this, {formRow(L("Find"), replaceForm_.find), replaceForm_.ignoreCase}),
                      formRow(L("Replace with"), replaceForm_.replacement)});
    auto* trimRow = row(this, {plainLabel("Trim from start", this), advanced_.trimStart, nullptr,
                               plainLabel("Trim from end", this), advanced_.trimEnd});
    auto* affixes = new QWidget(this);
    auto* affixLayout = new QHBoxLayout(affixes);
    affixLayout->setContentsMargins(0, 0, 0, 0);
    affixLayout->setSpacing(8);
    affixLayout->addWidget(formRow(L("Prefix"), advanced_.prefix), 1);
    affixLayout->addWidget(formRow(L("Suffix"), advanced_.suffix), 1);
    auto* advanced = column(
        this,
        {row(this, {plainLabel("Order", this), advanced_.order, nullptr}), numbering_.options,
         row(this, {plainLabel("Name Case", this), advanced_.nameCase, nullptr}), affixes, trimRow,
         row(this,
             {advanced_.changeExtension, formRow(L("File extension"), advanced_.fileExtension)})},
        12);
    // Created without a parent because the scroll area takes ownership of it in setWidget().
    auto* document = new QWidget;
    pin(advanced, document, 8);
    advanced_.scroll = new QScrollArea(this);
    advanced_.scroll->setObjectName("renameAdvancedOptions");
    advanced_.scroll->setWidgetResizable(true);
    advanced_.scroll->setFrameShape(QFrame::NoFrame);
    advanced_.scroll->setWidget(document);
    advanced_.scroll->setFixedHeight(220);
    advanced_.scroll->hide();

    auto* header = new QLabel(windowTitle(), this);
    QFont headerFont = header->font();
    headerFont.setPointSize(17);
    headerFont.setWeight(QFont::DemiBold);
    header->setFont(headerFont);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(20, 20, 20, 20);
    main->setSpacing(12);
    for (QWidget* view :
         {static_cast<QWidget*>(header), static_cast<QWidget*>(mode_), templateForm_.rows,
          replaceForm_.rows, static_cast<QWidget*>(preserve_),
          row(this, {advanced_.button, nullptr}), static_cast<QWidget*>(advanced_.scroll)})
        main->addWidget(view);
    main->addWidget(table_, 1);
    main->addWidget(status_);
    main->addWidget(row(this, {nullptr, cancel, renameButton_}));

    connect(mode_, &QTabBar::currentChanged, this, [this] { changed(); });
    for (auto* box : {replaceForm_.ignoreCase, preserve_, advanced_.changeExtension})
        connect(box, &QCheckBox::toggled, this, [this] { changed(); });
    for (auto* menu : {numbering_.digits, advanced_.order, advanced_.nameCase})
        connect(menu, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    for (auto* text : {templateForm_.text, replaceForm_.find, replaceForm_.replacement,
                       numbering_.start, numbering_.step, advanced_.trimStart, advanced_.trimEnd,
                       advanced_.prefix, advanced_.suffix, advanced_.fileExtension})
        connect(text, &QLineEdit::textChanged, this, [this] { changed(); });
    // The activated signal comes only from a choice by the user, so setting the index back to 0 in
    // addToken() doesn't call it again.
    connect(templateForm_.tokens, &QComboBox::activated, this,
            [this](int index) { addToken(index); });
    connect(advanced_.button, &QToolButton::toggled, this, [this] { toggleAdvanced(); });
}

// Tells whether an option hidden under Advanced departs from its default, so that the button can
// say so while the options are collapsed. Numbers are compared as text, so a trim of "00" counts
// as applied. The step and the digits count only in template mode, and an extension typed without
// its check box doesn't count.
bool BatchRenameWindow::advancedApplied() const {
    const bool templateMode = mode_->currentIndex() == 0;
    return advanced_.order->currentIndex() != 0 || advanced_.nameCase->currentIndex() != 0 ||
           advanced_.trimStart->text() != "0" || advanced_.trimEnd->text() != "0" ||
           !advanced_.prefix->text().isEmpty() || !advanced_.suffix->text().isEmpty() ||
           advanced_.changeExtension->isChecked() ||
           (templateMode &&
            (numbering_.step->text() != "1" || numbering_.digits->currentIndex() != 1));
}

void BatchRenameWindow::refreshForm() {
    const QString advanced =
        qs(advancedApplied() ? L("Advanced (options applied)") : L("Advanced"));
    advanced_.button->setText(advanced);
    advanced_.button->setAccessibleName(advanced);
    const bool templateMode = mode_->currentIndex() == 0;
    // This row lies inside the template rows, so in find and replace mode it is hidden with them,
    // whatever the template contains. The step and digits are under Advanced and follow the mode
    // alone.
    numbering_.row->setVisible(templateForm_.text->text().contains("{number}"));
    numbering_.options->setVisible(templateMode);
    advanced_.fileExtension->setEnabled(advanced_.changeExtension->isChecked());
    templateForm_.rows->setVisible(templateMode);
    replaceForm_.rows->setVisible(!templateMode);
}

// Returns either the options or a message ready for the status line. A bad step or extension stops
// the preview, while an unreadable start number or trim falls back to a default.
std::variant<RenameOptions, std::string> BatchRenameWindow::readOptions() const {
    const bool templateMode = mode_->currentIndex() == 0;
    const auto step = decimal(numbering_.step->text());
    // Checked in template mode only, because the field is hidden in the other one and the user
    // couldn't correct it there. A step of "0", "-2" or "abc" is refused.
    if (templateMode && (!step || *step < 1))
        return L("Enter a positive numbering step");
    RenameOptions options;
    // The override is set only when the box is checked. Checked with an empty field it holds an
    // empty string, which asks for the extension to be removed, while an unset override leaves it
    // alone.
    if (advanced_.changeExtension->isChecked())
        options.extensionOverride = advanced_.fileExtension->text().toStdString();
    if (!options.validExtensionOverride())
        return L(RenameOptions::invalidExtensionMessage);
    options.templateText = templateForm_.text->text().toStdString();
    options.find = replaceForm_.find->text().toStdString();
    options.replacement = replaceForm_.replacement->text().toStdString();
    options.ignoreCase = replaceForm_.ignoreCase->isChecked();
    options.replace = !templateMode;
    options.preserveExtension = preserve_->isChecked();
    const int chosenCase = advanced_.nameCase->currentIndex();
    options.nameCase =
        chosenCase >= 0 && chosenCase <= 3 ? RenameNameCase(chosenCase) : RenameNameCase::unchanged;
    // An empty or malformed start counts as 1, but a negative one is kept: "-3" starts at -3.
    // Trims are different, since "-3" becomes 0 there. The step can be dereferenced in template
    // mode because it was checked above.
    options.start = decimal(numbering_.start->text()).value_or(1);
    options.step = templateMode ? *step : 1;
    options.trimStart = std::max<std::int64_t>(0, decimal(advanced_.trimStart->text()).value_or(0));
    options.trimEnd = std::max<std::int64_t>(0, decimal(advanced_.trimEnd->text()).value_or(0));
    options.prefix = advanced_.prefix->text().toStdString();
    options.suffix = advanced_.suffix->text().toStdString();
    options.digits = numbering_.digits->currentIndex() + 1;
    return options;
}

void BatchRenameWindow::addToken(int index) {
    if (index >= 1 && index <= 4) {
        // A focused field takes the token at its cursor, replacing any selected text; otherwise
        // the token goes to the end.
        if (templateForm_.text->hasFocus())
            templateForm_.text->insert(tokenTable[index]);
        else
            templateForm_.text->setText(templateForm_.text->text() + tokenTable[index]);
        changed();
        templateForm_.text->setFocus();
    }
    // Index 0 is the menu's title, so it shows "Add to Template" again after every choice.
    templateForm_.tokens->setCurrentIndex(0);
}

void BatchRenameWindow::toggleAdvanced() {
    const bool expanded = advanced_.button->isChecked();
    // Focus inside the options would vanish with them.
    if (!expanded)
        advanced_.button->setFocus();
    advanced_.button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 900;
    // The options get 220 pixels, or less on a low screen but at least 100. With 700 available,
    // 700 - 572 gives 128, and the minimum window height becomes 128 + 12 + 540 = 680, which still
    // fits.
    const int shown = std::clamp(screenHeight - 572, 100, 220);
    // Read before the options are shown and the minimum grows, because after that height() may no
    // longer be the user's own. A window 560 high on a 900 screen grows to 560 + 220 + 12 = 792
    // and returns to 560 on collapsing.
    if (expanded)
        collapsedHeight_ = height();
    advanced_.scroll->setFixedHeight(shown);
    advanced_.scroll->setVisible(expanded);
    const int minimum = expanded ? shown + 12 + 540 : 540;
    setMinimumSize(650, minimum);
    // The top edge stays; collapsing returns to the height the user had before expanding.
    const int target = collapsedHeight_ + (expanded ? shown + 12 : 0);
    resize(width(), std::min(std::max(target, minimum), screenHeight));
}

void BatchRenameWindow::showStatus(const std::string& text) {
    status_->setText(qs(text));
}

// The cancel runs in a detached task that holds the client and the id by value, because the
// destructor calls this too and the window may be gone before it finishes. requestID_ is left set,
// even after a request has completed, so a cancel can name one that is already over.
void BatchRenameWindow::cancelRequest() {
    auto client = app_.client();
    if (!requestID_ || !client)
        return;
    Task::detach(app_.mainExecutor(),
                 [client, id = *requestID_]() -> Awaitable<void> { co_await client->cancel(id); });
}

// The order matters: the running task is dropped and its request cancelled while requestID_ still
// names it, and only then is the id cleared. Rename is disabled before anything else can happen,
// so that old entries can't be applied with new options. The old rows stay visible until the next
// preview begins.
void BatchRenameWindow::changed() {
    if (building_)
        return;
    refreshForm();
    task_ = Task();
    cancelRequest();
    requestID_.reset();
    // A preview that is still waiting compares its own generation with this one and stops when
    // they differ.
    generation_ = Uuid::random();
    renameButton_->setEnabled(false);
    showStatus(L("Checking names…"));
    // Nothing on the form can cure these cases, so no request is sent. A changed item sets
    // bindingFailure_ for good, and each later edit shows its message again.
    if (!selectionBindings_ || !parentBindings_ || bindingFailure_) {
        showStatus(bindingFailure_
                       ? *bindingFailure_
                       : L("Refresh the folder and select the items again before renaming."));
        return;
    }
    auto options = readOptions();
    if (auto* failure = std::get_if<std::string>(&options)) {
        // Rows computed from earlier options would contradict the error shown in the status line.
        entries_.clear();
        model_->reset();
        showStatus(*failure);
        return;
    }
    startPreview(std::get<RenameOptions>(std::move(options)));
}

void BatchRenameWindow::startPreview(RenameOptions options) {
    // Order and options are copied when the edit happens, so the preview never reads half-changed
    // controls after its pause. The alive token lets it notice that the window was destroyed.
    task_ = Task::start(app_.mainExecutor(),
                        [this, alive = alive_.token(), generation = generation_,
                         order = std::int64_t(advanced_.order->currentIndex()),
                         options = std::move(options)]() -> Awaitable<void> {
                            co_await preview(alive, generation, order, options);
                        });
}

Awaitable<void> BatchRenameWindow::preview(AliveToken alive, Uuid generation, std::int64_t order,
                                           RenameOptions options) {
    // Typing pauses the cycle; a cancelled wait ends it at the next check.
    co_await sleepSeconds(app_.clock(), 0.2);
    // The token is tested first, so generation_ isn't read from a destroyed window. Every
    // resumption after a wait has to pass this check before it touches a member.
    const auto current = [&] { return !alive.expired() && generation_ == generation; };
    if (!current())
        co_return;
    auto client = app_.client();
    std::vector<std::string> paths;
    try {
        paths = RenameSelectionOrdering::paths(items_, order);
    } catch (const std::exception& error) {
        showStatus(error.what());
        co_return;
    }
    // The preview's own limit in its own sentence, not the refusal of the request that carries
    // its paths.
    if (paths.size() > maximumSelectionPaths) {
        showStatus(L("Select up to 10,000 items for one rename"));
        co_return;
    }
    auto request = WorkerRequest::make(Service::renamePreview, "");
    request.paths = std::move(paths);
    request.renameOptions = std::move(options);
    // The id is copied because the request is moved into start(). Storing it in requestID_ before
    // that call lets an edit made while the request is starting cancel it.
    const Uuid id = request.id;
    requestID_ = id;
    entries_.clear();
    model_->reset();
    if (!client) {
        showStatus(L("Cannot preview names"));
        co_return;
    }
    ++requestsStarted_;
    std::optional<std::string> failure;
    try {
        auto stream = co_await client->start(std::move(request));
        while (auto event = co_await stream.next()) {
            if (!current())
                co_return;
            // receive() waits as well, so the generation is checked again after it. It returns
            // false when an item no longer matches, and that ends the preview.
            if (!co_await receive(*event, id) || !current())
                co_return;
            if (event->kind == EventKind::complete && !summarize())
                co_return;
            if (event->kind == EventKind::error)
                showStatus(event->message ? L(*event->message) : L("Cannot preview names"));
        }
    } catch (...) {
        // A cancelled preview was replaced or closed on purpose, so it is passed on and not shown
        // as a failure.
        if (isCancellation(std::current_exception()))
            throw;
        failure = failureText(std::current_exception(), L("Cannot preview names"));
    }
    // The failure may arrive after the window has closed or a newer preview has begun, whose
    // status it must not overwrite.
    if (failure && current())
        showStatus(L(*failure));
}

// Checks the whole batch before it adds any of it, so a batch with one changed item leaves no rows
// behind. A good batch is acknowledged after its rows are in the table. Events without preview
// entries pass through unchanged.
Awaitable<bool> BatchRenameWindow::receive(const WorkerEvent& event, const Uuid& request) {
    auto client = app_.client();
    if (event.renamePreview) {
        for (const auto& entry : *event.renamePreview) {
            if (matchesBinding(entry))
                continue;
            bindingFailure_ = L("A selected item changed before its rename preview was read. "
                                "Close this window and select the items again.");
            showStatus(*bindingFailure_);
            co_await client->cancel(request);
            co_return false;
        }
        const std::size_t before = entries_.size();
        entries_.insert(entries_.end(), event.renamePreview->begin(), event.renamePreview->end());
        model_->appended(before);
        co_await client->acknowledge(request);
    }
    co_return true;
}

// Compares what the worker found at the path with what was recorded when the sheet opened: the
// parent's identity, the item's full identity and its short form. A file replaced by another of
// the same name therefore fails, although its path is equal. A source without a recorded identity
// never matches.
bool BatchRenameWindow::matchesBinding(const RenameEntry& entry) const {
    const auto bound = [](const std::optional<IdentityMap>& map,
                          const std::string& path) -> std::optional<std::string> {
        if (!map)
            return std::nullopt;
        const auto found = map->find(path);
        return found == map->end() ? std::nullopt : std::optional(found->second);
    };
    const auto identity = bound(selectionBindings_, entry.source);
    return entry.parentIdentity == bound(parentBindings_, entry.source) &&
           entry.entryIdentity == identity && identity &&
           FileSelection::shortIdentity(*identity) == entry.identity;
}

bool BatchRenameWindow::summarize() {
    std::set<std::string> sources, paths;
    for (const auto& entry : entries_)
        sources.insert(entry.source);
    for (const auto& item : items_)
        paths.insert(item.path);
    // Comparing the sets finds missing and foreign paths, and comparing the counts finds repeats.
    // For items a and b, the entries a, b, b give equal sets, but 3 entries against 2 items are
    // refused.
    if (sources != paths || entries_.size() != items_.size()) {
        showStatus(L("The rename preview is incomplete. Change the options to try again."));
        renameButton_->setEnabled(false);
        return false;
    }
    std::int64_t conflicts = 0, changes = 0;
    for (const auto& entry : entries_) {
        conflicts += entry.issue ? 1 : 0;
        changes += entry.destination != entry.source ? 1 : 0;
    }
    // One conflict blocks the whole batch, and a batch that changes nothing can't be applied
    // either. With 5 entries of which 3 change and none conflicts, Rename is enabled and the
    // status speaks of 3 of 5 names.
    renameButton_->setEnabled(conflicts == 0 && changes > 0);
    showStatus(conflicts > 0
                   ? Localization::count("rename.conflicts", conflicts, Localization::bundle(),
                                         Localization::currentLocale())
                   : L("%@ of %@ names will change. Review the preview before applying.",
                       std::to_string(changes), std::to_string(entries_.size())));
    return true;
}

// The job's sources and identities cover only the items whose path changes, while renameEntries
// carries the full preview, unchanged names included. It throws when the preview isn't ready, when
// a source has no recorded identity or when the bindings are refused, and apply() shows the
// message.
Job BatchRenameWindow::renameJob() const {
    if (!renameButton_->isEnabled() || bindingFailure_ || !selectionBindings_)
        throw ServiceError(L("Review a complete rename preview before applying."));
    std::vector<std::string> sources;
    for (const auto& entry : entries_)
        if (entry.destination != entry.source)
            sources.push_back(entry.source);
    Job job = Job::make(OperationKind::batchRename, sources, "", std::nullopt, app_.clock());
    job.renameEntries = entries_;
    job.sourceIdentities = IdentityMap{};
    for (const auto& source : sources)
        (*job.sourceIdentities)[source] = selectionBindings_->at(source);
    FileSelection::validateBindings(job);
    return job;
}

void BatchRenameWindow::apply() {
    // The owner can disappear before the sheet does; then the sheet closes and nothing is queued.
    if (!owner_) {
        dismiss();
        return;
    }
    try {
        app_.enqueue(renameJob(), owner_);
    } catch (const std::exception& error) {
        // The sheet stays open with the reason in the status line. Rename remains disabled until
        // an edit brings a new complete preview.
        renameButton_->setEnabled(false);
        showStatus(error.what());
        return;
    }
    dismiss();
}

void BatchRenameWindow::dismiss() {
    task_ = Task();
    cancelRequest();
    // Named with its class, because a plain reject() would reach the override below, which calls
    // dismiss() again without end.
    QDialog::reject();
}

// Qt calls this for the Escape key, so closing that way also stops the preview and cancels its
// request.
void BatchRenameWindow::reject() {
    dismiss();
}

} // namespace ferrowin
