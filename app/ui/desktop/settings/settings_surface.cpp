#include "ui/desktop/settings/settings_surface.h"

#include <cmath>

#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "models/app/build_info.h"
#include "services/platform/platform_capabilities.h"
#include "services/this_pc/performance_monitor.h"
#include "state/fix/optimization_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/settings/app_data_actions.h"
#include "ui/desktop/settings/language_picker.h"
#include "ui/desktop/settings/update_line.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// The capability profile lists six rows; room is kept for one more.
constexpr int capabilityRowLimit = 7;

} // namespace

// The build line in capitals above the screen's headline.
class SettingsSurface::Intro : public ViewStack {
public:
    explicit Intro(QWidget *parent)
        : ViewStack(parent)
        , _meta(textView(QStringLiteral("settings-build-meta"), LagwardenType::monoLabel(), this))
        , _headline(textView(QStringLiteral("settings-intro-headline"), LagwardenType::sectionHeading(), this))
    {
        setObjectName(QStringLiteral("settings-intro"));
        setViews({ { _meta, 0 }, { _headline, 10 } });
    }
    // `architecture` is this program's, as HostPlatform names it.
    void refresh(const AppLocalizations &strings, const QString &architecture)
    {
        _meta->setText(strings.settingsBuildMeta(BuildInfo::version(), architecture).toUpper());
        _headline->setText(strings.settingsIntroHeadline());
    }

private:
    TextView *_meta;
    TextView *_headline;
};

// A group's title in capitals, with `top` px above it and 10 below.
class SettingsSurface::GroupHeading : public ResponsiveWidget {
public:
    GroupHeading(const QString &key, int top, QWidget *parent)
        : ResponsiveWidget(parent)
        , _title(textView(key + QStringLiteral("-title"), LagwardenType::monoLabelWide(), this))
        , _top(top)
    {
        setObjectName(key);
    }
    void setTitle(const QString &title) { _title->setText(title.toUpper()); }

protected:
    int arrange(int width, bool apply) const override
    {
        const int height = heightOf(_title, width);
        if (apply)
            _title->setGeometry(0, _top, width, height);
        return _top + height + 10;
    }

private:
    TextView *_title;
    int _top;
};

// The counts of what is kept here, the support-bundle export and the deletion of all app data.
class SettingsSurface::YourData : public ViewStack {
public:
    explicit YourData(QWidget *parent)
        : ViewStack(parent)
        , _savedTests(new LabelValueLine(QStringLiteral("settings-saved-tests"), 6, this))
        , _gamingSessions(new LabelValueLine(QStringLiteral("settings-gaming-sessions"), 6, this))
        , _timelineEntries(new LabelValueLine(QStringLiteral("settings-timeline-entries"), 6, this))
        , _export(new SecondaryAction({}, this))
        , _delete(new InlineRowAction({}, this))
    {
        setObjectName(QStringLiteral("settings-your-data"));
        setViews(
            { { _savedTests, 0 }, { _gamingSessions, 0 }, { _timelineEntries, 0 }, { _export, 10 }, { _delete, 8 } });
    }

    void refresh(const AppLocalizations &strings, const AppDataRecords &records, QPointer<SupportController> support)
    {
        const AppDataCounts counts = records.now();
        _savedTests->set(strings.accountRowSavedTests(), QString::number(counts.savedTests));
        _gamingSessions->set(strings.storageRowGamingSessions(), QString::number(counts.gamingSessions));
        _timelineEntries->set(strings.storageRowTimelineEntries(), QString::number(counts.timelineEntries));
        QPointer<QWidget> self(this);
        SecondaryActionProps exportBundle;
        exportBundle.key = QStringLiteral("settings-export-bundle");
        exportBundle.label = strings.deskExportSupportBundle();
        exportBundle.height = 36;
        exportBundle.compact = true;
        exportBundle.stretched = true;
        exportBundle.onPressed = [self, support] {
            detach(exportSupportBundleFrom(self, support), QStringLiteral("settings.export_support_bundle"));
        };
        _export->setProps(exportBundle);
        _delete->setProps({ QStringLiteral("settings-delete-app-data"), strings.storageDeleteAppData(),
            AppIcon::outlined(QStringLiteral("delete")), std::nullopt, std::nullopt, [self, records] {
                detach(deleteAllAppData(self, records,
                           { QStringLiteral("settings-delete-app-data-dialog"), QStringLiteral("settings-delete"), 12,
                               0 }),
                    QStringLiteral("settings.delete_app_data"));
            } });
    }

private:
    LabelValueLine *_savedTests;
    LabelValueLine *_gamingSessions;
    LabelValueLine *_timelineEntries;
    SecondaryAction *_export;
    InlineRowAction *_delete;
};

