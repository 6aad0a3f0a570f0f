#include "ui/desktop/fix/macos_fix_panel.h"

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/fix/macos_operations.h"
#include "state/fix/optimization_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/fix/optimizer_permission.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

constexpr int lineGap = 6;
constexpr int blockGap = 12;
constexpr int buttonGap = 10;

QString latencyText(const AppLocalizations &strings, const std::optional<double> &ms)
{
    return ms ? formatMs(ms) + QLatin1Char(' ') + strings.unitMilliseconds() : strings.macFixNoMeasurement();
}

QString labelled(const QString &label, const QString &value)
{
    return label + QStringLiteral(": ") + value;
}

} // namespace

MacosFixContent::MacosFixContent(QWidget *parent)
    : ResponsiveWidget(parent)
    , intro(new TextView(LagwardenType::listRow().withColor(LagwardenColors::inkMuted), this))
    , failure(new TextView(LagwardenType::body().withColor(LagwardenColors::attention), this))
    , unavailable(new TextView(LagwardenType::body().withColor(LagwardenColors::inkMuted), this))
    , measure(new SecondaryAction({}, this))
    , apply(new PrimaryAction({}, this))
{
    failure->hide();
    unavailable->hide();
    apply->hide();
}

void MacosFixContent::setLines(const QString &keyPrefix, const QStringList &texts)
{
    while (lines.size() < texts.size()) {
        auto *line = new TextView(LagwardenType::body(), this);
        line->setObjectName(keyPrefix + QStringLiteral("-line-") + QString::number(lines.size()));
        lines.append(line);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        TextView *line = lines.at(i);
        if (i < texts.size()) {
            if (line->text() != texts.at(i))
                line->setText(texts.at(i));
            line->show();
        } else {
            line->hide();
        }
    }
    relayout();
}

int MacosFixContent::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> column { { intro, 0 } };
    bool first = true;
    for (TextView *line : lines) {
        if (line->isHidden())
            continue;
        column.append({ line, first ? blockGap : lineGap });
        first = false;
    }
    column.append({ failure, blockGap });
    column.append({ unavailable, blockGap });
    int height = stackViews(column, width, apply);
    QList<QWidget *> buttons;
    for (QWidget *button : { static_cast<QWidget *>(measure), static_cast<QWidget *>(this->apply) })
        if (!button->isHidden())
            buttons.append(button);
    if (!buttons.isEmpty())
        height += blockGap + flowViews(buttons, width, buttonGap, buttonGap, apply, QPoint(0, height + blockGap));
    return height;
}

MacosFixPanel::MacosFixPanel(OptimizationController *controller, MacosFixKind kind, QWidget *parent)
    : ResponsiveWidget(parent)
    , _controller(controller)
    , _kind(kind)
    , _key(QStringLiteral("mac-fix-") + nameOf(kind))
    , _panel(new SurfacePanel(this))
    , _content(new MacosFixContent)
{
    setObjectName(_key);
    _content->intro->setObjectName(_key + QStringLiteral("-intro"));
    _content->failure->setObjectName(_key + QStringLiteral("-failed"));
    _content->unavailable->setObjectName(_key + QStringLiteral("-unavailable"));
    bindScreen(this, controller, [this] { _refresh(); });
}

