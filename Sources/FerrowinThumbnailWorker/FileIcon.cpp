#include "FerrowinThumbnailWorker/FileIcon.hpp"

#include "FerrowinThumbnailWorker/Decoding.hpp"
#include "FerrowinThumbnailWorker/GuiPlatform.hpp"
#include "FerrowinThumbnailWorker/IconTheme.hpp"
#include "Model/PathText.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <QIcon>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace ferrowin::thumbnails {
namespace {

// Each name also in its symbolic form, which is all some themes carry.
std::vector<std::string> withSymbolic(const std::vector<std::string>& names) {
    std::vector<std::string> all;
    for (const auto& name : names)
        all.insert(all.end(), {name, name + "-symbolic"});
    return all;
}

// The icon of an item and the emblem drawn over it: a link shows what it leads to with the
// link emblem, a link that leads nowhere a plain file with the unreadable emblem.
struct IconChoice {
    std::vector<std::string> names; // most specific first
    std::optional<std::string> emblem;
};

IconChoice iconChoice(const std::string& path) {
    IconChoice choice;
    struct statx status {};
    const bool known = platform::fileStatus(path, false, status) == 0;
    bool folder = known && platform::isFolder(status);
    if (known && platform::isLink(status)) {
        struct statx target {};
        if (platform::fileStatus(path, true, target) != 0) {
            choice.names = withSymbolic({"text-x-generic", "application-x-generic"});
            choice.emblem = "emblem-unreadable";
            return choice;
        }
        folder = platform::isFolder(target);
        choice.emblem = "emblem-symbolic-link";
    }
    if (folder) {
        choice.names = withSymbolic({"folder", "inode-directory"});
        return choice;
    }
    std::vector<std::string> names;
    if (const auto type = platform::contentTypeForExtension(PathText::extension(path))) {
        const std::string& mime = type->identifier;
        std::string dashed = mime;
        std::replace(dashed.begin(), dashed.end(), '/', '-');
        names.push_back(std::move(dashed));
        // Themes draw few types of their own: the family's icon comes before the media's.
        if (!type->genericIcon.empty())
            names.push_back(type->genericIcon);
        names.push_back(mime.substr(0, mime.find('/')) + "-x-generic");
    }
    names.push_back("text-x-generic");
    names.push_back("application-x-generic");
    choice.names = withSymbolic(names);
    return choice;
}

// A theme's PNG icon read by the built-in decoder alone (no image plugin is probed), finished
// as a thumbnail is (scaled down to fit the square) and centred in it, as an icon is painted.
QImage pngIcon(const std::string& file) {
    QImageReader reader(QString::fromStdString(file), "png");
    reader.setAutoDetectImageFormat(false);
    // Premultiplied before it is scaled, as an icon's painting scales it.
    QImage read = reader.read();
    read.convertTo(QImage::Format_ARGB32_Premultiplied);
    const QImage image = finished(std::move(read), iconSide);
    if (image.isNull())
        return {};
    QImage icon(iconSide, iconSide, QImage::Format_RGBA8888_Premultiplied);
    icon.fill(Qt::transparent);
    const int left = (iconSide - image.width()) / 2;
    const int top = (iconSide - image.height()) / 2;
    for (int row = 0; row < image.height(); ++row)
        std::memcpy(icon.scanLine(top + row) + 4 * left, image.constScanLine(row),
                    std::size_t(4 * image.width()));
    return icon;
}

// Qt's own theme lookup and painting, on its platform: for SVG icons and themes without a
// usable cache.
QImage paintedThemeIcon(const std::vector<std::string>& names) {
    GuiPlatform::require();
    // The offscreen platform names no theme and searches only Qt's resources.
    const IconThemeSearch& themes = systemIconThemes();
    if (QIcon::themeName() != QString::fromStdString(themes.theme)) {
        QStringList folders;
        for (const auto& folder : themes.folders)
            folders.push_back(QString::fromStdString(folder));
        QIcon::setThemeSearchPaths(folders);
        QIcon::setThemeName(QString::fromStdString(themes.theme));
        QIcon::setFallbackThemeName(QString::fromStdString(themes.fallback));
    }
    QIcon icon;
    for (const auto& name : names)
        if (icon = QIcon::fromTheme(QString::fromStdString(name)); !icon.isNull())
            break;
    if (icon.isNull())
        return {};
    QImage image(iconSide, iconSide, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    icon.paint(&painter, QRect(0, 0, iconSide, iconSide));
    painter.end();
    return image;
}

} // namespace

namespace {

QImage themeIcon(const std::vector<std::string>& names) {
    if (const auto file = cachedThemeIcon(systemIconThemes(), names, iconSide))
        if (QImage icon = pngIcon(*file); !icon.isNull())
            return icon;
    return paintedThemeIcon(names);
}

} // namespace

QImage fileIcon(const std::string& path) {
    const auto choice = iconChoice(path);
    QImage icon = themeIcon(choice.names);
    if (icon.isNull() || !choice.emblem)
        return icon;
    const QImage emblem = themeIcon(withSymbolic({*choice.emblem}));
    if (emblem.isNull())
        return icon;
    // The emblem in the bottom-right quarter, as desktops draw it.
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    constexpr int side = iconSide / 2;
    painter.drawImage(QRect(iconSide - side, iconSide - side, side, side), emblem);
    painter.end();
    return icon;
}

} // namespace ferrowin::thumbnails
