#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "services/platform/platform_capabilities.h"
#include "ui/desktop/settings/app_data_actions.h"

namespace lagwarden {

class ConnectionTestController;
class DetailRow;
class LanguagePicker;
class OptimizationController;
class PerformanceMonitor;
class PreferencesController;
class ScreenBinding;
class SupportController;
class SurfaceBody;
class ToggleWithConsequence;
class UpdatesController;
class ViewStack;

// The settings section's screen: every preference of the app as a switch that says what it changes, grouped
// in three columns, with the language, the counts of the data kept here, the support-bundle export and the
// deletion of all app data, the About lines with the update check and what this build can do here. Every
// switch acts at once through its controller and shows what the controller holds after its notification;
// nothing is saved by the screen. Made once by the section host with the connection test, updates, support,
// preferences and optimization controllers (the last says whether anything here changes a setting) and the
// performance monitor (whose sharing is a switch here), and refreshed in place, so a click never loses its
// focus to a rebuild.
class SettingsSurface : public QWidget {
    Q_OBJECT
public:
    // What the screen is given beside the controllers it shows.
    struct Options {
        // The system it runs on: the About lines name it, and the texts of a feature only another system
        // has speak of it.
        HostPlatform host {};
        // The catalog that names what this build can do on it, in the language of the moment; none: no row.
        const AppCatalog *catalog = nullptr;
        // The app's records the data block counts and deletes.
        AppDataRecords records {};
    };

    SettingsSurface(ConnectionTestController *connectionTest, UpdatesController *updates, SupportController *support,
        PreferencesController *preferences, OptimizationController *optimization, PerformanceMonitor *performance,
        Options options, QWidget *parent = nullptr);
    ~SettingsSurface() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Intro;
    class GroupHeading;
    class YourData;
    class AboutSection;
    class Capabilities;

    void _refresh();
    void _refreshSharing();
    // Runs a controller change that may fail, then shows what the controller holds, whatever came of it.
    void _change(QCoro::Task<void> change, const QString &what);
    static QCoro::Task<void> _settle(QPointer<SettingsSurface> self, QCoro::Task<void> change);

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<SupportController> _support;
    QPointer<PreferencesController> _preferences;
    QPointer<OptimizationController> _optimization;
    QPointer<PerformanceMonitor> _performance;
    Options _options;
    ScreenBinding *_binding = nullptr;
    bool _followsCatalog = false;
    SurfaceBody *_body;
    Intro *_intro;
    DetailRow *_columns;
    ViewStack *_columnOne;
    ViewStack *_columnTwo;
    ViewStack *_columnThree;
    LanguagePicker *_languagePicker = nullptr;
    QList<GroupHeading *> _headings;
    // In the order of the switches' numbers, 1 to 13.
    QList<ToggleWithConsequence *> _switches;
    YourData *_yourData;
    AboutSection *_about;
    Capabilities *_capabilities;
};

} // namespace lagwarden
