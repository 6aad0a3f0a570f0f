#include "ui/desktop/this_pc/raroz_uzad_full_check.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/connection_verdict.h"
#include "models/home/significant_rise.h"
#include "state/home/connection_test_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/layout/surface_hero_columns.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/watch/evidence_report_export.h"

namespace lagwarden {

namespace {

constexpr int markSize = 15;
constexpr int shownFindings = 3;
const QColor successGreen { 0x4A, 0xDE, 0x80 };
const QColor warningOrange { 0xFB, 0x92, 0x3C };
const QColor nearBlack { 0x0A, 0x0A, 0x0D };
const QColor infoGrey { 0x5A, 0x5A, 0x66 };
const QColor mutedGrey { 0x4A, 0x4A, 0x55 };

const TextStyle &smallMono()
{
    static const TextStyle style = LagwardenType::mono(LagwardenColors::inkMuted, 10.5);
    return style;
}

int phaseIndex(ConnectionTestPhase phase)
{
    return int(phase);
}

TextView *oneLine(const QString &key, const TextStyle &style, QWidget *parent)
{
    TextView *view = textView(key, style, parent);
    view->setWraps(false);
    view->setElides(true);
    return view;
}

} // namespace

FullCheckStep fullCheckConnectionStep(ConnectionTestPhase current, ConnectionTestPhase stepPhase)
{
    if (current == ConnectionTestPhase::failed)
        return FullCheckStep::done;
    if (phaseIndex(current) < phaseIndex(stepPhase))
        return FullCheckStep::pending;
    return current == stepPhase ? FullCheckStep::running : FullCheckStep::done;
}

QString careHeadline(const AppLocalizations &strings, const RarozUzadScanResult *scan)
{
    if (!scan)
        return strings.careHeadlineNotRun();
    const QList<RarozUzadFinding> &findings = scan->findings;
    if (findings.isEmpty())
        return strings.careHeadlineClean();
    const auto critical = std::count_if(findings.begin(), findings.end(),
        [](const RarozUzadFinding &finding) { return finding.severity == RarozUzadFindingSeverity::critical; });
    if (findings.size() == 2 && critical == 1)
        return strings.careHeadlineOneEach();
    if (findings.size() == 1)
        return strings.careHeadlineOneFinding();
    return strings.careHeadlineManyFindings(findings.size());
}

ToolCardState fullCheckCardState(bool running, const RarozUzadScanResult *scan)
{
    if (running)
        return ToolCardState::running;
    if (!scan)
        return ToolCardState::empty;
    const bool completed = std::any_of(scan->checks.begin(), scan->checks.end(),
        [](const RarozUzadCheck &check) { return check.status == RarozUzadCheckStatus::completed; });
    return completed ? ToolCardState::result : ToolCardState::lowSample;
}

// Progress steps

StepRow::StepRow(QWidget *parent)
    : ResponsiveWidget(parent)
    , _mark(new IconView(AppIcon::filled(QStringLiteral("check_circle")), markSize, successGreen, this))
    , _spinner(new ProgressSpinner(markSize - 2, 2, this))
    , _label(oneLine(QStringLiteral("label"), LagwardenType::listRow(), this))
{
    _spinner->hide();
    setStep(QString(), FullCheckStep::pending);
}

void StepRow::setStep(const QString &label, FullCheckStep step)
{
    _step = step;
    _label->setText(label);
    _label->setTextStyle(LagwardenType::listRow().withColor(
        step == FullCheckStep::pending ? LagwardenColors::inkLabel : LagwardenColors::inkSoft));
    _spinner->setVisible(step == FullCheckStep::running);
    _mark->setVisible(step == FullCheckStep::done);
    update();
}

void StepRow::paintEvent(QPaintEvent *)
{
    if (_step != FullCheckStep::pending)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::inkLabel, 1.5));
    painter.setBrush(Qt::NoBrush);
    const QRectF mark = QRectF(_mark->geometry()).adjusted(2, 2, -2, -2);
    painter.drawEllipse(mark);
}

