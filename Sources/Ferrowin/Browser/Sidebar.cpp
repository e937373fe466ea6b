/*
 * Shows places, bookmarks and other locations as a list and passes what the user does with them to
 * a SidebarHost. update() builds rows_ through rowsFor() and fills the table in the same order, so
 * a table row number is also an index into rows_. PlacesTable turns mouse, menu and drag events
 * into such row numbers, with -1 for empty space, and Sidebar decides what they mean. A file
 * watcher leads to placesChanged(), which rebuilds the rows only when they differ and then selects
 * the shown place again. Host calls are guarded, since the sidebar also works without a host.
 */
#include "Browser/Sidebar.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Platform/UserFolders/UserFolders.hpp"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include <filesystem>

namespace ferrowin {

// The table is a child of the sidebar it refers to, so places_ stays valid for as long as the
// table handles events.
PlacesTable::PlacesTable(Sidebar& places) : QListWidget(&places), places_(places) {
    setObjectName("places");
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAutoFillBackground(false);
}

void PlacesTable::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        // The base class does not see this press, so a middle click leaves the selection as it
        // was.
        places_.middleClick(index.isValid() ? index.row() : -1);
        return;
    }
    QListWidget::mousePressEvent(event);
}

void PlacesTable::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    // Moves the selection to the row the menu is for. This does not navigate, because navigation
    // hangs on itemClicked and not on a change of the current row.
    if (index.isValid() && !selectionModel()->isSelected(index) &&
        (item(index.row())->flags() & Qt::ItemIsSelectable))
        setCurrentRow(index.row());
    if (QMenu* menu = places_.contextMenu(index.isValid() ? index.row() : -1)) {
        // popup() returns at once, so the menu has to delete itself when it closes; otherwise each
        // one would stay with the sidebar, its parent.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

QStringList PlacesTable::mimeTypes() const {
    return {"text/uri-list", bookmarkMimeType};
}

// Accepts whatever enters, so that move events follow; the decision for each row falls in
// dragMoveEvent().
void PlacesTable::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void PlacesTable::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    answerDrag(*event,
               places_.validateDrop(index.isValid() ? index.row() : -1, *event->mimeData()));
}

// The base class is not called, so Qt inserts or moves no items itself. The table changes only
// when update() fills it again.
void PlacesTable::dropEvent(QDropEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (places_.acceptDrop(index.isValid() ? index.row() : -1, *event->mimeData()))
        event->accept();
    else
        event->ignore();
}

