#pragma once

#include <chrono>
#include <functional>

#include <QPointer>
#include <QSet>
#include <QShortcut>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "state/app_controllers.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/runtime/focus_ring.h"

namespace lagwarden {

class AiDoctorPanel;
class AppController;
class OptimizationController;
class ShellState;
class SupportController;
class UpdatesController;
class FeedbackHost;
class IconRail;
class MonitoringController;
class SurfaceHeader;
class AppLocalizations;
class OverlayHost;

// The whole content of the main window: the navigation rail, the header and, below it, the screen of the
// selected section, with the network overlay floating over the corner while it is switched on. The root
// view makes one for the life of the window; it holds the controller but does not own it. It owns the
// navigation state, binds the section shortcuts and acts on the shell state's one-shot requests.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    // Below this width of the window the header drops to its compact form.
    static constexpr int compactBelowWidth = 1040;
    static constexpr std::chrono::milliseconds crossFade { 120 };
    // How long the outcome of a crash report stays on screen.
    static constexpr std::chrono::milliseconds crashReportMessage { 8000 };

    // Ends the app; the menu's exit row calls it. The root view gives its own exit, which asks it first.
    using ExitApp = std::function<QCoro::Task<void>()>;

    DesktopShell(AppControllers controllers, ExitApp exitApp, QWidget *parent = nullptr);
    ~DesktopShell() override;

    DesktopSection section() const { return _section; }
    // The last target gone to; null after a select.
    const DesktopTargetRef &target() const { return _target; }
    const QSet<DesktopSection> &visited() const { return _visited; }
    DashboardPage *page() const { return _page; }
    SurfaceHeader *header() const { return _header; }
    IconRail *rail() const { return _rail; }
    FeedbackHost *feedback() const { return _feedback; }
    // The height of the strip at the window's bottom that the Feedback button and the network overlay
    // stand in; the pages and the side panel end above it.
    int floatingStrip() const;
    FocusRing *focusRing() const { return _focusRing; }
    bool isAskingAboutClose() const { return _askingAboutClose; }
    bool isCrossFading() const { return _fade.state() == QAbstractAnimation::Running; }
    bool isAiPanelOpen() const { return _aiPanelOpen; }
    const std::optional<QString> &panelEvidence() const { return _panelEvidence; }
    AiDoctorPanel *aiPanel() const;
    // The chat's file dialog in the panel and the sections; empty: the system's. Tests give their own.
    void setPickFile(AiDoctorSurface::PickFile pickFile) { _pickFile = std::move(pickFile); }

    // The AI side panel: the Ask control toggles it, Escape and its close button close it.
    void _toggleAiPanel();
    void _openAiPanel();
    void _closeAiPanel();
    // The evidence the panel opens with: where the user came from, the changes in force when that is the
    // fix section, and the recent incidents.
    QString _aiEvidenceFor(const AppLocalizations &strings) const;

    // The shell's navigation operations, which every screen gets from its section host.
    void _select(DesktopSection section);
    void _go(const DesktopTarget &target);

protected:
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _show(DesktopSection section, DesktopTargetRef target);
    void _noteVisit(DesktopSection section);
    void _placeShortcuts();
    void _replacePage();
    void _finishFade();
    void _placeBody();
    void _placeOverlay();
    void _placeAiPanel();
    // The panel exists while it is open and the section is not aiDoctor.
    void _syncAiPanel();
    void _refresh();

    void _maybeAskAboutClose();
    void _maybeConfirmUndoAll();
    void _maybeOpenBoost();
    void _maybeOpenHome();
    QCoro::Task<void> _askAboutClose();
    // After an unclean exit of the previous run: offers once to send a report.
    void _maybeOfferCrashReport();
    QCoro::Task<void> _offerCrashReport();
    // The header's "Mark lag": marks this moment and, outside Watch (which shows the mark itself), says so.
    QCoro::Task<void> _markLag();
    // The header's refresh: runs the start-up again and says when it has, with what the update check
    // found.
    QCoro::Task<void> _refreshAppData();

    QPointer<AppController> _controller;
    QPointer<UpdatesController> _updates;
    QPointer<SupportController> _support;
    QPointer<OptimizationController> _optimization;
    QPointer<MonitoringController> _monitoring;
    QPointer<ShellState> _shell;
    // Every controller, handed on to the section pages and the assistant's panel; each outlives the shell.
    AppControllers _controllers;
    ExitApp _exitApp;
    DesktopSection _section = DesktopSection::home;
    DesktopTargetRef _target;
    QSet<DesktopSection> _visited;
    bool _askingAboutClose = false;
    bool _compact = false;

    IconRail *_rail = nullptr;
    SurfaceHeader *_header = nullptr;
    QWidget *_body = nullptr;
    QPointer<DashboardPage> _page;
    QPointer<DashboardPage> _leaving; // the outgoing page while the cross-fade runs, hidden
    QPointer<QWidget> _fadeCover; // its picture, fading out over the incoming page
    QVariantAnimation _fade;
    QPointer<OverlayHost> _overlay;
    FeedbackHost *_feedback = nullptr;
    QPointer<FocusRing> _focusRing; // a child of the window, which the shell may leave
    bool _aiPanelOpen = false;
    std::optional<QString> _panelEvidence;
    QString _pendingQuestion; // typed in the side panel, for the full page it opens
    QPointer<AiDoctorPanel> _aiPanel;
    QShortcut *_escape = nullptr;
    AiDoctorSurface::PickFile _pickFile;
};

} // namespace lagwarden