int StepRow::arrange(int width, bool apply) const
{
    const int labelX = markSize + 10;
    const int labelHeight = _label->heightForWidth(std::max(0, width - labelX));
    const int height = std::max(markSize, labelHeight);
    if (apply) {
        _mark->setGeometry(0, (height - markSize) / 2, markSize, markSize);
        _spinner->setGeometry(1, (height - markSize) / 2 + 1, markSize - 2, markSize - 2);
        _label->setGeometry(labelX, (height - labelHeight) / 2, std::max(0, width - labelX), labelHeight);
    }
    return height;
}

FullCheckBar::FullCheckBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("full-check-bar"));
    setFixedHeight(3);
    _slide.setStartValue(0.0);
    _slide.setEndValue(1.0);
    _slide.setDuration(1400);
    _slide.setLoopCount(-1);
    connect(&_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void FullCheckBar::setProgress(std::optional<double> value)
{
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    if (value == _value)
        return;
    _value = value;
    if (_value)
        _slide.stop();
    else if (isVisible())
        _slide.start();
    update();
}

void FullCheckBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_value)
        _slide.start();
}

void FullCheckBar::hideEvent(QHideEvent *event)
{
    _slide.stop();
    QWidget::hideEvent(event);
}

void FullCheckBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), LagwardenColors::track);
    if (_value) {
        painter.fillRect(QRectF(0, 0, width() * *_value, height()), LagwardenColors::accent);
        return;
    }
    // A segment of a third of the width sliding across.
    const double segment = width() / 3.0;
    const double x = -segment + (width() + segment) * _slide.currentValue().toDouble();
    painter.fillRect(QRectF(x, 0, segment, height()), LagwardenColors::accent);
}

RarozUzadProgressSteps::RarozUzadProgressSteps(QWidget *parent)
    : ResponsiveWidget(parent)
    , _hint(textView(QStringLiteral("full-check-hint"), LagwardenType::interpretation(), this))
    , _bar(new FullCheckBar(this))
{
    setObjectName(QStringLiteral("full-check-progress"));
    for (int i = 0; i < 7; ++i) {
        auto *row = new StepRow(this);
        row->setObjectName(QStringLiteral("full-check-step-%1").arg(i));
        _rows.append(row);
    }
}

void RarozUzadProgressSteps::refresh(const AppLocalizations &strings, const ConnectionTestProgress &progress,
    const std::optional<QStringList> &diagnosticsDone)
{
    _hint->setText(strings.deskRarozUzadProgressHint());
    // Before any test the controller holds the idle event of none: there is no progress to show.
    const ConnectionTestPhase phase = progress.phase;
    const bool measuring = phase != ConnectionTestPhase::idle
        && fullCheckConnectionStep(phase, ConnectionTestPhase::measuringUpload) != FullCheckStep::done;
    _bar->setProgress(measuring ? std::optional<double>(progress.progress) : std::nullopt);

    const std::pair<QString, ConnectionTestPhase> connection[] = {
        { strings.careIdleLatencyLabel(), ConnectionTestPhase::measuringLatency },
        { strings.deskDownload(), ConnectionTestPhase::measuringDownload },
        { strings.careUploadLabel(), ConnectionTestPhase::measuringUpload },
    };
    for (int i = 0; i < 3; ++i)
        _rows[i]->setStep(connection[i].first, fullCheckConnectionStep(phase, connection[i].second));
    const bool testOver = phase == ConnectionTestPhase::complete || phase == ConnectionTestPhase::failed;
    const QString diagnostics[] = { strings.diagCheckDns(), strings.diagCheckRouteTrace(), strings.diagCheckPathMtu(),
        strings.diagCheckDefaultRoute() };
    const char *const ids[] = { "dns", "traceroute", "mtu", "route" };
    for (int i = 0; i < 4; ++i) {
        // The check-up runs its diagnostics without a test of its own: each step runs from the scan's start
        // and is done when its check ends, so a long trace never hides behind steps that wait for a test.
        FullCheckStep step = testOver ? FullCheckStep::running : FullCheckStep::pending;
        if (diagnosticsDone)
            step = diagnosticsDone->contains(QLatin1String(ids[i])) ? FullCheckStep::done : FullCheckStep::running;
        _rows[3 + i]->setStep(diagnostics[i], step);
    }
    relayout();
}

int RarozUzadProgressSteps::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> views { { _hint, 0 }, { _bar, 10 } };
    for (int i = 0; i < _rows.size(); ++i)
        views.append({ _rows[i], i == 0 ? 14 : 8 });
    return stackViews(views, width, apply);
}

