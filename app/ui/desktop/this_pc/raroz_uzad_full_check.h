#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantAnimation>

#include "models/home/connection_test_progress.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/panels/tool_card.h"

namespace lagwarden {

class ActionButton;
class DeviceCareController;
class AppLocalizations;
class ConnectionTestController;
class DashedPlaceholder;
class DetailRow;
class FocusNode;
class IconView;
class ProgressSpinner;
class SurfaceHeroColumns;
class SurfacePanel;
class TextView;
class ViewLine;
class ViewStack;
class WhatToDoCallout;

// The state of one step of the check-up's progress list.
enum class FullCheckStep { pending, running, done };

// A connection step for `stepPhase` while the connection test is in `current`: done once the test has
// moved past it (or failed), running while it is in it, pending before.
FullCheckStep fullCheckConnectionStep(ConnectionTestPhase current, ConnectionTestPhase stepPhase);
// What the card says about a scan (none: none has run).
QString careHeadline(const AppLocalizations &strings, const RarozUzadScanResult *scan);
// Running while a scan runs; empty without a result; the result once a check completed; else low sample.
ToolCardState fullCheckCardState(bool running, const RarozUzadScanResult *scan);

// A 15 px status mark and the step's label.
class StepRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit StepRow(QWidget *parent = nullptr);
    void setStep(const QString &label, FullCheckStep step);
    FullCheckStep step() const { return _step; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    FullCheckStep _step = FullCheckStep::pending;
    IconView *_mark;
    ProgressSpinner *_spinner;
    TextView *_label;
};

// The thin progress bar of the check-up: the test's share while it measures, else a sliding segment.
class FullCheckBar : public QWidget {
    Q_OBJECT
public:
    explicit FullCheckBar(QWidget *parent = nullptr);
    void setProgress(std::optional<double> value);
    const std::optional<double> &progress() const { return _value; }
    QSize sizeHint() const override { return QSize(120, 3); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<double> _value; // none: indeterminate
    QVariantAnimation _slide;
};

// The steps of a running check-up, element key "full-check-progress": the hint, the bar and seven rows,
// three for the connection test's phases and four for the diagnostics.
class RarozUzadProgressSteps : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit RarozUzadProgressSteps(QWidget *parent = nullptr);
    // `diagnosticsDone`: while the check-up's diagnostics run, the ids of the checks that have ended (those
    // are done, the others run); none before they start.
    void refresh(const AppLocalizations &strings, const ConnectionTestProgress &progress,
        const std::optional<QStringList> &diagnosticsDone = std::nullopt);
    const QList<StepRow *> &rows() const { return _rows; }
    FullCheckBar *bar() const { return _bar; }

protected:
    int arrange(int width, bool apply) const override;

private:
    TextView *_hint;
    FullCheckBar *_bar;
    QList<StepRow *> _rows;
};

// The "Full check" card at the bottom of Home: starts the controller's check-up, shows its steps while it
// runs and the last scan's headline, findings, checks and measurements afterwards. A view of the
// controller; Home owns the focus node of its action button.
class RarozUzadFullCheck : public ToolCard {
    Q_OBJECT
public:
    explicit RarozUzadFullCheck(QWidget *parent = nullptr);
    // `waitingFor`: what the check-up waits for before it can measure; `checksDone`: the diagnostic checks
    // that have ended since it started.
    void refresh(ConnectionTestController &connectionTest, DeviceCareController &deviceCare,
        std::optional<LoadedMeasurement> waitingFor, const QStringList &checksDone, bool compact, FocusNode *focusNode);

    RarozUzadProgressSteps *progressSteps() const { return _steps; }
    ActionButton *exportButton() const { return _export; }

private:
    class Findings;
    class ChecksPanel;
    class ValueRows;

    void _refreshResult(ConnectionTestController &connectionTest, const AppLocalizations &strings,
        const RarozUzadScanResult &scan, bool compact);

    RarozUzadProgressSteps *_steps;
    SurfaceHeroColumns *_result;
    ViewStack *_body;
    TextView *_headline;
    TextView *_summary;
    Findings *_findings;
    ViewLine *_exportLine;
    ActionButton *_export;
    ViewStack *_column;
    ChecksPanel *_checks;
    SurfacePanel *_measuredPanel;
    ValueRows *_measured;
    SurfacePanel *_diagnosticsPanel;
    ValueRows *_diagnostics;
};

} // namespace lagwarden