// The build's version, architecture and platform, the state of the last update check and the button that
// starts one. Its one state is the checking flag: set while a check started here runs, so that a second
// press finds the button disabled and starts nothing. Offering the update is the section host's task.
class SettingsSurface::AboutSection : public ViewStack {
public:
    AboutSection(HostPlatform host, QPointer<UpdatesController> updates, QWidget *parent)
        : ViewStack(parent)
        , _host(std::move(host))
        , _updates(std::move(updates))
        , _version(new LabelValueLine(QStringLiteral("settings-version"), 0, this))
        , _architecture(new LabelValueLine(QStringLiteral("settings-architecture"), 0, this))
        , _platform(new LabelValueLine(QStringLiteral("settings-platform"), 0, this))
        , _updateLine(textView(QStringLiteral("settings-update-line"), LagwardenType::interpretation(), this))
        , _button(new SecondaryAction({}, this))
    {
        setObjectName(QStringLiteral("settings-about"));
        setViews({ { _version, 0 }, { _architecture, 6 }, { _platform, 6 }, { _updateLine, 10 }, { _button, 8 } });
    }

    void refresh(const AppLocalizations &strings)
    {
        if (!_updates)
            return;
        _version->set(strings.deskVersion(), BuildInfo::displayVersion());
        _architecture->set(strings.deskArchitecture(), _host.architecture);
        // The system the program runs on, which is not always the one whose behaviour is in force.
        _platform->set(strings.deskPlatform(), _host.name);
        _updateLine->setText(updateLineText(strings, _updates->updateResult()));
        _refreshButton(strings);
    }

private:
    void _refreshButton(const AppLocalizations &strings)
    {
        SecondaryActionProps check;
        check.key = QStringLiteral("settings-check-updates");
        check.label = strings.deskCheckForUpdates();
        check.height = 36;
        check.compact = true;
        check.stretched = true;
        if (!_checking)
            check.onPressed = [this] { _check(); };
        _button->setProps(check);
    }

    void _check()
    {
        if (_checking || !_updates)
            return;
        // Disabled at once, before the event loop turns again, so that a second press finds it so.
        _checking = true;
        _refreshButton(appStrings(this));
        detach(_runCheck(this, _updates), QStringLiteral("settings.check_for_updates"));
    }

    static QCoro::Task<void> _runCheck(QPointer<AboutSection> self, QPointer<UpdatesController> updates)
    {
        std::exception_ptr failure;
        try {
            // Published: the controller keeps the result and notifies, and the line follows it.
            co_await updates->checkForUpdates(true);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) {
            self->_checking = false;
            self->_refreshButton(appStrings(self));
        }
        // The handler of uncaught errors hears of a failed check; the screen shows nothing of it.
        if (failure)
            std::rethrow_exception(failure);
    }

    HostPlatform _host;
    QPointer<UpdatesController> _updates;
    bool _checking = false;
    LabelValueLine *_version;
    LabelValueLine *_architecture;
    LabelValueLine *_platform;
    TextView *_updateLine;
    SecondaryAction *_button;
};

