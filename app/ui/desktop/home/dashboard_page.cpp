#include "ui/desktop/home/dashboard_page.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/app/build_info.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/account/account_link_prompt_card.h"
#include "ui/desktop/account/account_surface.h"
#include "ui/desktop/account/teams_surface.h"
#include "ui/desktop/fix/optimizer_surface.h"
#include "ui/desktop/gaming/gaming_surface.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/investigate/investigate_surface.h"
#include "ui/desktop/settings/settings_surface.h"
#include "ui/desktop/settings/update_available_dialog.h"
#include "ui/desktop/settings/update_installer.h"
#include "ui/desktop/this_pc/device_care_surface.h"
#include "ui/desktop/watch/lookout_surface.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// Where a section's screen is not part of this build yet: its title, plainly, and nothing pretending
// to be the screen.
class SectionPlaceholder : public QWidget {
public:
    SectionPlaceholder(DesktopSection section, QWidget *parent)
        : QWidget(parent)
        , _section(section)
    {
        setObjectName(QStringLiteral("section-placeholder-") + sectionName(section));
        auto *layout = new QGridLayout(this);
        _title = new TextView(LagwardenType::windowTitle(), this);
        _title->setAlignment(Qt::AlignCenter);
        layout->addWidget(_title, 0, 0, Qt::AlignCenter);
    }
    void refresh() { _title->setText(_identity(appStrings(this), _section).title); }

private:
    DesktopSection _section;
    TextView *_title = nullptr;
};

// The list of a section whose views scroll together (aiDoctor, teams): a column without spacing, whose
// padding follows the compact layout at every refresh.
QScrollArea *scrollingList(QWidget *parent, const QString &key)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(key);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setSpacing(0);
    scroll->setWidget(list);
    return scroll;
}

// The system's opening of an address, through the application controller while it lives.
std::function<bool(const QUrl &)> openUrlThrough(QPointer<AppController> controller)
{
    return [controller](const QUrl &url) { return controller && controller->openUrl(url); };
}

} // namespace

DashboardPage::DashboardPage(AppControllers controllers, DesktopSection section, Options options, QWidget *parent)
    : QWidget(parent)
    , _controller(controllers.app)
    , _connectionTest(controllers.connectionTest)
    , _updates(controllers.updates)
    , _support(controllers.support)
    , _account(controllers.account)
    , _optimization(controllers.optimization)
    , _gaming(controllers.gaming)
    , _deviceCare(controllers.deviceCare)
    , _monitoring(controllers.monitoring)
    , _pathTools(controllers.pathTools)
    , _preferences(controllers.preferences)
    , _assistant(controllers.assistant)
    , _siteUrl(controllers.siteUrl)
    , _appData(AppDataRecords::of(controllers))
    , _section(section)
    , _options(std::move(options))
{
    AppController *controller = controllers.app;
    setObjectName(QStringLiteral("section-host-") + sectionName(section));
    _stack = new QStackedLayout(this);
    auto *loading = new QWidget(this);
    auto *loadingLayout = new QGridLayout(loading);
    loadingLayout->addWidget(new ProgressSpinner(24, 2.5, loading), 0, 0, Qt::AlignCenter);
    _loading = loading;
    _loading->setObjectName(QStringLiteral("section-loading"));
    _stack->addWidget(_loading);
    const OptimizationController *optimization = controllers.optimization;
    _wasOptimizing = optimization && (optimization->isOptimizing() || optimization->activeHostFix().has_value());
    if (!controller->operationTimeline().empty())
        _lastRecordSeen = controller->operationTimeline().front();
    ScreenBinding *binding = bindScreen(this, controller, [this] { _refresh(); });
    binding->follow(controllers.preferences);
    // Home's prompt slot asks the account whether there is a result to keep; the assistant's section shows
    // whether anything was measured. No other section's host reads the connection test.
    if (section == DesktopSection::home || section == DesktopSection::aiDoctor) {
        binding->follow(controllers.connectionTest);
        binding->follow(controllers.account);
    }
    if (optimization)
        binding->follow(controllers.optimization);
    // The assistant's panel reads the recent incidents.
    if (controllers.monitoring)
        binding->follow(controllers.monitoring);
    // The analysis card, the chat and the fix section's suggestions read the assistant.
    if (controllers.assistant)
        binding->follow(controllers.assistant);
    // Each notification, not only the refreshes the binding folds them into; a host made after a change
    // of section waits for the next one.
    connect(controller, &AppController::changed, this, &DashboardPage::_onControllerChanged);
    connect(controllers.updates, &UpdatesController::changed, this, &DashboardPage::_onControllerChanged);
    if (optimization)
        connect(controllers.optimization, &OptimizationController::changed, this, &DashboardPage::_onControllerChanged);
}

