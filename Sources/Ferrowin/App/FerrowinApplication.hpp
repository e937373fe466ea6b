#pragma once
// The application object: Qt's, laid out right to left when the chosen localization's language
// is written that way.

#include <QApplication>

namespace ferrowin {

class FerrowinApplication final : public QApplication {
public:
    FerrowinApplication(int& argc, char** argv);
};

} // namespace ferrowin