// What this build can do on this platform: one line per row of the capability profile, and the build
// in a footer.
class SettingsSurface::Capabilities : public ResponsiveWidget {
public:
    explicit Capabilities(QWidget *parent)
        : ResponsiveWidget(parent)
        , _title(textView(QStringLiteral("settings-capabilities-title"), LagwardenType::listRow(), this))
        , _footer(textView(QStringLiteral("settings-capabilities-footer"), LagwardenType::interpretation(), this))
    {
        setObjectName(QStringLiteral("settings-capabilities"));
        for (int index = 0; index < capabilityRowLimit; ++index) {
            const QString key = QStringLiteral("settings-capability-") + QString::number(index);
            Row row { new IconView({}, 14, LagwardenColors::good, this),
                textView(key + QStringLiteral("-label"), LagwardenType::listRow(), this) };
            row.icon->setObjectName(key + QStringLiteral("-icon"));
            row.label->setWraps(false);
            row.label->setElides(true);
            row.icon->hide();
            row.label->hide();
            _rows.append(row);
        }
    }

    // The system the program runs on names the footer's platform and architecture.
    void refresh(const AppLocalizations &strings, const PlatformCapabilityProfile &profile, const HostPlatform &host)
    {
        _title->setText(strings.diagnosticsCapabilityTitle());
        for (int index = 0; index < capabilityRowLimit; ++index) {
            const Row &row = _rows[index];
            const bool shown = index < profile.states.size();
            row.icon->setVisible(shown);
            row.label->setVisible(shown);
            if (!shown)
                continue;
            const CapabilityState &state = profile.states[index];
            if (state.availability == CapabilityAvailability::available)
                row.icon->setIcon(AppIcon::filled(QStringLiteral("check_circle")), 14, LagwardenColors::good);
            else
                row.icon->setIcon(
                    AppIcon::outlined(QStringLiteral("remove_circle_outline")), 14, LagwardenColors::inkFaint);
            row.label->setText(state.label);
        }
        _footer->setText(
            strings.diagnosticsCapabilityFooter(host.name, host.architecture, BuildInfo::displayVersion()));
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        int y = 0;
        const int titleHeight = heightOf(_title, width);
        if (apply)
            _title->setGeometry(0, y, width, titleHeight);
        y += titleHeight + 8;
        constexpr int iconSize = 14;
        constexpr int iconGap = 9;
        for (const Row &row : _rows) {
            if (row.label->isHidden())
                continue;
            const int labelWidth = std::max(0, width - iconSize - iconGap);
            const int lineHeight = std::max(iconSize, heightOf(row.label, labelWidth));
            if (apply) {
                row.icon->setGeometry(0, y + (lineHeight - iconSize) / 2, iconSize, iconSize);
                row.label->setGeometry(iconSize + iconGap, y, labelWidth, lineHeight);
            }
            y += lineHeight + 8;
        }
        const int footerHeight = heightOf(_footer, width);
        if (apply)
            _footer->setGeometry(0, y, width, footerHeight);
        return y + footerHeight;
    }

private:
    struct Row {
        IconView *icon = nullptr;
        TextView *label = nullptr;
    };
    TextView *_title;
    QList<Row> _rows;
    TextView *_footer;
};

