#pragma once
// The image state of one grid cell and of one list name cell. Qt's item views have no cell
// objects, so the file views keep one of these for each row on screen, keyed by path; an image
// answer is applied only while the cell still holds the token it was requested with.

#include "Codec/Uuid.hpp"
#include "Model/FileItem.hpp"

#include <QIcon>
#include <QString>

#include <optional>
#include <string>

namespace ferrowin {

struct FileCell {
    std::string path;
    QString label;
    QString caption;
    QString toolTip;
    double alpha = 1.0;
    QIcon icon;
    Uuid imageToken = Uuid::random();
    // The item whose image is on show, and whether that image is a thumbnail.
    std::optional<FileItem> displayedImageItem;
    bool displayedThumbnail = false;
};

struct FileNameCell {
    QIcon icon;
    Uuid imageToken = Uuid::random();
    std::optional<FileItem> displayedImageItem;
};

} // namespace ferrowin
