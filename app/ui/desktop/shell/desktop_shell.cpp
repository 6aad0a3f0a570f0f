#include "ui/desktop/shell/desktop_shell.h"

#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/support/feedback_service.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/assistant/ai_doctor_panel.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/fix/changes_panel.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/settings/update_line.h"
#include "ui/desktop/shell/icon_rail.h"
#include "ui/desktop/shell/network_overlay_panel.h"
#include "ui/desktop/shell/surface_header.h"
#include "ui/desktop/support/feedback_host.h"
#include "ui/desktop/support/support_bundle_outcome.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/focus_group.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_guard.h"
#include "ui/runtime/window_overlay.h"

namespace lagwarden {

namespace {

// A picture of the outgoing page, painted over the incoming one with falling opacity. The pages themselves
// are never faded through a graphics effect: an effect cannot paint a widget that has an effect of its own
// (the primary action's glow), and Qt then leaves the painter inactive and paints nothing of it.
class FadeCover : public QWidget {
public:
    FadeCover(QPixmap picture, QWidget *parent)
        : QWidget(parent)
        , _picture(std::move(picture))
    {
        setObjectName(QStringLiteral("desktop-shell-fade"));
        // Clicks during the fade reach the page that is coming in.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setOpacity(double opacity)
    {
        _opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        painter.drawPixmap(0, 0, _picture);
    }

private:
    QPixmap _picture;
    double _opacity = 1.0;
};

} // namespace

namespace {

constexpr int overlayInset = 20;

// The sections whose header watches the line live.
bool showsLivePing(DesktopSection section)
{
    return section == DesktopSection::home || section == DesktopSection::investigate || section == DesktopSection::watch
        || section == DesktopSection::gaming;
}

} // namespace

DesktopShell::DesktopShell(AppControllers controllers, ExitApp exitApp, QWidget *parent)
    : QWidget(parent)
    , _controller(controllers.app)
    , _updates(controllers.updates)
    , _support(controllers.support)
    , _optimization(controllers.optimization)
    , _monitoring(controllers.monitoring)
    , _shell(controllers.shell)
    , _controllers(controllers)
    , _exitApp(std::move(exitApp))
{
    AppController *controller = controllers.app;
    setObjectName(QStringLiteral("desktop-shell"));
    // The shell is the focus region of the section shortcuts and takes the focus when the window opens.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, LagwardenColors::background);
    setPalette(palette);

    // Everything the window shows lies in the feedback host's capture area; its button floats outside it.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("desktop-shell-content"));
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _rail = new IconRail(this);
    row->addWidget(_rail);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _header = new SurfaceHeader(this);
    column->addWidget(_header);
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("desktop-shell-body"));
    _body->installEventFilter(this);
    column->addWidget(_body, 1);
    row->addLayout(column, 1);
    QPointer<SupportController> support(controllers.support);
    _feedback = new FeedbackHost(
        content,
        [support]() -> std::unique_ptr<FeedbackService> {
            return support ? support->createFeedbackService() : nullptr;
        },
        this);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(_feedback);
    // The keyboard focus of the window, one look for every control.
    _focusRing = new FocusRing(this);

    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    _fade.setDuration(int(crossFade.count()));
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (auto *cover = static_cast<FadeCover *>(_fadeCover.data()))
            cover->setOpacity(1.0 - value.toDouble());
    });
    connect(&_fade, &QVariantAnimation::finished, this, &DesktopShell::_finishFade);

    // Start-up: Home is noted first in every run, the crash report offer waits for the first frame, then
    // the listeners, in the order they must run.
    _noteVisit(DesktopSection::home);
    afterNextFrame(this, [this] { _maybeOfferCrashReport(); });
    // The shell state's requests, and the ledger's "undo all" the application controller tells of.
    connect(controllers.shell, &ShellState::changed, this, &DesktopShell::_maybeAskAboutClose);
    connect(controller, &AppController::changed, this, &DesktopShell::_maybeConfirmUndoAll);
    connect(controllers.shell, &ShellState::changed, this, &DesktopShell::_maybeOpenBoost);
    connect(controllers.shell, &ShellState::changed, this, &DesktopShell::_maybeOpenHome);

    _placeShortcuts();
    // Escape closes the AI side panel; bound only while it is open.
    _escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    _escape->setContext(Qt::WidgetWithChildrenShortcut);
    _escape->setEnabled(false);
    connect(_escape, &QShortcut::activated, this, [this] {
        // A dialog over the window takes its own Escape.
        if (DialogLayer *layer = findChild<DialogLayer *>(); layer && layer->openCount() > 0) {
            layer->closeTop(std::nullopt);
            return;
        }
        _closeAiPanel();
    });
    _replacePage();
    ScreenBinding *binding = bindScreen(this, controller, [this] { _refresh(); });
    // The header's live ping says when a test runs; the overlay follows the shell state.
    binding->follow(controllers.connectionTest);
    binding->follow(controllers.shell);
    // The rail's attention dot follows the open incident.
    if (controllers.monitoring)
        binding->follow(controllers.monitoring);
    // The catalog of the window: a change of language reaches the shell's own texts at once.
    for (QObject *above = parent; above; above = above->parent())
        if (auto *scope = above->findChild<LocalizationScope *>(QString(), Qt::FindDirectChildrenOnly)) {
            binding->follow(scope);
            break;
        }
}