SettingsSurface::SettingsSurface(ConnectionTestController *connectionTest, UpdatesController *updates,
    SupportController *support, PreferencesController *preferences, OptimizationController *optimization,
    PerformanceMonitor *performance, Options options, QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _support(support)
    , _preferences(preferences)
    , _optimization(optimization)
    , _performance(performance)
    , _options(std::move(options))
    , _body(new SurfaceBody(this))
{
    setObjectName(QStringLiteral("settings-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);

    _intro = new Intro(this);
    _columns = new DetailRow({}, this);
    _columnOne = new ViewStack(this);
    _columnOne->setObjectName(QStringLiteral("settings-column-one"));
    _columnTwo = new ViewStack(this);
    _columnTwo->setObjectName(QStringLiteral("settings-column-two"));
    _columnThree = new ViewStack(this);
    _columnThree->setObjectName(QStringLiteral("settings-column-three"));

    // The headings in the order of the screen, which is the order of their titles in _refresh.
    const auto heading = [this](const char *key, int top) {
        auto *view = new GroupHeading(QStringLiteral("settings-heading-") + QLatin1String(key), top, this);
        _headings.append(view);
        return std::pair<QWidget *, int>(view, 0);
    };
    const std::pair<QWidget *, int> testing = heading("settingsGroupTesting", 0);
    const std::pair<QWidget *, int> privacy = heading("settingsGroupPrivacy", 0);
    const std::pair<QWidget *, int> app = heading("settingsGroupApp", 8);
    const std::pair<QWidget *, int> speedDial = heading("settingsSpeedDialGroup", 0);
    const std::pair<QWidget *, int> yourData = heading("settingsGroupYourData", 8);
    const std::pair<QWidget *, int> about = heading("settingsGroupAbout", 8);

    // The keys are the labels' catalog keys, in the order of the switches' numbers.
    const char *const switchKeys[] = { "deskTestOnFirstLaunch", "deskAdaptiveConnections",
        "deskConfirmBeforeOptimization", "deskLaunchAtLogin", "deskSendDiagnostics", "performanceShareTitle",
        "settingsContributeTitle", "deskSystemLogToggle", "deskStackToggle", "deskBetaFeatures", "deskReduceMotion",
        "deskCompactLayout", "settingsSpeedDialLabel" };
    for (const char *key : switchKeys) {
        auto *toggle = new ToggleWithConsequence({}, this);
        toggle->setObjectName(QStringLiteral("settings-") + QLatin1String(key));
        _switches.append(toggle);
    }
    // Switches `first` to `last`, by their numbers, after `heading`.
    const auto group = [this](std::pair<QWidget *, int> heading, int first, int last) {
        QList<std::pair<QWidget *, int>> views { heading };
        for (int number = first; number <= last; ++number)
            views.append({ _switches[number - 1], 0 });
        return views;
    };
    _columnOne->setViews(group(testing, 1, 4));
    _columnTwo->setViews(group(privacy, 5, 9) + group(app, 10, 12));

    _yourData = new YourData(this);
    _about = new AboutSection(_options.host, updates, this);
    _capabilities = new Capabilities(this);
    // The language leads the third column; it finds the process's preference above the window's views.
    _languagePicker = new LanguagePicker(this);
    QList<std::pair<QWidget *, int>> third { { _languagePicker, 0 } };
    third.append(group(speedDial, 13, 13));
    third.append(yourData);
    third.append({ _yourData, 0 });
    third.append(about);
    third.append({ _about, 0 });
    third.append({ _capabilities, 14 });
    _columnThree->setViews(third);

    // The speed dial's switch.
    _binding = bindScreen(this, connectionTest, [this] { _refresh(); });
    _binding->follow(updates);
    _binding->follow(preferences);
    // The counts of the data block.
    if (_options.records.follow)
        _options.records.follow(*_binding);
    // Sharing is the performance monitor's own switch: it tells its listeners, not the controller's.
    auto *sharing = new ScreenBinding(_switches[5], [this] { _refreshSharing(); });
    sharing->follow(performance);
}

SettingsSurface::~SettingsSurface() = default;

void SettingsSurface::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's catalog, once the screen is in it: a new language reaches every text at once.
    if (!_followsCatalog)
        for (QObject *above = parent(); above; above = above->parent())
            if (auto *scope = above->findChild<LocalizationScope *>(QString(), Qt::FindDirectChildrenOnly)) {
                _binding->follow(scope);
                _followsCatalog = true;
                _binding->refreshNow();
                break;
            }
}

void SettingsSurface::_change(QCoro::Task<void> change, const QString &what)
{
    detach(_settle(this, std::move(change)), what);
}

QCoro::Task<void> SettingsSurface::_settle(QPointer<SettingsSurface> self, QCoro::Task<void> change)
{
    std::exception_ptr failure;
    try {
        co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    // A change that failed may end without a notification: show what the controller holds all the same.
    if (self)
        self->_binding->schedule();
    if (failure)
        std::rethrow_exception(failure);
}

void SettingsSurface::_refresh()
{
    if (!_connectionTest || !_preferences)
        return;
    const PreferencesController &preferences = *_preferences;
    const AppPreferences chosen = preferences.portablePreferences();
    const AppLocalizations strings = appStrings(this);
    const bool compact = chosen.compactLayout;
    const bool beta = preferences.betaFeaturesEnabled();
    // The texts that speak of one system where only that system has the feature.
    const HostPlatform &host = _options.host;
    QPointer<ConnectionTestController> connectionTest = _connectionTest;
    QPointer<PreferencesController> settings = _preferences;
    QPointer<SettingsSurface> self(this);

    _intro->refresh(strings, host.architecture);
    const QString headingTitles[]
        = { strings.settingsGroupTesting(), strings.settingsGroupPrivacy(), strings.settingsGroupApp(),
              strings.settingsSpeedDialGroup(), strings.settingsGroupYourData(), strings.settingsGroupAbout() };
    for (int index = 0; index < _headings.size(); ++index)
        _headings[index]->setTitle(headingTitles[index]);

    // Switch `number` (1 to 13) with its label, consequence, value and change; no change: disabled.
    const auto set = [&](int number, QString label, QString consequence, bool value, std::function<void(bool)> change) {
        ToggleWithConsequence *toggle = _switches[number - 1];
        toggle->setProps(
            { toggle->objectName(), std::move(label), std::move(consequence), value, std::move(change), compact });
    };
    set(1, strings.deskTestOnFirstLaunch(), strings.deskTestOnFirstLaunchDescription(), chosen.runTestOnLaunch,
        [settings](bool value) {
            if (settings)
                settings->setRunTestOnLaunch(value);
        });
    set(2, strings.deskAdaptiveConnections(), strings.deskAdaptiveConnectionsDescription(), chosen.speedTestAdaptive,
        [settings](bool value) {
            if (settings)
                settings->setSpeedTestAdaptive(value);
        });
    // The fix panels and the assistant's suggestions ask before a change the ledger records; where nothing
    // changes a setting of this computer, the switch has nothing to ask about and says so.
    const bool changesSettings = _optimization && _optimization->changesSystemSettings();
    std::function<void(bool)> confirmChange;
    if (changesSettings)
        confirmChange = [settings](bool value) {
            if (settings)
                settings->setConfirmBeforeOptimization(value);
        };
    set(3, strings.deskConfirmBeforeOptimization(),
        changesSettings ? strings.settingsConfirmBeforeOptimizationConsequenceOther()
                        : strings.settingsConfirmBeforeOptimizationNothingHere(host.name),
        chosen.confirmBeforeOptimization, std::move(confirmChange));

    const LaunchAtLoginSupport loginSupport = preferences.launchAtLoginSupport();
    const QString loginConsequence = loginSupport == LaunchAtLoginSupport::unsupported
        ? strings.deskLaunchAtLoginUnsupported()
        : preferences.launchAtLoginPreference().defaultedAt ? strings.deskLaunchAtLoginDefaulted()
                                                            : strings.deskLaunchAtLoginConsequence();
    std::function<void(bool)> loginChange;
    if (loginSupport == LaunchAtLoginSupport::supported)
        loginChange = [self, settings](bool value) {
            if (self && settings)
                self->_change(settings->setLaunchAtLogin(value), QStringLiteral("settings.launch_at_login"));
        };
    set(4, strings.deskLaunchAtLogin(), loginConsequence, preferences.launchAtLoginEnabled(), std::move(loginChange));

    // While beta features are on the controller keeps diagnostics on: the switch says why and takes no click.
    std::function<void(bool)> telemetryChange;
    if (!beta)
        telemetryChange = [self, settings](bool value) {
            if (self && settings)
                self->_change(settings->setTelemetryEnabled(value), QStringLiteral("settings.telemetry"));
        };
    set(5, strings.deskSendDiagnostics(), beta ? strings.betaTelemetryRequired() : strings.deskDiagnosticsDescription(),
        preferences.telemetryEnabled(), std::move(telemetryChange));
    _refreshSharing();
    // Where results go as the uploads decide it: without the service nothing is sent, and with an account
    // linked every result goes to its history whatever this switch says.
    using Destination = ConnectionTestController::ResultDestination;
    const Destination destination = _connectionTest->resultDestination();
    const QString contributeConsequence = destination == Destination::noService
        ? strings.overviewFirstRunNoteNoService()
        : destination == Destination::account ? strings.overviewFirstRunNoteAccount()
                                              : strings.settingsContributeBody();
    set(7, strings.settingsContributeTitle(), contributeConsequence, chosen.contributeAnonymousResults,
        [settings](bool value) {
            if (settings)
                settings->setContributeAnonymousResults(value);
        });
    // Nothing on this platform reads them: they show the stored answers and never change.
    set(8, strings.deskSystemLogToggle(), strings.deskSystemLogUnsupported(),
        preferences.systemEventLogConsent() == MachineConsent::granted, {});
    set(9, strings.deskStackToggle(),
        host.isMacos ? strings.deskStackUnsupported() : strings.deskStackUnsupportedOther(host.name),
        preferences.networkStackStatusConsent() == MachineConsent::granted, {});
    // Beta features come from the state file; this screen never changes them.
    set(10, strings.deskBetaFeatures(), strings.deskBetaFeaturesWindowsOnly(), beta, {});
    set(11, strings.deskReduceMotion(), strings.deskReduceMotionDescription(), chosen.reduceMotion,
        [settings](bool value) {
            if (settings)
                settings->setReduceMotion(value);
        });
    set(12, strings.deskCompactLayout(), strings.deskCompactLayoutDescription(), chosen.compactLayout,
        [settings](bool value) {
            if (settings)
                settings->setCompactLayout(value);
        });
    set(13, strings.settingsSpeedDialLabel(), strings.settingsSpeedDialConsequence(),
        _connectionTest->speedTestHeroArm() == SpeedTestHeroArm::gauge, [self, connectionTest](bool value) {
            if (self && connectionTest)
                self->_change(
                    connectionTest->setSpeedTestHeroArm(value ? SpeedTestHeroArm::gauge : SpeedTestHeroArm::phaseList),
                    QStringLiteral("settings.speed_test_hero_arm"));
        });

    _yourData->refresh(strings, _options.records, _support);
    _about->refresh(strings);
    _capabilities->refresh(strings,
        _options.catalog ? PlatformCapabilities::forHost(*_options.catalog, host) : PlatformCapabilityProfile {}, host);

    _columns->setProps({ QStringLiteral("settings-columns"), { _columnOne, _columnTwo, _columnThree }, {}, compact });
    _body->setProps({ QStringLiteral("settings"), { { _intro, std::nullopt }, { _columns, 380.0 } }, compact });
}

void SettingsSurface::_refreshSharing()
{
    if (!_preferences)
        return;
    const AppLocalizations strings = appStrings(this);
    const bool beta = _preferences->betaFeaturesEnabled();
    QPointer<PreferencesController> settings = _preferences;
    QPointer<SettingsSurface> self(this);
    std::function<void(bool)> change;
    if (!beta)
        change = [self, settings](bool value) {
            if (self && settings)
                self->_change(
                    settings->setPerformanceSharingEnabled(value), QStringLiteral("settings.performance_sharing"));
        };
    ToggleWithConsequence *toggle = _switches[5];
    toggle->setProps({ toggle->objectName(), strings.performanceShareTitle(),
        beta ? strings.betaTelemetryRequired() : strings.performanceShareDescription(),
        _performance && _performance->isSharing(), std::move(change), _preferences && _preferences->compactLayout() });
}

} // namespace lagwarden
