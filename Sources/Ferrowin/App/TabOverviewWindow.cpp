/*
 * Builds the sheet that shows one browser window's tabs as cards, and the cards themselves. The
 * constructor, edits to the search field and a card's close action all run reload(), which filters
 * the window's tabs into shown_ and makes one card per entry. The cards' closures hold a tab id
 * rather than an index or a reference, and pass clicks on to the browser's TabSet. A click can end
 * the sheet or the browser window, so both are held through QPointer and tested again before use.
 */
#include "App/TabOverviewWindow.hpp"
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

#include "App/BrowserWindow.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ferrowin {

// The text is used as typed, without trimming, and may sit anywhere in the value: "DOC" finds a
// tab named "Documents". For a folder the full path counts too, so a parent folder's name also
// matches.
bool tabMatches(const TabState& tab, const QString& text) {
    if (text.isEmpty())
        return true;
    const Location location = tab.history.current().location;
    const auto contains = [&](const std::string& value) {
        return QString::fromStdString(value).contains(text, Qt::CaseInsensitive);
    };
    return contains(tab.displayName()) || contains(location.title()) ||
           (location.isFolder() && contains(location.folderPath()));
}

// Used both for the card's layout and for the width left to the path in configure(), so the two
// stay in step.
constexpr int cardMargin = 8;