// Replaces the base version, which would remove the dragged item after a move. The result of
// exec() is ignored here, because a new order comes from acceptDrop() by way of the host.
void PlacesTable::startDrag(Qt::DropActions) {
    if (!currentItem())
        return;
    QMimeData* data = places_.dragData(currentRow());
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, which dragData() returns without a parent.
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

// Builds the header, the table and the operations area, then starts the watch. The table stays
// empty until update() runs, either from outside or after a watched path changes.
Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
    setObjectName("sidebar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 4, 10, 10);
    column->setSpacing(8);

    auto* header = new QWidget(this);
    header->setFixedHeight(36);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 0, 4, 0);
    auto* title = new QLabel(qs(L("Places")), header);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(11.5);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // Starts with an empty handler, so the button does nothing until setHandler() is called
    // through mainMenu().
    mainMenu_ = new ActionButton("", "line.3.horizontal", {}, header);
    mainMenu_->setFlat(true);
    mainMenu_->setFixedSize(30, 30);
    mainMenu_->setToolTip(qs(L("Main Menu")));
    mainMenu_->setAccessibleName(qs(L("Main Menu")));
    mainMenu_->setObjectName("mainMenu");
    headerLayout->addWidget(title, 1, Qt::AlignVCenter);
    headerLayout->addWidget(mainMenu_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    table_ = new PlacesTable(*this);
    column->addWidget(table_, 1);
    // itemClicked comes from the user's click only, so select() can move the current row without
    // navigating again.
    connect(table_, &QListWidget::itemClicked, this, [this] { chosen(); });

    operationArea_ = new QWidget(this);
    operationArea_->setObjectName("operationArea");
    operationArea_->setFixedHeight(88);
    auto* area = new QVBoxLayout(operationArea_);
    area->setContentsMargins(6, 6, 6, 6);
    area->setSpacing(6);
    operations_ =
        new QPushButton(symbolIcon("arrow.down.circle"), qs(L("Operations")), operationArea_);
    operations_->setObjectName("operationsButton");
    operations_->setFlat(true);
    operations_->setAccessibleName(qs(L("File operations")));
    operations_->setFixedHeight(28);
    connect(operations_, &QPushButton::clicked, this, [this] {
        if (host_)
            host_->showOperations();
    });
    operationSummary_ = new QLabel(operationArea_);
    operationSummary_->setObjectName("operationSummary");
    QFont small = operationSummary_->font();
    small.setPointSizeF(8.5);
    operationSummary_->setFont(small);
    operationSummary_->setForegroundRole(QPalette::PlaceholderText);
    // The line invites a click ("View details"): it opens the list as the button does.
    operationSummary_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the click is caught in eventFilter().
    operationSummary_->installEventFilter(this);
    operationProgress_ = new QProgressBar(operationArea_);
    operationProgress_->setObjectName("operationProgress");
    operationProgress_->setAccessibleName(qs(L("Transfer progress")));
    operationProgress_->setTextVisible(false);
    operationProgress_->setMaximumHeight(6);
    area->addWidget(operations_);
    area->addWidget(operationSummary_);
    area->addWidget(operationProgress_);
    // Hidden until a user of operationArea() shows it; while hidden it takes no room in the
    // column.
    operationArea_->hide();
    column->addWidget(operationArea_);

    placesWatch_ = new QFileSystemWatcher(this);
    connect(placesWatch_, &QFileSystemWatcher::directoryChanged, this, [this] { placesChanged(); });
    connect(placesWatch_, &QFileSystemWatcher::fileChanged, this, [this] { placesChanged(); });
    // Comes after the watcher is created, because watchPlaces() adds its paths to it.
    watchPlaces();
}

// Only a left-button release over the summary with a host present is consumed; other events go on
// to the base class.
bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == operationSummary_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && host_) {
        host_->showOperations();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Reads the disk on each call, so the same bookmarks can give different rows later. If all nine
// places exist, two bookmarks give 9 + 1 header + 2 + 1 spacer + 1 = 14 rows, and no bookmarks
// give 11, as the header is then left out.
std::vector<SidebarRow> Sidebar::rowsFor(const std::vector<Bookmark>& bookmarks) {
    using platform::UserFolder;
    const auto folder = [](const std::string& path) { return Location::folder(path); };
    std::vector<SidebarRow> places{
        {L("Home"), "house", folder(platform::homeFolder()), {}},
        {L("Recent"), "clock", Location::recent(), {}},
        {L("Applications"),
         "square.grid.2x2",
         folder(std::string(platform::applicationsFolder)),
         {}},
        {L("Documents"), "doc", folder(platform::userFolder(UserFolder::documents)), {}},
        {L("Downloads"),
         "arrow.down.circle",
         folder(platform::userFolder(UserFolder::downloads)),
         {}},
        {L("Pictures"), "photo", folder(platform::userFolder(UserFolder::pictures)), {}},
        {L("Music"), "music.note", folder(platform::userFolder(UserFolder::music)), {}},
        {L("Videos"), "film", folder(platform::userFolder(UserFolder::movies)), {}},
        {L("Trash"), "trash", Location::trash(), {}},
    };
    // A place whose folder this desktop does not have would only say it is unavailable.
    std::vector<SidebarRow> rows;
    // Locations that are not folders stay without a test. The error_code overload keeps a failed
    // lookup from throwing; such a folder counts as absent.
    for (auto& place : places) {
        std::error_code error;
        if (!place.location->isFolder() ||
            std::filesystem::is_directory(place.location->folderPath(), error))
            rows.push_back(std::move(place));
    }
    if (!bookmarks.empty()) {
        rows.push_back({L("Bookmarks"), "", std::nullopt, {}});
        // Bookmarks are not tested on disk, so one whose folder is gone keeps its row.
        for (const auto& bookmark : bookmarks)
            rows.push_back({bookmark.name, "folder", Location::folder(bookmark.path), bookmark.id});
    }
    rows.push_back({"", "", std::nullopt, {}});
    rows.push_back({L("Other Locations"), "externaldrive", Location::volumes(), {}});
    return rows;
}

// May be called again at any time: it only adds paths that exist and are not watched yet.
void Sidebar::watchPlaces() {
    QStringList paths;
    const auto add = [&](const std::string& path) {
        std::error_code error;
        if (std::filesystem::exists(path, error))
            paths.push_back(QString::fromStdString(path));
    };
    const std::string file = platform::userFoldersFile();
    add(file);
    // The folder is watched too, so that the file is noticed when it appears later or is replaced;
    // a replaced file drops out of the watch and is added again by the next call.
    add(std::filesystem::path(file).parent_path().string());
    add(platform::homeFolder());
    using platform::UserFolder;
    for (const auto folder : {UserFolder::documents, UserFolder::downloads, UserFolder::pictures,
                              UserFolder::music, UserFolder::movies}) {
        // A folder made or removed changes the folder that holds it.
        add(std::filesystem::path(platform::userFolder(folder)).parent_path().string());
    }
    // Folders that lie directly in the home folder all yield the home folder itself, which is
    // needed only once.
    paths.removeDuplicates();
    // A removed path leaves the watch by itself; the ones still there are kept as they are.
    for (const auto& path : paths)
        if (!placesWatch_->files().contains(path) && !placesWatch_->directories().contains(path))
            placesWatch_->addPath(path);
}

void Sidebar::placesChanged() {
    // Comes before the comparison, because a path can need watching again even when the rows are
    // unchanged.
    watchPlaces();
    // The home folder reports any entry made or removed in it, so many signals change no place.
    // Returning here spares the table a rebuild and keeps its selection.
    if (rowsFor(bookmarks_) == rows_)
        return;
    const int current = table_->currentRow();
    // The location is copied, since update() replaces rows_ and clears the table. A row number
    // would not do, because rows above it may have come or gone.
    const auto shown = live(current) && table_->currentItem()->isSelected()
                           ? rows_[std::size_t(current)].location
                           : std::nullopt;
    update(bookmarks_);
    if (shown)
        select(*shown);
}

// Clears the selection along with the items, so a caller that wants a place marked has to call
// select() afterwards. The argument may be bookmarks_ itself, as it is in placesChanged().
void Sidebar::update(const std::vector<Bookmark>& bookmarks) {
    bookmarks_ = bookmarks;
    rows_ = rowsFor(bookmarks);
    table_->clear();
    for (const auto& row : rows_) {
        auto* item = new QListWidgetItem(symbolIcon(row.symbol), qs(row.title));
        item->setSizeHint(QSize(0, 32));
        if (row.location) {
            // Only bookmark rows can be dragged, which matches the rows dragData() has data for.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                           (row.bookmark ? Qt::ItemIsDragEnabled : Qt::NoItemFlags));
        } else {
            // Without the selectable flag the header and the spacer cannot become the chosen
            // place.
            item->setFlags(Qt::ItemIsEnabled);
            QFont font = item->font();
            font.setPointSizeF(8.5);
            font.setWeight(QFont::DemiBold);
            item->setFont(font);
            item->setForeground(palette().placeholderText());
        }
        table_->addItem(item);
    }
}

// The first match wins: a bookmark for the Documents folder marks the Documents place, which
// stands above it. A location without a row leaves nothing selected and no current row.
void Sidebar::select(const Location& location) {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].location == location) {
            table_->setCurrentRow(int(i), QItemSelectionModel::ClearAndSelect);
            return;
        }
    table_->clearSelection();
    table_->setCurrentRow(-1, QItemSelectionModel::Clear);
}

