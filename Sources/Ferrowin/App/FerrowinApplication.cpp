#include "App/FerrowinApplication.hpp"

#include "Model/ApplicationIdentifier.hpp"
#include "Model/Localization.hpp"
#include "Text/LanguageRules.hpp"

namespace ferrowin {

FerrowinApplication::FerrowinApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Ferrowin");
    setOrganizationDomain("pmorvik.nl");
    setDesktopFileName(applicationIdentifier);
    setLayoutDirection(Localization::isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    // Without a window the application lives on while operations run (AppDelegate decides).
    setQuitOnLastWindowClosed(false);
}

} // namespace ferrowin