DesktopShell::~DesktopShell()
{
    // The pages go before the animation that still points at them.
    _fade.stop();
}

void DesktopShell::_select(DesktopSection section)
{
    _show(section, nullptr);
}

void DesktopShell::_go(const DesktopTarget &target)
{
    // A new object for every go, so a screen comparing targets by identity sees a repeated go as new.
    _show(target.section, std::make_shared<const DesktopTarget>(target));
}

void DesktopShell::_show(DesktopSection section, DesktopTargetRef target)
{
    if (!_controller)
        return;
    _noteVisit(section);
    const bool newSection = section != _section;
    _section = section;
    _target = std::move(target);
    // The full page replaces the panel; the focus stays where it is.
    if (section == DesktopSection::aiDoctor)
        _aiPanelOpen = false;
    if (newSection)
        _replacePage();
    else if (_page)
        _page->setTarget(_target);
    _refresh();
}

void DesktopShell::_noteVisit(DesktopSection section)
{
    if (_visited.contains(section) || !_shell)
        return;
    _visited.insert(section);
    _shell->recordSectionVisit(sectionName(section));
}

void DesktopShell::_placeShortcuts()
{
    const QList<DesktopSection> &sections = shortcutSections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const DesktopSection section = sections[i];
        const auto digit = Qt::Key(Qt::Key_1 + int(i));
        for (const Qt::KeyboardModifier modifier : { Qt::ControlModifier, Qt::MetaModifier }) {
            auto *shortcut = new QShortcut(QKeySequence(QKeyCombination(modifier, digit)), this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, section] { _select(section); });
        }
    }
}

void DesktopShell::_replacePage()
{
    _finishFade();
    QPointer<DesktopShell> self(this);
    DashboardPage::Options options;
    options.select = [self](DesktopSection section) {
        if (self)
            self->_select(section);
    };
    options.go = [self](const DesktopTarget &target) {
        if (self)
            self->_go(target);
    };
    options.target = _target;
    if (_section == DesktopSection::aiDoctor)
        options.question = std::exchange(_pendingQuestion, QString());
    auto *incoming = new DashboardPage(_controllers, _section, std::move(options), _body);
    DashboardPage *outgoing = _page;
    _page = incoming;
    _placeBody();
    incoming->show();
    incoming->raise();
    if (!outgoing)
        return;
    const bool reduceMotion = _controllers.preferences && _controllers.preferences->reduceMotion();
    if (reduceMotion) {
        // Deleted once the event that led here (a click inside it, perhaps) has been handled; hidden now.
        outgoing->hide();
        outgoing->deleteLater();
        return;
    }
    // The outgoing page stays until the fade ends (a click inside it may have led here), hidden under its
    // picture.
    _leaving = outgoing;
    auto *cover = new FadeCover(outgoing->grab(), _body);
    cover->setGeometry(outgoing->geometry());
    outgoing->hide();
    cover->show();
    cover->raise();
    _fadeCover = cover;
    _fade.start();
}

void DesktopShell::_finishFade()
{
    if (_fade.state() == QAbstractAnimation::Running)
        _fade.stop();
    if (_leaving) {
        _leaving->hide();
        _leaving->deleteLater();
        _leaving = nullptr;
    }
    delete _fadeCover.data();
}

int DesktopShell::floatingStrip() const
{
    // The Feedback button 16 px off the bottom edge; the overlay, when shown, 20 px off it; and 8 px between
    // them and the page.
    const int button = _feedback && _feedback->button() ? _feedback->button()->sizeHint().height() : 0;
    int strip = button + 16 + 8;
    if (_overlay)
        strip = std::max(strip, _overlay->height() + overlayInset + 8);
    return strip;
}

