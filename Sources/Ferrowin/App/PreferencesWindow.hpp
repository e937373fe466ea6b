#pragma once
// The Settings window: four categories of controls over the window's own copy of the
// preferences. Every preference control runs save(), which reads all controls back and hands
// the whole value to the owner; the language pop-up and the default-file-manager check box act
// at once on the user defaults and the desktop's default.

#include "Model/Preferences.hpp"
#include "Services/DefaultFileViewer.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QTabWidget;
class QVBoxLayout;

namespace ferrowin {

class PreferencesWindow final : public QWidget {
public:
    using Changed = std::function<void(Preferences)>;

    // `fileViewer` defaults to Ferrowin's desktop file over GIO and the standard defaults.
    PreferencesWindow(Preferences preferences, Changed changed,
                      std::unique_ptr<DefaultFileViewer> fileViewer = {});

    // Shows the default file manager's current state, then the window.
    void showWindow();
    void save();
    void changeLanguage();
    void changeDefaultFileViewer();

    const Preferences& preferences() const noexcept { return preferences_; }
    // The format Compress chose, kept so that the next save does not undo it.
    void setArchiveFormat(ArchiveFormat format) { preferences_.archiveFormat = format; }

private:
    QCheckBox* checkBox(const char* title, const char* name);
    QWidget* group(const char* title, const char* description, std::vector<QWidget*> rows);
    QWidget* row(const char* label, QWidget* control);
    void addCategory(const char* title, std::vector<QWidget*> groups);
    void fillLanguages();

    Changed changed_;
    Preferences preferences_;
    std::unique_ptr<DefaultFileViewer> fileViewer_;
    QTabWidget* categories_;
    // The controls of each category, made with it.
    struct GeneralControls {
        QComboBox* language = nullptr;
        QComboBox* viewMode = nullptr;
        QComboBox* sort = nullptr;
        QCheckBox* folders = nullptr;
        QCheckBox* hidden = nullptr;
        QCheckBox* single = nullptr;
        QCheckBox* links = nullptr;
        QCheckBox* defaultFileViewer = nullptr;
        QCheckBox* automaticUpdates = nullptr;
        QLabel* updateWarning = nullptr;
    };
    struct ViewControls {
        QComboBox* caption = nullptr;
        QSlider* zoom = nullptr;
        QCheckBox* expandable = nullptr;
        QCheckBox* dates = nullptr;
        // One for each list column, in the order of the columns.
        std::vector<QCheckBox*> columns;
    };
    struct ThumbnailControls {
        QCheckBox* shown = nullptr;
        QCheckBox* local = nullptr;
        QCheckBox* external = nullptr;
        QCheckBox* network = nullptr;
        QComboBox* sizeLimit = nullptr;
    };
    GeneralControls general_;
    ViewControls views_;
    ThumbnailControls thumbnails_;
    QComboBox* concurrency_;
};

} // namespace ferrowin