void DashboardPage::_onControllerChanged()
{
    // A host the shell is replacing is hidden until it goes.
    if (!_controller || !_optimization || isHidden())
        return;
    if (!_options.embedded && _updates)
        _maybePromptForUpdate(_updates->updateResult());
    // An optimization or an assistant's host fix this host saw running has ended with a new record: its
    // outcome, once.
    const bool optimizing = _optimization->isOptimizing() || _optimization->activeHostFix().has_value();
    const std::vector<OperationEvent> &timeline = _controller->operationTimeline();
    const std::optional<OperationEvent> newest = timeline.empty() ? std::nullopt : std::optional(timeline.front());
    if (_wasOptimizing && !optimizing && newest && newest != _lastRecordSeen && !_options.embedded) {
        _showOperationFeedback(*newest);
        _lastRecordSeen = newest;
    }
    _wasOptimizing = optimizing;
}

void DashboardPage::_showOperationFeedback(const OperationEvent &record)
{
    const AppLocalizations strings = appStrings(this);
    const QString action
        = record.type == OperationType::optimize ? strings.deskActionOptimize() : strings.deskActionRestore();
    // Shade 700 of the green palette for a success, the theme's error colour for a failure.
    static const QColor succeeded { 0x388E3C };
    if (record.result == OperationResult::success)
        MessageBar::of(this)->showMessage(
            strings.deskOperationCompleted(action, formatFixed(double(record.durationMs) / 1000.0, 1)),
            MessageBar::defaultDuration, succeeded);
    else if (record.result == OperationResult::cancelled)
        MessageBar::of(this)->showMessage(strings.deskOperationCancelled(action));
    else
        MessageBar::of(this)->showMessage(
            strings.deskOperationFailed(action, record.errorMessage.value_or(strings.deskUnknownError())),
            MessageBar::defaultDuration, LagwardenColors::danger);
}

void DashboardPage::_maybePromptForUpdate(const std::optional<DesktopUpdateResult> &result)
{
    if (!result || (result->state != DesktopUpdateState::available && result->state != DesktopUpdateState::critical))
        return;
    const QString version = result->manifest && !result->manifest->latestVersion().isEmpty()
        ? result->manifest->latestVersion()
        : QStringLiteral("unknown");
    if (version == _promptedVersion)
        return;
    _promptedVersion = version;
    // Nothing runs when the host is gone by then.
    afterNextFrame(this, [this, offer = *result] {
        if (!isHidden())
            detach(_offerUpdate(this, offer), QStringLiteral("update offer"));
    });
}

QCoro::Task<void> DashboardPage::_offerUpdate(QPointer<DashboardPage> self, DesktopUpdateResult result)
{
    const QPointer<UpdatesController> updates = self->_updates;
    const QPointer<QWidget> window = self->window();
    const QString latestVersion = result.manifest ? result.manifest->latestVersion() : QString();
    const auto install = [updates, window, latestVersion](DesktopUpdateBuild build) {
        if (!updates || !window)
            return;
        DesktopUpdateInstallation installation { [updates] {
                                                    return updates ? updates->createUpdateDownloader() : nullptr;
                                                },
            [updates](const QUrl &file) { return updates && updates->openUrl(file); }, updates->endWatchdog(),
            updates->beginWatchdog() };
        detach(installDesktopUpdate(window, std::move(build), latestVersion, std::move(installation)),
            QStringLiteral("update installer"));
    };
    const auto openAddress = [updates, self](const QString &address) {
        if (updates && updates->openUrl(QUrl(address)))
            return;
        if (self)
            MessageBar::of(self)->showMessage(appStrings(self).deskCouldNotOpenUrl(address));
    };
    co_await showUpdateAvailableDialog(self, BuildInfo::displayVersion(), install, openAddress, std::move(result));
}

void DashboardPage::setTarget(DesktopTargetRef target)
{
    _options.target = std::move(target);
    if (auto *home = qobject_cast<HomeSurface *>(_screen))
        home->setTarget(_options.target);
    if (auto *lookout = qobject_cast<LookoutSurface *>(_screen))
        lookout->setTarget(_options.target);
    if (auto *fix = qobject_cast<FixSurface *>(_screen))
        fix->setTarget(_options.target);
    if (auto *gaming = qobject_cast<GamingSurface *>(_screen))
        gaming->setTarget(_options.target);
    _refresh();
}