void DesktopShell::_placeBody()
{
    // The pages end above the strip the floating Feedback button and network overlay stand in: no control
    // of a page ever lies under them, however far it is scrolled.
    const QRect area(QPoint(0, 0), QSize(_body->width(), std::max(0, _body->height() - floatingStrip())));
    for (QWidget *page : { (QWidget *)_page.data(), (QWidget *)_leaving.data(), _fadeCover.data() })
        if (page)
            page->setGeometry(area);
}

void DesktopShell::_placeOverlay()
{
    if (!_overlay)
        return;
    const QSize size = _overlay->size();
    // In the strip under the pages and the side panel, at the window's right.
    _overlay->move(width() - overlayInset - size.width(), height() - overlayInset - size.height());
}

void DesktopShell::_placeAiPanel()
{
    if (!_aiPanel)
        return;
    const int top = SurfaceHeader::barHeight;
    _aiPanel->setGeometry(width() - AiDoctorPanel::panelWidth, top, AiDoctorPanel::panelWidth,
        std::max(0, height() - top - floatingStrip()));
}

AiDoctorPanel *DesktopShell::aiPanel() const
{
    return _aiPanel;
}

void DesktopShell::_toggleAiPanel()
{
    if (_aiPanelOpen)
        _closeAiPanel();
    else
        _openAiPanel();
}

void DesktopShell::_openAiPanel()
{
    if (!_controller || _section == DesktopSection::aiDoctor)
        return;
    _panelEvidence = _aiEvidenceFor(appStrings(this));
    _aiPanelOpen = true;
    _refresh();
    if (_controllers.assistant)
        _controllers.assistant->trackAiEvent(
            QStringLiteral("ai.panel_opened"), Json { { "from", sectionName(_section).toStdString() } });
}

void DesktopShell::_closeAiPanel()
{
    if (!_aiPanelOpen)
        return;
    _aiPanelOpen = false;
    _refresh();
    _header->askButton()->setFocus(Qt::OtherFocusReason);
}

QString DesktopShell::_aiEvidenceFor(const AppLocalizations &strings) const
{
    QStringList paragraphs { strings.deskAiPanelOpenedFrom(_identity(strings, _section).title) };
    if (_section == DesktopSection::fix && _controller && _optimization) {
        QStringList names;
        for (const ChangeEntry &entry : _controller->changes().ledger().entries())
            if (entry.status != ChangeStatus::undone)
                names.append(changeEntryName(strings, *_optimization, entry));
        if (!names.isEmpty())
            paragraphs.append(strings.deskAiPanelActiveChanges(names.join(QStringLiteral(", "))));
    }
    if (_monitoring)
        if (const std::optional<QString> incidents = _monitoring->recentIncidentEvidence())
            paragraphs.append(*incidents);
    return paragraphs.join(QStringLiteral("\n\n"));
}

void DesktopShell::_syncAiPanel()
{
    const bool shown = _aiPanelOpen && _section != DesktopSection::aiDoctor;
    _escape->setEnabled(_aiPanelOpen);
    if (shown && !_aiPanel) {
        QPointer<DesktopShell> self(this);
        AiDoctorPanel::Operations operations;
        operations.close = [self] {
            if (self)
                self->_closeAiPanel();
        };
        operations.fullPage = [self] {
            if (!self)
                return;
            // The question typed in the panel goes on in the full page's chat.
            if (self->_aiPanel && self->_aiPanel->page() && self->_aiPanel->page()->chat())
                self->_pendingQuestion = self->_aiPanel->page()->chat()->draft();
            self->_select(DesktopSection::aiDoctor);
        };
        operations.go = [self](const DesktopTarget &target) {
            if (self)
                self->_go(target);
        };
        operations.pickFile = _pickFile;
        _aiPanel = new AiDoctorPanel(_controllers, _panelEvidence.value_or(QString()), std::move(operations), this);
        // Over the section, under the window's dialogs and messages.
        for (QObject *child : children())
            if (auto *layer = qobject_cast<WindowOverlay *>(child)) {
                _aiPanel->stackUnder(layer);
                break;
            }
        _placeAiPanel();
        _aiPanel->show();
        if (!_overlay)
            _aiPanel->raise();
        // Stacked under any window layer again after the raise.
        for (QObject *child : children())
            if (auto *layer = qobject_cast<WindowOverlay *>(child))
                layer->raise();
    } else if (!shown && _aiPanel) {
        // The conversation ends with the panel.
        _aiPanel->hide();
        _aiPanel->deleteLater();
        _aiPanel = nullptr;
    }
    _placeOverlay();
}

