#pragma once
// Qt's offscreen platform, made at the first need: fonts, vector images and icons Qt's theme
// lookup draws need it, decoding a bitmap does not, so a helper that renders a photo or a
// theme's PNG icon never loads the platform.

#include <QGuiApplication>

#include <memory>

namespace ferrowin::thumbnails {

// Owns the platform for its lifetime; at most one exists, made by the helper's entry.
class GuiPlatform {
public:
    GuiPlatform();
    ~GuiPlatform();
    GuiPlatform(const GuiPlatform&) = delete;
    GuiPlatform& operator=(const GuiPlatform&) = delete;

    // Makes the platform unless Qt's application object exists already (or no owner does).
    static void require();

private:
    int argc_ = 1;
    char name_[24] = "FerrowinThumbnailWorker";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace ferrowin::thumbnails
