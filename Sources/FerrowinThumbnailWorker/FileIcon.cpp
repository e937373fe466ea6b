#include "FileIcon.hpp"

#include "ContentTypes/ContentTypes.hpp"
#include "FileStatus/FileStatus.hpp"
#include "Model/PathText.hpp"

#include <QIcon>
#include <QPainter>

#include <vector>

namespace ferrowin::thumbnails {
namespace {

// Most specific first; each name also in its symbolic form, which is all some themes carry.
std::vector<QString> iconNames(const std::string& path) {
    std::vector<QString> names;
    struct statx status {};
    const bool known = platform::fileStatus(path, false, status) == 0;
    if (known && platform::isFolder(status)) {
        names = {"folder", "inode-directory"};
    } else {
        if (known && platform::isLink(status))
            names.push_back("inode-symlink");
        if (const auto type = platform::contentTypeForExtension(PathText::extension(path))) {
            const QString mime = QString::fromStdString(type->identifier);
            names.push_back(QString(mime).replace('/', '-'));
            names.push_back(mime.section('/', 0, 0) + "-x-generic");
        }
        names.push_back("text-x-generic");
        names.push_back("application-x-generic");
    }
    std::vector<QString> withSymbolic;
    for (const auto& name : names)
        withSymbolic.insert(withSymbolic.end(), {name, name + "-symbolic"});
    return withSymbolic;
}

QIcon themeIcon(const std::string& path) {
    // The offscreen platform names no theme and searches only Qt's resources.
    if (QIcon::themeName() != "Adwaita") {
        QIcon::setThemeSearchPaths({"/usr/share/icons", "/usr/share/pixmaps"});
        QIcon::setThemeName("Adwaita");
        QIcon::setFallbackThemeName("hicolor");
    }
    for (const auto& name : iconNames(path))
        if (QIcon icon = QIcon::fromTheme(name); !icon.isNull())
            return icon;
    return {};
}

} // namespace

QImage fileIcon(const std::string& path) {
    const QIcon icon = themeIcon(path);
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

} // namespace ferrowin::thumbnails