bool DesktopShell::focusNextPrevChild(bool next)
{
    // Tab from the section into the assistant's panel enters it at its first control (Shift+Tab at its last).
    if (_aiPanel && _aiPanel->isVisible() && FocusGroup::move(_aiPanel, next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

void DesktopShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeBody();
    _placeOverlay();
    _placeAiPanel();
    const bool compact = width() < compactBelowWidth;
    if (compact != _compact) {
        _compact = compact;
        _refresh();
    }
}

void DesktopShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

bool DesktopShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _body && event->type() == QEvent::Resize)
        _placeBody();
    return QWidget::eventFilter(watched, event);
}

void DesktopShell::_refresh()
{
    if (!_controller)
        return;
    const AppLocalizations strings = appStrings(this);
    QPointer<DesktopShell> self(this);

    // Said once, and kept until dismissed or replaced: the history starts empty for a reason.
    if (_controller->connectionTest().historyKeptAside()) {
        _controller->connectionTest().acknowledgeHistoryKeptAside();
        MessageBar::of(this)->showMessage(strings.historyKeptAside(), std::chrono::milliseconds(0));
    }

    // Watch carries the attention dot while an incident is open.
    const bool incidentOpen = _monitoring && _monitoring->activeIncident().has_value();
    _rail->setProps({ _railDestinations(strings, incidentOpen), _section, [self](DesktopSection section) {
                         if (self)
                             self->_select(section);
                     } });

    SurfaceHeaderProps header;
    header.identity = _identity(strings, _section);
    header.compact = _compact;
    header.markLag = [self] {
        if (self && self->_monitoring)
            detach(self->_markLag(), QStringLiteral("mark lag"));
    };
    if (_section != DesktopSection::aiDoctor)
        header.askAi = [self] {
            if (self)
                self->_toggleAiPanel();
        };
    header.aiPanelOpen = _aiPanelOpen;
    header.changes.state = _controller->changesChipState();
    header.changes.activeCount = _controller->changes().ledger().activeCount();
    header.changes.open = [self] {
        if (self)
            self->_go({ DesktopSection::fix, DesktopPanel::changes });
    };
    if (showsLivePing(_section))
        header.livePing = LivePingStripProps { std::nullopt, _controller->connectionTest().isTesting(),
            _controller->livePingTarget(),
            [self](const QString &address) {
                if (self && self->_controller)
                    detach(self->_controller->setLivePingTarget(address), QStringLiteral("live ping target"));
            },
            &_controller->pingMonitor() };
    if (!_controller->isLoading())
        header.refresh = [self] {
            if (self && self->_controller && !self->_controller->isLoading())
                detach(self->_refreshAppData(), QStringLiteral("refresh app data"));
        };
    header.exit = [exitApp = _exitApp] {
        if (exitApp)
            detach(exitApp(), QStringLiteral("exit"));
    };
    _header->setProps(std::move(header));

    // The button stands in the strip under the pages, left of the network overlay when that is shown.
    FeedbackHostProps feedback;
    feedback.screenName = sectionName(_section);
    // The overlay takes its width and inset from the right; the button keeps 12 px from it, less its own
    // 16 px from the edge.
    feedback.clearRight
        = _shell && _shell->overlayVisible() ? NetworkOverlayPanel::panelSize.width() + overlayInset + 12 - 16 : 0;
    feedback.eventSink = [self](const QString &event) {
        if (self && self->_support)
            detach(self->_support->recordFeedbackEvent(event, sectionName(self->_section)),
                QStringLiteral("feedback event"));
    };
    _feedback->setProps(std::move(feedback));

    const bool overlayVisible = _shell && _shell->overlayVisible();
    if (overlayVisible && !_overlay) {
        _overlay = new OverlayHost(_shell, _controller ? &_controller->pingMonitor() : nullptr, this);
        // Over the section, but under the window's dialogs and messages when the shell is the window
        // itself: an overlay switched on behind an open dialog must not cover it.
        for (QObject *child : children())
            if (auto *layer = qobject_cast<WindowOverlay *>(child)) {
                _overlay->stackUnder(layer);
                break;
            }
        _overlay->show();
        _placeOverlay();
        _placeBody();
        _placeAiPanel();
    } else if (!overlayVisible && _overlay) {
        _overlay->hide();
        _overlay->deleteLater();
        _overlay = nullptr;
        _placeBody();
        _placeAiPanel();
    }
    _syncAiPanel();
}