TabOverviewCard::TabOverviewCard(QWidget* parent) : QFrame(parent) {
    setObjectName("tabCard");
    setFixedSize(220, 138);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    // The button starts with an empty handler; configure() supplies the text and the real action.
    open_ = new ActionButton(
        "", "folder", [] {}, this);
    open_->setFlat(true);
    open_->setFixedHeight(64);
    open_->setLayoutDirection(Qt::LeftToRight);
    QFont title = open_->font();
    title.setWeight(QFont::DemiBold);
    open_->setFont(title);
    close_ = new ActionButton("", "xmark", {}, this);
    close_->setFlat(true);
    close_->setFixedSize(22, 22);
    path_ = new QLabel(this);
    path_->setLayoutDirection(Qt::LeftToRight);
    path_->setForegroundRole(QPalette::PlaceholderText);
    path_->setFixedHeight(16);
    state_ = new QLabel(this);
    state_->setForegroundRole(QPalette::PlaceholderText);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(state_, 1);
    row->addWidget(close_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
    column->setSpacing(2);
    column->addLayout(row);
    column->addWidget(open_);
    column->addWidget(path_);
}

// Fills a card from the tab's current history entry. The tab is only read during the call, so
// later changes to it show up only when the card is configured again or replaced.
void TabOverviewCard::configure(const TabState& tab, bool active, std::function<void()> select,
                                std::function<void()> close) {
    const std::string name = tab.displayName();
    const Location location = tab.history.current().location;
    open_->setText(qs(name));
    open_->setHandler(std::move(select));
    open_->setAccessibleName(qs(L("Switch to ") + name));
    open_->setObjectName("overview-tab-" + qs(tab.id.text()));
    const std::string where = location.isFolder() ? location.folderPath() : location.title();
    // Paths of two folders often differ only at their ends: the middle gives way.
    path_->setText(path_->fontMetrics().elidedText(qs(where), Qt::ElideMiddle,
                                                   width() - 2 * (cardMargin + frameWidth())));
    path_->setToolTip(qs(where));
    const auto& search = tab.history.current().search;
    // The first match wins: the active tab says so even when it shows a search, and a search hides
    // the view mode. A search with an empty query is labelled without a colon.
    state_->setText(qs(active ? L("Current Tab")
                       : search
                           ? (search->query.empty() ? L("Search") : L("Search: ") + search->query)
                       : tab.view == ViewMode::list ? L("List")
                                                    : L("Grid")));
    close_->setHandler(std::move(close));
    close_->setAccessibleName(qs(L("Close %@ tab", name)));
    close_->setObjectName("overview-close-" + qs(tab.id.text()));
    setProperty("active", active);
    // The selector names the card's object name, so the border applies to the card and not to the
    // buttons and labels inside it.
    setStyleSheet(active ? "#tabCard { border: 1px solid palette(highlight); border-radius: 10px; }"
                         : "#tabCard { border: 1px solid palette(mid); border-radius: 10px; }");
}

TabOverviewWindow::TabOverviewWindow(BrowserWindow* browser) : QDialog(browser), browser_(browser) {
    setObjectName("tabOverview");
    setWindowTitle(qs(L("Tabs")));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // Inside the 20-pixel margins 710 pixels remain; three cards of 220, two gaps of 12 and the
    // grid's margins of 4 take 692.
    resize(750, 500);
    setMinimumSize(510, 360);
    search_ = new QLineEdit(this);
    search_->setObjectName("findTabs");
    search_->setPlaceholderText(qs(L("Find a tab by name or location")));
    search_->setAccessibleName(qs(L("Find tabs")));
    connect(search_, &QLineEdit::textChanged, this, [this] { reload(); });
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(220);
    collection_ = new QWidget;
    grid_ = new QGridLayout(collection_);
    grid_->setSpacing(12);
    grid_->setContentsMargins(4, 4, 4, 4);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(collection_);
    auto* newTab = new ActionButton(
        L("New Tab"), "plus",
        [this] {
            // Closing schedules the sheet's deletion, so the browser pointer is copied first and
            // nothing is read from the sheet after dismiss().
            QPointer<BrowserWindow> browser = browser_;
            dismiss();
            if (browser)
                browser->tabSet().addTab(browser->tabSet().newBrowsingLocation());
        },
        this);
    newTab->setObjectName("overviewNewTab");
    auto* done = new ActionButton(
        L("Done"), "", [this] { dismiss(); }, this);
    done->setObjectName("overviewDone");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(newTab);
    buttons->addStretch(1);
    buttons->addWidget(done);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(search_);
    column->addWidget(scroll, 1);
    column->addLayout(buttons);
    // Comes last because it reads the search field and fills the grid created above.
    reload();
}

void TabOverviewWindow::present() {
    if (!browser_)
        return;
    // open() returns at once; the sheet then runs on the normal event loop and deletes itself when
    // closed.
    open();
    search_->setFocus();
}

void TabOverviewWindow::dismiss() {
    close();
}

std::vector<TabOverviewCard*> TabOverviewWindow::cards() const {
    return cards_;
}

// Rebuilds all the cards from the window's present tabs, so nothing has to be patched when a tab
// goes or the search text changes. With the browser gone, the sheet is left empty.
void TabOverviewWindow::reload() {
    shown_.clear();
    // A card's own button may be running this: the old cards go once it has returned.
    for (auto* card : cards_) {
        grid_->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    if (!browser_)
        return;
    const QString text = search_->text();
    for (const auto& tab : browser_->tabSet().tabs())
        if (tabMatches(tab, text))
            shown_.push_back(tab);
    const auto activeID = browser_->tabSet().activeTab().id;
    QPointer<TabOverviewWindow> self(this);
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const Uuid id = shown_[i].id;
        auto* card = new TabOverviewCard(collection_);
        card->configure(
            shown_[i], id == activeID,
            [self, id] {
                // The sheet goes before the switch, and the browser is tested again in case it
                // went too.
                if (!self)
                    return;
                QPointer<BrowserWindow> browser = self->browser_;
                self->dismiss();
                if (browser)
                    browser->tabSet().switchTab(id);
            },
            [self, id] {
                if (!self || !self->browser_)
                    return;
                QPointer<BrowserWindow> browser = self->browser_;
                // Closing the only tab closes the browser window, so the sheet is dismissed first.
                if (browser->tabSet().tabs().size() == 1)
                    self->dismiss();
                browser->tabSet().closeTab(id);
                if (self)
                    self->reload();
            });
        // Three cards to a row: the card at index 4 lands in row 1, column 1.
        grid_->addWidget(card, int(i / 3), int(i % 3));
        cards_.push_back(card);
    }
}

} // namespace ferrowin