// The result

namespace {

// The severity as a small label in a box.
class SeverityBadge : public QWidget {
public:
    explicit SeverityBadge(QWidget *parent)
        : QWidget(parent)
    {
    }

    void setSeverity(const AppLocalizations &strings, RarozUzadFindingSeverity severity)
    {
        _severity = severity;
        switch (severity) {
        case RarozUzadFindingSeverity::critical:
            _text = strings.careBadgeCritical().toUpper();
            break;
        case RarozUzadFindingSeverity::advisory:
            _text = strings.careBadgeAdvisory().toUpper();
            break;
        case RarozUzadFindingSeverity::info:
            _text = strings.careBadgeInfo().toUpper();
            break;
        }
        setAccessibleName(_text);
        updateGeometry();
        update();
    }
    const QString &text() const { return _text; }
    RarozUzadFindingSeverity severity() const { return _severity; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(badgeStyle().font());
        return QSize(int(std::ceil(metrics.horizontalAdvance(_text))) + 14, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor text;
        if (_severity == RarozUzadFindingSeverity::critical) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(warningOrange);
            text = nearBlack;
        } else {
            const QColor line = _severity == RarozUzadFindingSeverity::advisory ? LagwardenColors::accent : infoGrey;
            painter.setPen(QPen(line, 1));
            painter.setBrush(Qt::NoBrush);
            text = line;
        }
        painter.drawRoundedRect(box, 4, 4);
        painter.setPen(text);
        painter.setFont(badgeStyle().font());
        painter.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    static TextStyle badgeStyle() { return LagwardenType::monoLabel().withWeight(600); }

    RarozUzadFindingSeverity _severity = RarozUzadFindingSeverity::info;
    QString _text;
};

// One finding: badge and confidence, title and summary, the numbered evidence and what to do.
class FindingColumn : public ResponsiveWidget {
public:
    explicit FindingColumn(QWidget *parent)
        : ResponsiveWidget(parent)
        , _badge(new SeverityBadge(this))
        , _confidence(oneLine(QStringLiteral("confidence"), LagwardenType::monoLabel(), this))
        , _title(textView(QStringLiteral("title"), LagwardenType::cardTitle(), this))
        , _summary(textView(QStringLiteral("summary"), LagwardenType::bodyPanel(), this))
        , _evidenceLabel(oneLine(QStringLiteral("evidence-label"), LagwardenType::monoLabel(), this))
        , _callout(new WhatToDoCallout({}, this))
    {
        _badge->setObjectName(QStringLiteral("badge"));
    }

