/*
 * Creates one QGuiApplication on demand for the registered owner, so require() needs no reference
 * passed to it.
 */
#include "FerrowinThumbnailWorker/GuiPlatform.hpp"

namespace ferrowin::thumbnails {
namespace {

GuiPlatform* platformOwner = nullptr;

} // namespace

GuiPlatform::GuiPlatform() {
    platformOwner = this;
}

GuiPlatform::~GuiPlatform() {
    application_.reset();
    platformOwner = nullptr;
}

void GuiPlatform::require() {
    if (!platformOwner || QCoreApplication::instance())
        return;
    // Must precede the construction below, because QGuiApplication chooses its platform plugin
    // while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platformOwner->application_ =
        std::make_unique<QGuiApplication>(platformOwner->argc_, platformOwner->argv_);
}

} // namespace ferrowin::thumbnails
