#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "models/app/persisted_app_state.h"
#include "services/settings/desktop_update_manifest.h"
#include "state/app_controllers.h"
#include "ui/design_system/panels/host_fix_view.h"
#include "ui/desktop/assistant/ai_doctor_surface.h"
#include "ui/desktop/assistant/copilot_analysis_card.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/settings/app_data_actions.h"

class QStackedLayout;

namespace lagwarden {

class AccountController;
class AccountLinkPromptCard;
class AppController;
class AssistantController;
class ConnectionTestController;
class GamingController;
class OptimizationController;
class MonitoringController;
class PathToolsController;
class PreferencesController;
class SupportController;
class DeviceCareController;
class UpdatesController;

// Shows the screen of one section and hands it the controllers it shows and the shell's navigation operations.
// The shell makes one per selected section (a change of section makes a new one); the AI side panel
// makes an embedded one for the aiDoctor section. A host that is not embedded also offers an available
// update, once per latest version (a new host, after a change of section, offers it again), and shows
// the outcome of an optimization that ends while it is shown.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        SelectSection select; // absent in the AI side panel
        GoToTarget go;
        DesktopTargetRef target; // the shell's pending target when it belongs to this section
        bool embedded = false; // inside the AI side panel
        std::optional<QString> evidence {};
        // The chat's file dialog; empty: the system's.
        AiDoctorSurface::PickFile pickFile {};
        QString question {}; // typed elsewhere (the AI side panel): the chat starts with it unsent
    };

    DashboardPage(AppControllers controllers, DesktopSection section, Options options, QWidget *parent = nullptr);

    DesktopSection section() const { return _section; }
    // The assistant's chat of the aiDoctor section once it is made; none elsewhere.
    AiDoctorSurface *chat() const { return _chat; }
    // The shell's pending target changed (a go within the shown section): a new object every time.
    void setTarget(DesktopTargetRef target);
    const DesktopTargetRef &target() const { return _options.target; }
    // The latest version this host has offered; none before the first offer.
    const std::optional<QString> &promptedVersion() const { return _promptedVersion; }

    // The suggested host fixes of the controller's analysis that have a name here, in the analysis's
    // order; none without an analysis. The fix section lists them.
    static QList<HostFixView> _hostFixViews(
        const QWidget *context, const AssistantController *assistant, const OptimizationController &optimization);
    // The display name of a fix, or none for an operation this app cannot name.
    static std::optional<QString> _hostFixLabel(
        const QWidget *context, const OptimizationController &optimization, const QString &operationId);
    // Applies one suggested fix; on macOS without asking first (the controller checks the id and runs the
    // guarded fix). The fix section calls it.
    static QCoro::Task<void> _applyAiFix(QPointer<OptimizationController> optimization, QString operationId);
    // Why fixes cannot be applied here; none on macOS.
    static std::optional<QString> _applyDisabledReason(const QWidget *) { return std::nullopt; }
    // A time as the screens write incident and shared-test times: local "2025-03-07 09:05".
    static QString _incidentTimestamp(Instant time);

private:
    void _refresh();
    QWidget *_sectionScreen();
    // The aiDoctor section: the analysis card above the chat, in a scrolling list.
    QWidget *_aiDoctorScreen();
    void _refreshAiDoctor();
    // The teams section: the workspaces screen in a padded scrolling list.
    QWidget *_teamsScreen();
    // Home's prompt slot: the account-link card while the controller asks to link, else nothing.
    void _refreshPromptSlot();
    // Every notification of the application, updates and optimization controllers.
    void _onControllerChanged();
    // The message of an optimize or restore record: its duration, or its error.
    void _showOperationFeedback(const OperationEvent &record);
    // The assistant's suggested fixes with a label this platform knows; none without an analysis.
    // Offers an available or required update once per latest version, after the next frame.
    void _maybePromptForUpdate(const std::optional<DesktopUpdateResult> &result);
    static QCoro::Task<void> _offerUpdate(QPointer<DashboardPage> self, DesktopUpdateResult result);

    QPointer<AppController> _controller;
    QPointer<ConnectionTestController> _connectionTest;
    QPointer<UpdatesController> _updates;
    QPointer<SupportController> _support;
    QPointer<AccountController> _account;
    QPointer<OptimizationController> _optimization;
    QPointer<GamingController> _gaming;
    QPointer<DeviceCareController> _deviceCare;
    QPointer<MonitoringController> _monitoring;
    QPointer<PathToolsController> _pathTools;
    QPointer<PreferencesController> _preferences;
    QPointer<AssistantController> _assistant;
    QString _siteUrl;
    // The app's records This PC's and Settings' data blocks count and delete.
    AppDataRecords _appData;
    DesktopSection _section;
    Options _options;
    QStackedLayout *_stack = nullptr;
    QWidget *_loading = nullptr;
    QWidget *_screen = nullptr;
    std::optional<QString> _promptedVersion;
    // The optimization flag at the last notification, and the newest operation record accounted for.
    bool _wasOptimizing = false;
    std::optional<OperationEvent> _lastRecordSeen;
    QPointer<CopilotAnalysisCard> _analysisCard;
    QPointer<AiDoctorSurface> _chat;
    QPointer<QWidget> _aiDoctorList;
    QPointer<QWidget> _teamsList;
    QPointer<AccountLinkPromptCard> _linkPrompt;
};

} // namespace lagwarden