void DesktopShell::_maybeAskAboutClose()
{
    if (!_shell || !_shell->closeRequested() || _askingAboutClose)
        return;
    detach(_askAboutClose(), QStringLiteral("close question"));
}

void DesktopShell::_maybeConfirmUndoAll()
{
    if (!_controller || !_controller->changes().undoAllRequested())
        return;
    // Cleared before the action waits, so a second notification in this frame does not ask twice.
    _controller->changes().clearUndoAllRequest();
    afterNextFrame(this, [this] {
        if (_optimization)
            detach(confirmUndoAll(this, _optimization), QStringLiteral("undo all changes"));
    });
}

void DesktopShell::_maybeOpenBoost()
{
    if (!_shell || !_shell->openBoostRequested())
        return;
    // Cleared before the action waits, so a second notification in this frame does not act again.
    _shell->clearOpenBoostRequest();
    afterNextFrame(this, [this] { _go({ DesktopSection::fix, DesktopPanel::boost }); });
}

void DesktopShell::_maybeOpenHome()
{
    if (!_shell || !_shell->openHomeRequested())
        return;
    _shell->clearOpenHomeRequest();
    afterNextFrame(this, [this] { _go({ DesktopSection::home, std::nullopt }); });
}

QCoro::Task<void> DesktopShell::_askAboutClose()
{
    QPointer<DesktopShell> self(this);
    const AppLocalizations strings = appStrings(this);
    _askingAboutClose = true;

    // The dialog deletes its content when it closes, so the box's state is kept outside it.
    auto remember = std::make_shared<bool>(false);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *body = new TextView(LagwardenType::body().withSize(12), content);
    body->setObjectName(QStringLiteral("desk-close-ask-body"));
    body->setText(strings.deskCloseAskBody());
    column->addWidget(body);
    auto *box = new QCheckBox(strings.deskCloseAskRemember(), content);
    box->setObjectName(QStringLiteral("desk-close-ask-remember"));
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::WindowText, LagwardenColors::inkSoft);
    boxPalette.setColor(QPalette::Base, LagwardenColors::track);
    boxPalette.setColor(QPalette::Text, LagwardenColors::accent);
    box->setPalette(boxPalette);
    QObject::connect(box, &QCheckBox::toggled, content, [remember](bool checked) { *remember = checked; });
    column->addWidget(box, 0, Qt::AlignLeft);

    DialogRequest question;
    question.key = QStringLiteral("desk-close-ask");
    question.title = strings.deskCloseAskTitle();
    question.content = content;
    DialogAction quit;
    quit.key = QStringLiteral("desk-close-ask-quit");
    quit.label = strings.deskCloseAskQuit();
    quit.style = DialogActionStyle::text;
    quit.answer = 0;
    DialogAction keep;
    keep.key = QStringLiteral("desk-close-ask-keep");
    keep.label = strings.deskCloseAskKeep();
    keep.style = DialogActionStyle::filled;
    keep.answer = 1;
    question.actions = { quit, keep };
    const std::optional<int> answer = co_await DialogLayer::of(this)->show(std::move(question));
    if (!self)
        co_return;
    _askingAboutClose = false;
    if (!_shell)
        co_return;
    if (!answer) {
        // Dismissed: the app keeps running and the request is gone.
        _shell->clearCloseRequest();
        co_return;
    }
    detach(_shell->resolveCloseRequest(*answer == 1, *remember), QStringLiteral("close request"));
}

void DesktopShell::_maybeOfferCrashReport()
{
    if (_controller && _controller->previousCrash())
        detach(_offerCrashReport(), QStringLiteral("crash report offer"));
}

QCoro::Task<void> DesktopShell::_markLag()
{
    ViewGuard guard(this);
    QPointer<MonitoringController> monitoring = _monitoring;
    if (!monitoring)
        co_return;
    co_await monitoring->markSymptom();
    if (!guard || !monitoring || !monitoring->symptomMarker() || _section == DesktopSection::watch)
        co_return;
    const AppLocalizations strings = appStrings(this);
    const QString at = formatClock(monitoring->symptomMarker()->at.toDateTimeLocal());
    const QString watch = strings.deskNavWatch();
    QPointer<DesktopShell> self(this);
    MessageBar::of(this)->showMessage(
        monitoring->symptomMarkerSaved() ? strings.deskLagMarked(at, watch) : strings.deskLagMarkedNotSaved(at, watch),
        MessageAction { QStringLiteral("message-open-watch"), strings.deskOpenSection(watch),
            [self] {
                if (self)
                    self->_select(DesktopSection::watch);
            } },
        std::chrono::milliseconds(6000));
}