QWidget *DashboardPage::_sectionScreen()
{
    // A host without a select operation shows the check-up page for home, which this build does not
    // have yet: that host keeps the placeholder.
    if (_section == DesktopSection::home && _options.select)
        return new HomeSurface(_connectionTest, _preferences, _controller->measurements(), _controller->clock(),
            _optimization, _deviceCare, _monitoring, _assistant,
            { _options.select, _options.go, _options.target, _pathTools, _siteUrl }, this);
    if (_section == DesktopSection::fix) {
        QPointer<OptimizationController> optimization = _optimization;
        SelectSection select = _options.select ? _options.select : SelectSection([](DesktopSection) {});
        // The fix section has asked first where the user wants it; the controller checks the id and runs the
        // guarded fix.
        const auto apply = [optimization](const QString &operationId) {
            detach(_applyAiFix(optimization, operationId), QStringLiteral("ai host fix"));
        };
        return new FixSurface(&_controller->changes(), _preferences, _optimization,
            { std::move(select), _options.target, _hostFixViews(this, _assistant, *_optimization), apply,
                _applyDisabledReason(this), {}, _siteUrl, openUrlThrough(_controller) },
            this);
    }
    if (_section == DesktopSection::investigate)
        return new InvestigateSurface(
            _connectionTest, _preferences, _monitoring, _pathTools, _account, _options.go, _siteUrl, this);
    if (_section == DesktopSection::watch) {
        QPointer<AppController> owner = _controller;
        auto *lookout = new LookoutSurface(
            _connectionTest, _monitoring, _preferences, _assistant, &_controller->pingMonitor(), _controller->clock(),
            [owner](const QString &address) {
                if (owner)
                    detach(owner->setLivePingTarget(address), QStringLiteral("live ping target"));
            },
            this);
        lookout->setTarget(_options.target);
        return lookout;
    }
    if (_section == DesktopSection::gaming)
        return new GamingSurface(_connectionTest, _optimization, _gaming, _deviceCare, _preferences,
            &_controller->pingMonitor(), _controller->clock(),
            { _options.select, _options.target, _controller->hostPlatform(), _siteUrl, openUrlThrough(_controller) },
            this);
    if (_section == DesktopSection::thisPc)
        return new DeviceCareSurface(_preferences, _deviceCare, _support, &_controller->performanceMonitor(),
            _controller->clock(), { _options.select, _controller->hostPlatform(), _appData }, this);
    if (_section == DesktopSection::settings)
        return new SettingsSurface(_connectionTest, _updates, _support, _preferences, _optimization,
            &_controller->performanceMonitor(), { _controller->hostPlatform(), &_controller->catalog(), _appData },
            this);
    if (_section == DesktopSection::aiDoctor)
        return _aiDoctorScreen();
    if (_section == DesktopSection::account)
        return new AccountSurface(_connectionTest, _account, _support, _preferences, _options.select, this);
    if (_section == DesktopSection::teams)
        return _teamsScreen();
    return new SectionPlaceholder(_section, this);
}

QWidget *DashboardPage::_aiDoctorScreen()
{
    auto *scroll = scrollingList(this, QStringLiteral("ai-doctor-section"));
    QWidget *list = scroll->widget();
    auto *column = static_cast<QVBoxLayout *>(list->layout());
    _analysisCard = new CopilotAnalysisCard(list);
    column->addWidget(_analysisCard);
    column->addSpacing(16);
    _chat = new AiDoctorSurface(_options.pickFile, list);
    _chat->setDraft(_options.question);
    column->addWidget(_chat, 1);
    _aiDoctorList = list;
    return scroll;
}

QWidget *DashboardPage::_teamsScreen()
{
    auto *scroll = scrollingList(this, QStringLiteral("teams-section"));
    QWidget *list = scroll->widget();
    auto *column = static_cast<QVBoxLayout *>(list->layout());
    column->addWidget(new TeamsSurface(
        _account, [](Instant at) { return _incidentTimestamp(at); }, list));
    column->addStretch(1);
    _teamsList = list;
    return scroll;
}

