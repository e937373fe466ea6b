/*
 * Chooses an icon for a file item and turns thumbnail pixels into an icon. A placeholder is
 * settled by the first test that fits: symbolic link, package, folder, known content type, and
 * last a type guessed from the name. Finished icons are kept in static maps without a lock, so
 * calls have to stay on the one thread that draws the interface.
 */
#include "Views/FileIcons.hpp"

#include "Browser/IconTheme.hpp"
#include "Protocol/ThumbnailPixels.hpp"

// GLib names struct members after Qt's keyword macros.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <map>
#include <string>
#include <utility>

namespace ferrowin {
namespace {

QIcon fileIconFromTheme(std::initializer_list<std::string_view> names) {
    return themeIcon(names);
}

// The theme's names for a content type, most specific first, each type looked up once.
QIcon fileIconOfContentType(const std::string& contentType) {
    static std::map<std::string, QIcon> known;
    if (auto found = known.find(contentType); found != known.end())
        return found->second;
    QIcon icon;
    if (GIcon* gicon = g_content_type_get_icon(contentType.c_str())) {
        // The names belong to the GIcon, so it is released only after the loop has finished with
        // them.
        if (G_IS_THEMED_ICON(gicon))
            for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(gicon));
                 name && *name && icon.isNull(); ++name)
                icon = themeIcon({*name});
        g_object_unref(gicon);
    }
    if (icon.isNull())
        if (gchar* generic = g_content_type_get_generic_icon_name(contentType.c_str())) {
            icon = themeIcon({generic});
            g_free(generic);
        }
    if (icon.isNull())
        icon = fileIconFromTheme({"text-x-generic", "unknown"});
    known.emplace(contentType, icon);
    return icon;
}

// The icon with an emblem in its bottom-right quarter; the icon alone without the emblem.
QIcon withEmblem(const QIcon& icon, const char* emblem) {
    static std::map<std::pair<qint64, std::string>, QIcon> made;
    // The cache key stands for the icon's content, so items sharing a base icon also share one
    // drawn emblem icon.
    const auto key = std::pair{icon.cacheKey(), std::string(emblem)};
    if (auto found = made.find(key); found != made.end())
        return found->second;
    const QIcon mark = fileIconFromTheme({emblem});
    if (icon.isNull() || mark.isNull())
        return icon;
    constexpr int side = 64;
    QPixmap drawn(side, side);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    icon.paint(&painter, QRect(0, 0, side, side));
    // On the 64-pixel square the emblem covers 32 by 32 pixels starting at (32, 32).
    mark.paint(&painter, QRect(side / 2, side / 2, side / 2, side / 2));
    // The painter has to let go of the pixmap before it is copied into an icon.
    painter.end();
    return made.emplace(key, QIcon(drawn)).first->second;
}

} // namespace

QIcon placeholderIcon(const FileItem& item) {
    const auto& f = item.fields();
    if (f.isSymlink) {
        FileItemFields target = f;
        // With the flag cleared the nested call cannot come back to this branch, so it goes one
        // level deep. A link that is also marked as a directory gets the folder icon with the
        // emblem.
        target.isSymlink = false;
        return withEmblem(placeholderIcon(FileItem(std::move(target))), "emblem-symbolic-link");
    }
    if (f.isPackage.value_or(false))
        return fileIconFromTheme({"package-x-generic", "application-x-executable"});
    if (f.isDirectory)
        return fileIconFromTheme({"folder", "inode-directory"});
    if (f.typeIdentifier && !f.typeIdentifier->empty())
        return fileIconOfContentType(*f.typeIdentifier);
    gboolean uncertain = false;
    // No data is passed, so the guess rests on the name alone. A null result falls back to a
    // general type, and g_free accepts null.
    gchar* guessed = g_content_type_guess(f.name.c_str(), nullptr, 0, &uncertain);
    const std::string contentType = guessed ? guessed : "application/octet-stream";
    g_free(guessed);
    return fileIconOfContentType(contentType);
}

QIcon thumbnailIcon(const ThumbnailImage& image) {
    if (!image)
        return {};
    // The QImage only borrows the pixels, at four bytes each with no row padding: a width of 128
    // gives rows of 512 bytes. The copy below gives the icon memory that does not depend on the
    // thumbnail's lifetime.
    const QImage frame(image->pixels(), int(image->width()), int(image->height()),
                       int(image->width() * 4), QImage::Format_RGBA8888_Premultiplied);
    return QIcon(QPixmap::fromImage(frame.copy()));
}

} // namespace ferrowin