// True for a row that can be opened. It refuses -1, numbers past the end, the header and the
// spacer, so callers can use the location without a further test.
bool Sidebar::live(int row) const {
    return row >= 0 && std::size_t(row) < rows_.size() && rows_[std::size_t(row)].location;
}

void Sidebar::chosen() {
    const int row = table_->currentRow();
    // A row can be current without being selected, and such a row does not navigate.
    if (live(row) && table_->currentItem() && table_->currentItem()->isSelected() && host_)
        host_->navigate(*rows_[std::size_t(row)].location);
}

void Sidebar::middleClick(int row) {
    if (live(row) && host_)
        host_->openTab(*rows_[std::size_t(row)].location);
}

QMenu* Sidebar::contextMenu(int row) {
    if (!live(row))
        return nullptr;
    // Copies, because update() may replace rows_ while the menu is open. The actions below hold
    // their own location, id or path for the same reason.
    const SidebarRow place = rows_[std::size_t(row)];
    const Location location = *place.location;
    auto* menu = new QMenu(this);
    menu->setObjectName("placeMenu");
    addClosureItem(*menu, L("Open in New Tab"), [this, location] {
        // The host is tested when the item is triggered, as setHost() may have changed it since
        // the menu was built.
        if (host_)
            host_->openTab(location);
    });
    addClosureItem(*menu, L("Open in New Window"), [this, location] {
        if (host_)
            host_->openWindow(location);
    });
    if (place.bookmark) {
        const Uuid id = *place.bookmark;
        menu->addSeparator();
        addClosureItem(*menu, L("Rename Bookmark…"), [this, id] {
            if (host_)
                host_->renameBookmark(id);
        });
        addClosureItem(*menu, L("Remove Bookmark"), [this, id] {
            if (host_)
                host_->removeBookmark(id);
        });
    }
    if (location.isFolder()) {
        const std::string path = location.folderPath();
        menu->addSeparator();
        // Offered only while the window can show properties.
        addClosureItem(
            *menu, L("Properties"),
            [this, path] {
                if (host_)
                    host_->properties(path);
            },
            bool(host_));
    }
    return menu;
}