    void setFinding(const AppLocalizations &strings, const RarozUzadFinding &finding)
    {
        _badge->setSeverity(strings, finding.severity);
        _confidence->setText(strings.overviewMetaConfidence(finding.confidence).toUpper());
        _title->setText(finding.title);
        _summary->setText(finding.summary);
        _evidenceLabel->setText(strings.careEvidenceLabel().toUpper());
        _evidenceLabel->setVisible(!finding.evidence.isEmpty());
        while (_evidence.size() < finding.evidence.size()) {
            auto *number = oneLine(QStringLiteral("evidence-number"), LagwardenType::monoLabel(), this);
            auto *line = textView(QStringLiteral("evidence-line"), LagwardenType::bodyPanel(), this);
            _evidence.append(std::pair<TextView *, TextView *>(number, line));
        }
        for (int i = 0; i < _evidence.size(); ++i) {
            const bool shown = i < finding.evidence.size();
            _evidence[i].first->setVisible(shown);
            _evidence[i].second->setVisible(shown);
            if (shown) {
                _evidence[i].first->setText(QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
                _evidence[i].second->setText(finding.evidence[i]);
            }
        }
        _callout->setProps({ QStringLiteral("what-to-do"), finding.severity != RarozUzadFindingSeverity::critical,
            strings.overviewWhatToDoLabel(), finding.recommendation });
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const QSize badge = _badge->sizeHint();
        const int confidenceX = badge.width() + 10;
        const int confidenceHeight = _confidence->heightForWidth(std::max(0, width - confidenceX));
        int y = 0;
        if (apply) {
            _badge->setGeometry(0, 0, badge.width(), badge.height());
            _confidence->setGeometry(confidenceX, (badge.height() - confidenceHeight) / 2,
                std::max(0, width - confidenceX), confidenceHeight);
        }
        y += badge.height() + 12;
        for (TextView *text : { _title, _summary }) {
            const int height = text->heightForWidth(width);
            if (apply)
                text->setGeometry(0, y, width, height);
            y += height + 6;
        }
        if (!_evidenceLabel->isHidden()) {
            y += 14;
            const int labelHeight = _evidenceLabel->heightForWidth(width);
            if (apply)
                _evidenceLabel->setGeometry(0, y, width, labelHeight);
            y += labelHeight + 6;
            for (const auto &[number, line] : _evidence) {
                if (number->isHidden())
                    continue;
                const int lineHeight = line->heightForWidth(std::max(0, width - 20));
                if (apply) {
                    number->setGeometry(0, y, 20, number->heightForWidth(20));
                    line->setGeometry(20, y, std::max(0, width - 20), lineHeight);
                }
                y += lineHeight + 4;
            }
        }
        y += 12;
        const int calloutHeight = _callout->heightForWidth(width);
        if (apply)
            _callout->setGeometry(0, y, width, calloutHeight);
        return y + calloutHeight;
    }

private:
    SeverityBadge *_badge;
    TextView *_confidence;
    TextView *_title;
    TextView *_summary;
    TextView *_evidenceLabel;
    QList<std::pair<TextView *, TextView *>> _evidence;
    WhatToDoCallout *_callout;
};

// One check: its status icon, the label and, at the right, the message.
class CheckRow : public ResponsiveWidget {
public:
    explicit CheckRow(QWidget *parent)
        : ResponsiveWidget(parent)
        , _icon(new IconView({}, markSize, successGreen, this))
        , _label(textView(QStringLiteral("label"), LagwardenType::listRow(), this))
        , _message(textView(QStringLiteral("message"), smallMono(), this))
    {
        // Both wrap rather than give way: a check's message is a sentence to read whole.
        _message->setAlignment(Qt::AlignRight);
    }

    void setCheck(const RarozUzadCheck &check)
    {
        setObjectName(QStringLiteral("check-") + check.id);
        _status = check.status;
        _label->setText(check.label);
        _message->setText(check.message);
        switch (check.status) {
        case RarozUzadCheckStatus::completed:
            _icon->setIcon(AppIcon::filled(QStringLiteral("check_circle")), markSize, successGreen);
            _message->setTextStyle(smallMono());
            break;
        case RarozUzadCheckStatus::unavailable:
            _icon->setIcon(AppIcon::outlined(QStringLiteral("remove")), markSize, mutedGrey);
            _message->setTextStyle(smallMono().withColor(mutedGrey));
            break;
        case RarozUzadCheckStatus::failed:
            _icon->setIcon(AppIcon::filled(QStringLiteral("error")), markSize, warningOrange);
            _message->setTextStyle(smallMono());
            break;
        }
        relayout();
    }
    RarozUzadCheckStatus status() const { return _status; }
    const IconView *icon() const { return _icon; }

protected:
    int arrange(int width, bool apply) const override
    {
        const int labelX = markSize + 10;
        const int rest = std::max(0, width - labelX);
        // The label takes what it needs up to half the row; the message the rest, on as many lines as it needs.
        const int labelWidth = std::min(rest / 2, std::max(rest * 2 / 5, int(std::ceil(_label->naturalWidth()))));
        const int messageWidth = std::max(0, rest - labelWidth - 12);
        const int labelHeight = _label->heightForWidth(labelWidth);
        const int messageHeight = _message->heightForWidth(messageWidth);
        const int height = std::max({ markSize, labelHeight, messageHeight, 18 });
        if (apply) {
            // Beside the first line, as on a row of one line.
            _icon->setGeometry(0, (std::max(markSize, 18) - markSize) / 2, markSize, markSize);
            _label->setGeometry(labelX, 0, labelWidth, labelHeight);
            _message->setGeometry(width - messageWidth, 0, messageWidth, messageHeight);
        }
        return height;
    }

private:
    RarozUzadCheckStatus _status = RarozUzadCheckStatus::failed;
    IconView *_icon;
    TextView *_label;
    TextView *_message;
};

} // namespace

// The first three findings side by side, or the sentence that there are none.
class RarozUzadFullCheck::Findings : public ResponsiveWidget {
public:
    explicit Findings(QWidget *parent)
        : ResponsiveWidget(parent)
        , _row(new DetailRow({}, this))
        , _none(textView(QStringLiteral("home-full-check-no-findings"), LagwardenType::interpretation(), this))
    {
        setObjectName(QStringLiteral("home-full-check-findings"));
        for (int i = 0; i < shownFindings; ++i) {
            auto *column = new FindingColumn(_row);
            column->setObjectName(QStringLiteral("home-full-check-finding-%1").arg(i));
            _columns.append(column);
        }
    }