void DashboardPage::_refreshAiDoctor()
{
    if (!_connectionTest || !_assistant || !_analysisCard || !_chat)
        return;
    AssistantController &assistant = *_assistant;
    const int padding = _preferences && _preferences->compactLayout() ? 12 : 20;
    _aiDoctorList->layout()->setContentsMargins(padding, padding, padding, padding);
    CopilotAnalysisCardProps card;
    card.analysis = assistant.copilotAnalysis();
    card.analyzing = assistant.isAnalyzingWithAi();
    card.hasData = !_connectionTest->history().isEmpty();
    card.onAnalyze = [assistant = _assistant] {
        if (assistant)
            detach(assistant->requestCopilotAnalysis(), QStringLiteral("assistant analysis"));
    };
    card.error = assistant.copilotNotConfigured() ? std::optional(appStrings(this).vizServiceNotConfigured())
                                                  : assistant.copilotError();
    card.hostFixes = _optimization ? _hostFixViews(this, &assistant, *_optimization) : QList<HostFixView> {};
    // The fixes are reviewed and applied in the fix section, not here.
    card.onReview = [go = _options.go] {
        if (go)
            go(DesktopTarget { DesktopSection::fix, DesktopPanel::aiSuggestions });
    };
    card.applyingOperation = _optimization ? _optimization->activeHostFix() : std::nullopt;
    card.applyDisabledReason = _applyDisabledReason(this);
    _analysisCard->setProps(std::move(card));

    AiDoctorSurfaceInputs inputs;
    inputs.history = _connectionTest->history();
    inputs.chat = assistant.diagnosticChat();
    inputs.pathEvidence = _pathTools ? _pathTools->pathEvidenceForAi() : QStringList();
    inputs.contextEvidence = _options.evidence;
    if (!inputs.contextEvidence && _monitoring)
        inputs.contextEvidence = _monitoring->recentIncidentEvidence();
    inputs.trackEvent = [assistant = _assistant](QString name, Json properties) {
        if (assistant)
            assistant->trackAiEvent(std::move(name), std::move(properties));
    };
    _chat->setInputs(std::move(inputs));
}

QList<HostFixView> DashboardPage::_hostFixViews(
    const QWidget *context, const AssistantController *assistant, const OptimizationController &optimization)
{
    QList<HostFixView> views;
    if (!assistant || !assistant->copilotAnalysis())
        return views;
    for (const AiHostFix &fix : assistant->copilotAnalysis()->hostFixes) {
        if (const std::optional<QString> label = _hostFixLabel(context, optimization, fix.operationId))
            views.append({ fix.operationId, *label, fix.rationale });
    }
    return views;
}

std::optional<QString> DashboardPage::_hostFixLabel(
    const QWidget *context, const OptimizationController &optimization, const QString &operationId)
{
    const AppLocalizations &strings = appStrings(context);
    if (operationId == QLatin1String("macos-flush-dns"))
        return strings.aiFixFlushDns();
    if (operationId == QLatin1String("macos-renew-dhcp"))
        return strings.aiFixRenewDhcp();
    if (operationId == QLatin1String("macos-dns-servers"))
        return strings.aiFixDnsServers();
    // The other ids are named by the first OS-settings recommendation of that id; without one, no label.
    for (const SettingRecommendation &recommendation : optimization.recommendations())
        if (recommendation.id == operationId)
            return recommendation.setting;
    return std::nullopt;
}

QString DashboardPage::_incidentTimestamp(Instant time)
{
    const QDateTime local = time.toDateTimeLocal();
    const QDate date = local.date();
    const QTime clock = local.time();
    // The year as it is; month, day, hour and minute with two digits.
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

QCoro::Task<void> DashboardPage::_applyAiFix(QPointer<OptimizationController> optimization, QString operationId)
{
    if (optimization)
        co_await optimization->applyHostFix(std::move(operationId));
}

void DashboardPage::_refresh()
{
    if (!_controller)
        return;
    if (_controller->isLoading()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    // The screen is made once loading has ended, so it starts from the loaded state.
    if (!_screen) {
        _screen = _sectionScreen();
        _stack->addWidget(_screen);
    }
    if (auto *placeholder = dynamic_cast<SectionPlaceholder *>(_screen))
        placeholder->refresh();
    // The assistant's suggestions follow its latest analysis.
    if (auto *fix = qobject_cast<FixSurface *>(_screen); fix && _optimization)
        fix->setHostFixes(_hostFixViews(this, _assistant, *_optimization));
    _refreshAiDoctor();
    if (_teamsList) {
        const int padding = _preferences && _preferences->compactLayout() ? 12 : 20;
        _teamsList->layout()->setContentsMargins(padding, padding, padding, padding);
    }
    _refreshPromptSlot();
    _stack->setCurrentWidget(_screen);
}

void DashboardPage::_refreshPromptSlot()
{
    auto *home = qobject_cast<HomeSurface *>(_screen);
    if (!home || !_controller || !_account)
        return;
    if (_account->shouldAskToLinkAccount()) {
        if (!_linkPrompt)
            _linkPrompt = new AccountLinkPromptCard(_connectionTest, _account, home);
        home->setPrompt(_linkPrompt);
        return;
    }
    // Linked, dismissed, testing or nothing measured: the slot is empty, and a card shown later starts
    // afresh.
    home->setPrompt(nullptr);
    if (_linkPrompt)
        _linkPrompt->deleteLater();
    _linkPrompt = nullptr;
}

} // namespace lagwarden