namespace {

std::optional<Uuid> draggedBookmark(const QMimeData& data) {
    if (!data.hasFormat(bookmarkMimeType))
        return std::nullopt;
    return Uuid::parse(data.data(bookmarkMimeType).toStdString());
}

} // namespace

// Called for each drag move, so it only asks: the false tells the host that nothing is being
// dropped yet. A bookmark may land only on a bookmark row, and other data needs a row with a
// location and a host.
Qt::DropAction Sidebar::validateDrop(int row, const QMimeData& data) {
    if (row < 0 || std::size_t(row) >= rows_.size())
        return Qt::IgnoreAction;
    const auto& place = rows_[std::size_t(row)];
    if (data.hasFormat(bookmarkMimeType))
        return place.bookmark ? Qt::MoveAction : Qt::IgnoreAction;
    if (!place.location || !host_)
        return Qt::IgnoreAction;
    return host_->dropOperation(data, *place.location, false);
}

bool Sidebar::acceptDrop(int row, const QMimeData& data) {
    if (row < 0 || std::size_t(row) >= rows_.size())
        return false;
    // A copy, because a host call that leads back to update() would leave a reference into rows_
    // dangling.
    const SidebarRow place = rows_[std::size_t(row)];
    if (const auto dragged = draggedBookmark(data); dragged && place.bookmark) {
        if (host_)
            host_->reorderBookmark(*dragged, *place.bookmark);
        // The drop counts as taken even when there is no host to reorder anything.
        return true;
    }
    if (!place.location)
        return false;
    const auto paths = droppedFilePaths(data);
    // The host is asked again, now with true for a real drop, and its answer decides rather than
    // the one given during the drag.
    const Qt::DropAction operation =
        host_ ? host_->dropOperation(data, *place.location, true) : Qt::IgnoreAction;
    if (operation == Qt::IgnoreAction || paths.empty())
        return false;
    // host_ cannot be null here, since a missing host gives Qt::IgnoreAction above.
    host_->filesDropped(paths, *place.location, operation);
    return true;
}

// Null for rows that are not bookmarks, which makes startDrag() give up. The caller owns the
// result.
QMimeData* Sidebar::dragData(int row) const {
    if (row < 0 || std::size_t(row) >= rows_.size() || !rows_[std::size_t(row)].bookmark)
        return nullptr;
    auto* data = new QMimeData;
    data->setData(bookmarkMimeType,
                  QByteArray::fromStdString(rows_[std::size_t(row)].bookmark->text()));
    return data;
}

} // namespace ferrowin