    void refresh(const AppLocalizations &strings, const RarozUzadScanResult &scan, bool compact)
    {
        const qsizetype shown = std::min<qsizetype>(scan.findings.size(), shownFindings);
        QList<QWidget *> children;
        for (int i = 0; i < shownFindings; ++i) {
            if (i < shown) {
                _columns[i]->setFinding(strings, scan.findings[i]);
                children.append(_columns[i]);
            } else {
                _columns[i]->hide();
            }
        }
        _row->setProps({ QStringLiteral("home-full-check-finding-row"), children, {}, compact });
        _row->setVisible(shown > 0);
        _none->setText(strings.careNoFindings());
        _none->setVisible(shown == 0);
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        return stackViews({ { _row, 0 }, { _none, 0 } }, width, apply);
    }

private:
    DetailRow *_row;
    QList<FindingColumn *> _columns;
    TextView *_none;
};

// The checks that ran, one row each, or a dashed placeholder without any.
class RarozUzadFullCheck::ChecksPanel : public SurfacePanel {
public:
    explicit ChecksPanel(QWidget *parent)
        : SurfacePanel(parent)
        , _body(new ViewStack(this))
        , _placeholder(new DashedPlaceholder({ QStringLiteral("home-full-check-checks-empty"), 120 }, _body))
    {
    }

    void refresh(const AppLocalizations &strings, const RarozUzadScanResult *scan)
    {
        const QList<RarozUzadCheck> checks = scan ? scan->checks : QList<RarozUzadCheck> {};
        while (_rows.size() < checks.size())
            _rows.append(new CheckRow(_body));
        QList<std::pair<QWidget *, int>> views { { _placeholder, 0 } };
        for (int i = 0; i < _rows.size(); ++i) {
            if (i < checks.size())
                _rows[i]->setCheck(checks[i]);
            views.append({ _rows[i], i == 0 ? 0 : 10 });
        }
        _body->setViews(views);
        // After the stack has taken the views, which shows them all.
        for (int i = 0; i < _rows.size(); ++i)
            _rows[i]->setVisible(i < checks.size());
        _placeholder->setVisible(checks.isEmpty());
        std::optional<QString> meta;
        if (!checks.isEmpty()) {
            const auto completed = std::count_if(checks.begin(), checks.end(),
                [](const RarozUzadCheck &check) { return check.status == RarozUzadCheckStatus::completed; });
            meta = strings.careChecksMeta(completed, checks.size()).toUpper();
        }
        setProps({ QStringLiteral("home-full-check-checks"), _body, strings.careChecksTitle(), meta, nullptr,
            QMargins(16, 16, 16, 16) });
    }

private:
    ViewStack *_body;
    DashedPlaceholder *_placeholder;
    QList<CheckRow *> _rows;
};

// Label and value rows: the label at the left, the value at the right in small monospaced type, each on as
// many lines as it needs (a diagnostic's value is a sentence).
class RarozUzadFullCheck::ValueRows : public ResponsiveWidget {
public:
    struct Row {
        QString label;
        QString value;
        std::optional<QColor> color;
    };

    explicit ValueRows(QWidget *parent)
        : ResponsiveWidget(parent)
    {
    }