namespace {

// Ends once `updates` has published a check after the `before`-th.
QCoro::Task<void> publishedAfter(QPointer<UpdatesController> updates, int before)
{
    while (updates && updates->publishedChecks() == before)
        co_await qCoro(updates.data(), &UpdatesController::changed);
}

} // namespace

QCoro::Task<void> DesktopShell::_refreshAppData()
{
    ViewGuard guard(this);
    QPointer<AppController> controller = _controller;
    QPointer<UpdatesController> updates = _updates;
    if (!controller)
        co_return;
    const int checksBefore = updates ? updates->publishedChecks() : 0;
    bool reloaded = true;
    try {
        co_await controller->initialize();
    } catch (...) {
        reloaded = false;
    }
    if (!guard)
        co_return;
    if (!reloaded) {
        MessageBar::of(this)->showMessage(appStrings(this).deskAppDataNotReloaded());
        co_return;
    }
    // The start-up starts an update check, which ends within its own time limit: its finding is the second
    // half of the outcome, with the reason when it offers nothing.
    try {
        co_await withTimeout(publishedAfter(updates, checksBefore), std::chrono::seconds(60));
    } catch (const TimeoutError &) {
    }
    if (!guard || !updates)
        co_return;
    const AppLocalizations strings = appStrings(this);
    MessageBar::of(this)->showMessage(
        strings.deskAppDataReloaded(updateLineText(strings, updates->updateResult())), std::chrono::milliseconds(8000));
}

QCoro::Task<void> DesktopShell::_offerCrashReport()
{
    ViewGuard guard(this);
    const AppLocalizations strings = appStrings(this);
    DialogRequest offer;
    offer.key = QStringLiteral("crash-report-offer");
    offer.title = strings.deskCrashReportPromptTitle();
    offer.message = strings.deskCrashReportPromptBody();
    DialogAction notNow;
    notNow.key = QStringLiteral("crash-report-offer-not-now");
    notNow.label = strings.deskCrashReportNotNow();
    notNow.style = DialogActionStyle::text;
    notNow.answer = 0;
    DialogAction send;
    send.key = QStringLiteral("crash-report-offer-send");
    send.label = strings.deskSend();
    send.style = DialogActionStyle::filled;
    send.answer = 1;
    offer.actions = { notNow, send };
    const std::optional<int> answer = co_await DialogLayer::of(this)->show(std::move(offer));
    if (!guard || !_controller)
        co_return;
    // Offered once, whatever the answer.
    const std::optional<UncleanShutdown> crash = _controller->previousCrash();
    _controller->acknowledgePreviousCrash();
    if (answer != 1 || !crash)
        co_return;

    const qint64 survivedSeconds = crash->survivedForMicroseconds() / 1'000'000;
    _controller->setLastError(
        QStringLiteral("App did not shut down cleanly last time (last activity: %1, survived %2s).")
            .arg(crash->lastActivity)
            .arg(survivedSeconds));
    QPointer<AppController> controller = _controller;
    QPointer<SupportController> support = _support;
    if (!support)
        co_return;
    const std::optional<QString> path = co_await support->exportSupportBundle();
    // A failed export is already the controller's last error; the offer ends without a message.
    if (!guard || !controller || !support || !path)
        co_return;
    const std::optional<QString> reference = co_await support->uploadSupportBundle();
    if (!guard || !controller || !support)
        co_return;
    if (reference) {
        MessageBar::of(this)->showMessage(appStrings(this).deskSentReferenceCode(*reference), crashReportMessage);
        co_return;
    }
    // Why it was not sent, in the user's language, and the file to attach to an e-mail instead.
    const SupportUploadError error = support->lastUploadError().value_or(SupportUploadError {});
    const QString reason = supportUploadFailureText(appStrings(this), error);
    sayWhereTheBundleIs(
        this, support, [reason](const AppLocalizations &strings, const QString &name, const QString &folder) {
            return reason + QLatin1Char(' ') + strings.deskSupportBundleAttachInstead(name, folder);
        });
}

} // namespace lagwarden
