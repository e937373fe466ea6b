/*
 * Chooses the icon theme once per process and supplies icons from it. themeIcon first calls
 * useDesktopIconTheme, which adds the missing search folders, lets chooseIconTheme pick theme and
 * fallback with themeInstalled as its test, and hands both to Qt. An icon found under a
 * "-symbolic" name is wrapped in a SymbolicIconEngine, which keeps the shape and fills in the
 * colour from the application's palette each time a pixmap is asked for.
 */
#include "Browser/IconTheme.hpp"

#include "Platform/UserFolders/HomeFolder.hpp"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

#include <filesystem>

namespace ferrowin {
namespace {

// A theme counts as installed if one of the folders holds its index.theme. Passing the error code
// keeps an unreadable folder from throwing; it just counts as a miss.
bool themeInstalled(std::string_view name) {
    std::error_code error;
    for (const auto& folder : iconThemeFolders())
        if (std::filesystem::is_regular_file(
                std::filesystem::path(folder) / std::string(name) / "index.theme", error))
            return true;
    return false;
}

// A symbolic icon: its shape, filled with the palette's text colour for the mode it is drawn in.
class SymbolicIconEngine final : public QIconEngine {
public:
    explicit SymbolicIconEngine(QIcon shape) : shape_(std::move(shape)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The device's pixel ratio keeps the icon sharp on a scaled screen.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, drawn);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // Asked for in normal mode whatever the mode drawn, so that a greyed-out look made by the
        // inner icon does not mix with the colour filled in below.
        QPixmap shape = shape_.pixmap(size, scale, QIcon::Normal, state);
        if (shape.isNull())
            return shape;
        // Read at each drawing, so a change of palette needs no new icons.
        const QPalette palette = QApplication::palette();
        const QPalette::ColorGroup group =
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QColor colour = palette.color(group, QPalette::ButtonText);
        if (mode == QIcon::Selected)
            colour = palette.color(group, QPalette::HighlightedText);
        QPainter painter(&shape);
        // SourceIn keeps the transparency of the shape and replaces its colour: a half-transparent
        // edge pixel stays half-transparent in the new colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), shape.size()), colour);
        return shape;
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return shape_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return shape_.availableSizes(mode, state);
    }
    QString iconName() override { return shape_.name(); }
    bool isNull() override { return shape_.isNull(); }
    QString key() const override { return QStringLiteral("ferrowin-symbolic"); }
    QIconEngine* clone() const override { return new SymbolicIconEngine(shape_); }

private:
    QIcon shape_;
};

} // namespace

IconThemeChoice chooseIconTheme(std::string_view named,
                                const std::function<bool(std::string_view)>& installed) {
    std::string full;
    for (std::string_view each : {"Adwaita", "hicolor"})
        if (installed(each)) {
            full = std::string(each);
            break;
        }
    // With neither theme installed hicolor is named all the same, as the theme that icon lookup
    // ends with by standard.
    if (full.empty())
        full = "hicolor";
    // With Adwaita installed, another installed theme gets Adwaita as its fallback. If the desktop
    // names Adwaita itself, the fallback is hicolor, so that a theme does not stand behind itself.
    // An empty name, "hicolor" or a theme that is not installed leads to Adwaita with hicolor.
    if (!named.empty() && named != "hicolor" && installed(named))
        return {std::string(named), named == full ? std::string("hicolor") : full};
    return {full, "hicolor"};
}

std::vector<std::string> iconThemeFolders() {
    std::vector<std::string> folders;
    const std::string home = platform::homeFolder();
    // The user's own folders come before the system's, and .local/share stands in when the
    // variable gives no folder.
    if (auto data = platform::xdgFolder("XDG_DATA_HOME"))
        folders.push_back(*data + "/icons");
    else
        folders.push_back(home + "/.local/share/icons");
    folders.push_back(home + "/.icons");
    for (const auto& data : platform::xdgFolders("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(data + "/icons");
    folders.push_back("/usr/share/pixmaps");
    return folders;
}

void useDesktopIconTheme() {
    static bool done = false;
    // The flag is set by the same step that tests it, so later calls return at once and a theme
    // set elsewhere afterwards is left alone.
    if (std::exchange(done, true))
        return;
    QStringList paths = QIcon::themeSearchPaths();
    // Folders are added behind those Qt already has, which keep their precedence, and none is
    // added twice.
    for (const auto& folder : iconThemeFolders())
        if (const QString path = QString::fromStdString(folder); !paths.contains(path))
            paths.push_back(path);
    QIcon::setThemeSearchPaths(paths);
    const auto choice = chooseIconTheme(QIcon::themeName().toStdString(), themeInstalled);
    QIcon::setThemeName(QString::fromStdString(choice.theme));
    QIcon::setFallbackThemeName(QString::fromStdString(choice.fallback));
}

QIcon themeIcon(std::initializer_list<std::string_view> names) {
    // Has to come before the first lookup, which would otherwise use Qt's unadjusted theme and
    // folders.
    useDesktopIconTheme();
    for (std::string_view name : names) {
        QIcon icon = QIcon::fromTheme(QString::fromUtf8(name.data(), qsizetype(name.size())));
        if (icon.isNull())
            continue;
        // The name that matched decides, so one call can list a symbolic name first and a coloured
        // one as its substitute. QIcon takes ownership of the engine.
        if (name.ends_with("-symbolic"))
            return QIcon(new SymbolicIconEngine(std::move(icon)));
        return icon;
    }
    return {};
}

} // namespace ferrowin