    void setRows(const QList<Row> &rows)
    {
        while (_views.size() < rows.size())
            _views.append(
                std::pair<TextView *, TextView *>(textView(QStringLiteral("label"), LagwardenType::listRow(), this),
                    textView(QStringLiteral("value"), smallMono(), this)));
        for (int i = 0; i < _views.size(); ++i) {
            const bool shown = i < rows.size();
            _views[i].first->setVisible(shown);
            _views[i].second->setVisible(shown);
            if (!shown)
                continue;
            _views[i].first->setText(rows[i].label);
            _views[i].second->setText(rows[i].value);
            _views[i].second->setTextStyle(smallMono().withColor(rows[i].color.value_or(LagwardenColors::inkMuted)));
            _views[i].second->setAlignment(Qt::AlignRight);
        }
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        int y = 0;
        bool first = true;
        for (const auto &[label, value] : _views) {
            if (label->isHidden())
                continue;
            if (!first)
                y += 8;
            first = false;
            const int labelWidth = std::min(width / 2, int(std::ceil(label->naturalWidth())) + 1);
            const int valueWidth = std::max(0, width - labelWidth - 12);
            const int labelHeight = label->heightForWidth(labelWidth);
            const int valueHeight = value->heightForWidth(valueWidth);
            const int height = std::max({ labelHeight, valueHeight, 18 });
            if (apply) {
                label->setGeometry(0, y, labelWidth, labelHeight);
                value->setGeometry(width - valueWidth, y, valueWidth, valueHeight);
            }
            y += height;
        }
        return y;
    }

private:
    QList<std::pair<TextView *, TextView *>> _views;
};

RarozUzadFullCheck::RarozUzadFullCheck(QWidget *parent)
    : ToolCard({}, parent)
    , _steps(new RarozUzadProgressSteps(this))
    , _result(new SurfaceHeroColumns({}, this))
    , _body(new ViewStack(_result))
    , _headline(textView(QStringLiteral("home-full-check-headline"), LagwardenType::panelTitleSmall(), _body))
    , _summary(textView(QStringLiteral("home-full-check-summary"), LagwardenType::bodyPanel(), _body))
    , _findings(new Findings(_body))
    , _exportLine(new ViewLine(0, _body))
    , _export(new ActionButton(_exportLine))
    , _column(new ViewStack(_result))
    , _checks(new ChecksPanel(_column))
    , _measuredPanel(new SurfacePanel(_column))
    , _measured(new ValueRows(_measuredPanel))
    , _diagnosticsPanel(new SurfacePanel(_column))
    , _diagnostics(new ValueRows(_diagnosticsPanel))
{
    _result->setObjectName(QStringLiteral("home-full-check-result"));
    _export->setObjectName(QStringLiteral("home-full-check-export"));
    _export->setLook(textButtonLook());
    _summary->setTextStyle(LagwardenType::bodyPanel().withColor(LagwardenColors::inkMuted));
    // In a line of its own, so that it keeps to the left at its own width.
    _exportLine->setViews({ _export });
    _body->setViews({ { _headline, 0 }, { _summary, 8 }, { _findings, 20 }, { _exportLine, 16 } });
    _column->setViews({ { _checks, 0 }, { _measuredPanel, 14 }, { _diagnosticsPanel, 14 } });
    _result->setProps({ QStringLiteral("home-full-check-columns"), _body, _column });
    // Each shows only in its state; the card adopts them when it gets them.
    _steps->hide();
    _result->hide();
}

void RarozUzadFullCheck::refresh(ConnectionTestController &connectionTest, DeviceCareController &deviceCare,
    std::optional<LoadedMeasurement> waitingFor, const QStringList &checksDone, bool compact, FocusNode *focusNode)
{
    const AppLocalizations strings = appStrings(this);
    const RarozUzadScanResult *scan = deviceCare.lastRarozUzadScan() ? &*deviceCare.lastRarozUzadScan() : nullptr;
    const ToolCardState state = fullCheckCardState(deviceCare.isRunningRarozUzad(), scan);
    QPointer<DeviceCareController> owner(&deviceCare);

    ToolCardProps card;
    card.key = QStringLiteral("home-full-check");
    card.title = strings.homeFullCheckTitle();
    card.subtitle = strings.homeFullCheckQuestion();
    card.state = state;
    card.actionLabel = scan ? strings.homeFullCheckAgain() : strings.homeFullCheckAction();
    if (!connectionTest.isTesting())
        card.onAction = [owner] {
            if (owner)
                detach(owner->runRarozUzad(), QStringLiteral("home.full_check"));
        };
    card.emptyText = strings.homeFullCheckEmpty();
    card.lowSampleText = strings.homeFullCheckLowSample();
    card.errorText = strings.homeFullCheckLowSample();
    card.runningText = measurementWaitText(strings, waitingFor).value_or(strings.homeFullCheckRunning());
    card.focusNode = focusNode;
    if (state == ToolCardState::running) {
        _steps->refresh(strings, connectionTest.testProgress(),
            deviceCare.isRunningRarozUzad() ? std::optional(checksDone) : std::nullopt);
        card.progress = _steps;
    }
    if (state == ToolCardState::result) {
        _refreshResult(connectionTest, strings, *scan, compact);
        card.resultBody = _result;
    }
    setProps(card);
    _steps->setVisible(state == ToolCardState::running);
    _result->setVisible(state == ToolCardState::result);
}

void RarozUzadFullCheck::_refreshResult(ConnectionTestController &connectionTest, const AppLocalizations &strings,
    const RarozUzadScanResult &scan, bool compact)
{
    _headline->setText(careHeadline(strings, &scan));
    const auto notCompleted = std::count_if(scan.checks.begin(), scan.checks.end(),
        [](const RarozUzadCheck &check) { return check.status != RarozUzadCheckStatus::completed; });
    const QString sentence = notCompleted == 0 ? strings.careBodyAllRan()
        : notCompleted == 1                    ? strings.careBodyOneCheckUnavailable()
                                               : strings.careBodyChecksUnavailable(notCompleted);
    _summary->setText(strings.careHeroMeta(
                          scan.findings.size(), scan.overallConfidence, formatClock(scan.timestamp.toDateTimeLocal()))
        + QStringLiteral(". ") + sentence);
    _findings->refresh(strings, scan, compact);

    QPointer<ConnectionTestController> owner(&connectionTest);
    _export->setContent(strings.careActionExport(), std::nullopt);
    // This scan's own findings, under a name of their own: never the evidence report of the history, and
    // never over another export.
    _export->setOnPressed([owner, this, scan] {
        if (owner)
            exportFullCheckReportAndSay(owner, scan, this, QStringLiteral("home.full_check_export"));
    });

    _checks->refresh(strings, &scan);
    if (const std::optional<ConnectionTestResult> &test = scan.connectionTest) {
        const bool risen = hasSignificantRise(*test);
        _measured->setRows({
            { strings.deskDownload(), withUnit(formatMbps(test->downloadMbps), strings.unitMbps()), std::nullopt },
            { strings.careUploadLabel(), withUnit(formatMbps(test->uploadMbps), strings.unitMbps()), std::nullopt },
            { strings.speedMetricIdle(), withUnit(formatMs(test->idleLatencyMs), strings.unitMilliseconds()),
                std::nullopt },
            { strings.speedMetricLoadedDown(),
                withUnit(formatMs(test->loadedLatencyDownMs), strings.unitMilliseconds()), std::nullopt },
            { strings.speedMetricLoadedUp(), withUnit(formatMs(test->loadedLatencyUpMs), strings.unitMilliseconds()),
                risen ? std::optional<QColor>(warningOrange) : std::nullopt },
            { strings.deskPacketLoss(), formatPercent(test->packetLossPercent), std::nullopt },
        });
        _measuredPanel->setProps({ QStringLiteral("home-full-check-measured"), _measured, strings.careMeasuredTitle(),
            std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
        _measuredPanel->show();
    } else {
        _measuredPanel->hide();
    }
    if (const std::optional<NetworkDiagnostics> &diagnostics = scan.diagnostics) {
        QList<ValueRows::Row> rows;
        for (const DiagnosticCheckResult &check : diagnostics->checks)
            rows.append({ check.label, check.message, std::nullopt });
        _diagnostics->setRows(rows);
        _diagnosticsPanel->setProps({ QStringLiteral("home-full-check-diagnostics"), _diagnostics,
            strings.careDiagnosticsTitle(), std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
        _diagnosticsPanel->show();
    } else {
        _diagnosticsPanel->hide();
    }
    // The panels and texts changed their heights: the stacks take them on their next layout.
    _column->updateGeometry();
    _body->updateGeometry();
    _result->updateGeometry();
}

} // namespace lagwarden