void MacosFixPanel::_refresh()
{
    if (!_controller)
        return;
    const AppLocalizations strings = appStrings(this);
    const bool dns = _kind == MacosFixKind::dns;
    const HostPlatform &host = _controller->hostPlatform();
    _content->intro->setText(dns ? (host.isMacos ? strings.macFixDnsIntro() : strings.macFixDnsIntroOther())
                                 : strings.macFixConnectionIntro());
    // Elsewhere the tools the review reads and writes with are missing: nothing is offered that can only fail.
    _content->unavailable->setText(host.isMacos ? QString() : strings.capPlatformUnavailable(host.name));
    _content->unavailable->setVisible(!host.isMacos);
    _content->measure->setVisible(host.isMacos);

    QStringList lines;
    if (_review) {
        if (dns) {
            const QString current = _review->current == QLatin1String(macosMissingValue) ? strings.macFixAutomaticDns()
                                                                                         : _review->current;
            lines.append(labelled(_review->service, current));
        } else {
            for (const MacosLinkSample &sample : _review->samples)
                lines.append(labelled(sample.service, latencyText(strings, sample.latency)));
        }
        if (!_review->proposed)
            lines.append(strings.macFixNoProposal());
        else if (!_result && dns)
            lines.append(labelled(strings.macFixProposedDns(), *_review->proposed));
        else if (!_result && !_review->samples.isEmpty())
            lines.append(labelled(strings.macFixProposedConnection(), _review->samples.first().service));
        if (!_result)
            lines.append(labelled(strings.macFixBefore(), latencyText(strings, _review->latency)));
    }
    if (_result) {
        lines.append(labelled(strings.macFixBefore(), latencyText(strings, _result->before)));
        lines.append(labelled(strings.macFixAfter(), latencyText(strings, _result->after)));
        if (_result->activeService)
            lines.append(labelled(strings.diagnosticsMetricActiveInterface(), *_result->activeService));
        lines.append(strings.macFixRecorded());
    }
    _content->setLines(_key, lines);

    _content->failure->setText(strings.macFixFailed());
    _content->failure->setVisible(_failed);

    QPointer<MacosFixPanel> self(this);
    _content->measure->setProps(
        { _key + QStringLiteral("-measure"), _running ? strings.deskRunning() : strings.macFixMeasure(), std::nullopt,
            _running ? std::function<void()>() : [self] {
                if (self)
                    self->_start(false);
            } });
    const bool offered = host.isMacos && _review && _review->proposed && !_result;
    // Either panel's apply turns both Apply buttons off.
    const bool enabled = offered && !_running && !_controller->isApplyingMacosFix();
    _content->apply->setProps({ _key + QStringLiteral("-apply"), strings.macFixApply(), std::nullopt,
        enabled ? [self] {
            if (self)
                self->_start(true);
        } : std::function<void()>(), 44, std::nullopt });
    _content->apply->setVisible(offered);

    _panel->setProps(
        { _key + QStringLiteral("-panel"), _content, dns ? strings.macFixDnsTitle() : strings.macFixConnectionTitle(),
            std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
    relayout();
}

void MacosFixPanel::_start(bool apply)
{
    if (_running || (apply && !_review))
        return;
    _running = true;
    _failed = false;
    _refresh();
    detach(_run(QPointer<MacosFixPanel>(this), _controller, apply), QStringLiteral("macOS fix"));
}

QCoro::Task<void> MacosFixPanel::_run(
    QPointer<MacosFixPanel> self, QPointer<OptimizationController> controller, bool apply)
{
    if (!self || !controller)
        co_return;
    const MacosFixKind kind = self->_kind;
    const std::optional<MacosFixReview> review = self->_review;
    try {
        if (apply) {
            // The ledger will record this change: with "Confirm before optimization" on, the user says yes
            // first, and a no leaves the panel as it was, as a declined administrator prompt does.
            const AppLocalizations strings = appStrings(self);
            const QString change = !review || !review->proposed ? QString()
                : kind == MacosFixKind::dns ? labelled(strings.macFixProposedDns(), *review->proposed)
                : review->samples.isEmpty()
                ? *review->proposed
                : labelled(strings.macFixProposedConnection(), review->samples.first().service);
            const bool confirmed = co_await confirmSettingChange(self, controller, change);
            if (!self)
                co_return;
            if (!confirmed || !controller)
                throw MacosOperationCancelled();
            const MacosFixResult result = co_await controller->applyMacosFix(*review);
            if (self)
                self->_result = result;
        } else {
            const MacosFixReview next = co_await controller->reviewMacosFix(kind);
            if (self) {
                self->_review = next;
                self->_result.reset();
            }
        }
    } catch (const MacosOperationCancelled &) {
        // The user said no to the prompt: the panel stays as it was.
    } catch (const std::exception &) {
        if (self)
            self->_failed = true;
    }
    if (!self)
        co_return;
    self->_running = false;
    self->_refresh();
}

int MacosFixPanel::arrange(int width, bool apply) const
{
    return stackViews({ { _panel, 0 } }, width, apply);
}

} // namespace lagwarden
