#include "ui/desktop/shell/live_ping_strip.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/charts/sparkline.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

const QList<LivePingTargetChoice> &livePingTargets()
{
    static const QList<LivePingTargetChoice> targets {
        { QStringLiteral("8.8.8.8"), QStringLiteral("Google · 8.8.8.8") },
        { QStringLiteral("1.1.1.1"), QStringLiteral("Cloudflare · 1.1.1.1") },
    };
    return targets;
}

QColor livePingColor(std::optional<double> latestMs, bool loaded)
{
    if (loaded)
        return LagwardenColors::accent;
    if (!latestMs)
        return LagwardenColors::inkIcon;
    if (*latestMs < 40)
        return LagwardenColors::good;
    if (*latestMs <= 80)
        return LagwardenColors::caution;
    return LagwardenColors::attention;
}

LivePingStrip::LivePingStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("live-ping-strip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 12, 6);
    row->setSpacing(0);
    _label = new TextView(LagwardenType::monoLabel(), this);
    _label->setWraps(false);
    _value = new TextView(LagwardenType::monoValue().withSize(13).withWeight(600), this);
    _value->setObjectName(QStringLiteral("live-ping-value"));
    _value->setWraps(false);
    // The value changes with nearly every sample on a real path: on the strip's surface (see paintEvent),
    // its change repaints the value alone, not the strip and the header beneath it.
    _value->setBackground(LagwardenColors::surface);
    // A round trip comes back to the same few figures: each is shaped once.
    _value->setRememberedTexts(16);
    _unit = new TextView(LagwardenType::monoMeta().withColor(LagwardenColors::inkIcon).withLetterSpacing(0), this);
    _unit->setWraps(false);
    row->addWidget(_label, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    // The sparkline and the gap after it come and go together.
    _sparkBox = new QWidget(this);
    auto *sparkRow = new QHBoxLayout(_sparkBox);
    sparkRow->setContentsMargins(0, 0, 8, 0);
    sparkRow->setSpacing(0);
    _sparkline = new Sparkline({}, _sparkBox);
    _sparkline->setObjectName(QStringLiteral("live-ping-sparkline"));
    sparkRow->addWidget(_sparkline);
    _sparkBox->setVisible(false);
    row->addWidget(_sparkBox, 0, Qt::AlignVCenter);
    row->addWidget(_value, 0, Qt::AlignVCenter);
    row->addWidget(_unit, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    _arrow = new IconView(AppIcon::outlined(QStringLiteral("expand_more")), 15, LagwardenColors::inkIcon, this);
    row->addWidget(_arrow, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    _menu = new QMenu(this);
    _menu->setObjectName(QStringLiteral("live-ping-target-menu"));
    auto *group = new QActionGroup(_menu);
    group->setExclusive(true);
    for (const LivePingTargetChoice &choice : livePingTargets()) {
        QAction *action = _menu->addAction(choice.label);
        action->setObjectName(QStringLiteral("live-ping-target-") + choice.address);
        action->setData(choice.address);
        action->setCheckable(true);
        group->addAction(action);
        const QString address = choice.address;
        connect(action, &QAction::triggered, this, [this, address] {
            if (_props.chooseTarget)
                _props.chooseTarget(address);
        });
    }
    setProps({});
}

LivePingStrip::~LivePingStrip()
{
    _hold(nullptr);
}

std::optional<double> LivePingStrip::latestMs() const
{
    if (!_props.monitor)
        return _props.latestMs;
    if (_samples.empty() || noAnswer())
        return std::nullopt;
    return _samples.back();
}

bool LivePingStrip::noAnswer() const
{
    if (!_props.monitor || _lostInARow == 0)
        return false;
    return _samples.empty() || _lostInARow >= silentAfterLosses;
}

void LivePingStrip::_hold(PingMonitorService *monitor)
{
    if (monitor == _held)
        return;
    if (_held) {
        disconnect(_held, nullptr, this, nullptr);
        if (_claimed)
            _held->release(QString::fromLatin1(ownerTag));
    }
    _claimed = false;
    _held = monitor;
    _samples.clear();
    _lostInARow = 0;
    _samplesTarget.clear();
    if (!_held)
        return;
    connect(_held, &PingMonitorService::sampled, this, [this](const PingDataPoint &point) {
        _followTarget();
        _take(point);
        _render();
    });
    connect(_held, &PingMonitorService::targetChanged, this, [this] {
        _followTarget();
        _render();
    });
    // A monitor that stopped by itself sends nothing more: what it sent is not live any longer.
    connect(_held, &PingMonitorService::stoppedItself, this, [this] {
        _samples.clear();
        _lostInARow = 0;
        _render();
    });
    _held->acquire(QString::fromLatin1(ownerTag));
    _claimed = true;
}

void LivePingStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_held && !_claimed) {
        _held->acquire(QString::fromLatin1(ownerTag));
        _claimed = true;
    }
}

void LivePingStrip::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!_held || !_claimed)
        return;
    _held->release(QString::fromLatin1(ownerTag));
    _claimed = false;
    // What it sampled before is not live when it shows again.
    _samples.clear();
    _lostInARow = 0;
    _render();
}

void LivePingStrip::_followTarget()
{
    if (!_held || _held->target() == _samplesTarget)
        return;
    _samplesTarget = _held->target();
    _samples.clear();
    _lostInARow = 0;
    // Listening starts from the monitor's last sample of this target.
    if (_held->lastSample())
        _take(*_held->lastSample());
}

void LivePingStrip::_take(const PingDataPoint &point)
{
    // A lost ping adds nothing: the strip keeps the last good value until losses say nothing answers.
    if (!point.success || point.latencyMs <= 0) {
        ++_lostInARow;
        return;
    }
    _lostInARow = 0;
    _samples.push_back(point.latencyMs);
    if (_samples.size() > std::size_t(maxSamples))
        _samples.erase(_samples.begin(), _samples.end() - maxSamples);
}

void LivePingStrip::openTargetMenu()
{
    _menu->popup(mapToGlobal(QPoint(0, height())));
}

void LivePingStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openTargetMenu();
}

void LivePingStrip::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        openTargetMenu();
    else
        QWidget::keyPressEvent(event);
}

void LivePingStrip::setProps(LivePingStripProps props)
{
    _props = std::move(props);
    _hold(_props.monitor);
    _followTarget();
    _render();
}

void LivePingStrip::setSparklineRoom(bool room)
{
    if (room == _sparklineRoom)
        return;
    _sparklineRoom = room;
    _render();
}

int LivePingStrip::sparklineWidth() const
{
    return _sparkBox->sizeHint().width();
}

void LivePingStrip::_render()
{
    const AppLocalizations strings = appStrings(this);
    const QColor colour = color();
    const std::optional<double> latest = latestMs();
    _label->setTextStyle(LagwardenType::monoLabel().withColor(colour).withLetterSpacing(0.8));
    _label->setText(_props.loaded ? strings.deskLivePingLoadedLabel() : strings.deskLivePingLabel());
    _value->setTextStyle(LagwardenType::monoValue().withSize(13).withWeight(600).withColor(colour));
    _value->setText(noAnswer() ? strings.deskLivePingNoAnswer() : formatLatencyMs(latest));
    _unit->setText(QLatin1Char(' ') + strings.unitMilliseconds());
    _unit->setVisible(latest.has_value());
    _sparkBox->setVisible(latest.has_value() && _sparklineRoom);
    if (latest) {
        // On the strip's surface (see paintEvent): a sample then repaints the sparkline, not the strip and
        // the header beneath it.
        SparklineProps spark { QStringLiteral("live-ping-sparkline"), _samples, colour, 132.0, 1.4, 1.0,
            LagwardenColors::surface };
        if (!(spark == _sparkline->props()))
            _sparkline->setProps(spark);
    }
    const qint64 rounded = latest ? formatMs(latest).toLongLong() : 0;
    setAccessibleName(latest ? strings.deskLivePingSemantics(rounded)
            : noAnswer()     ? strings.deskLivePingTarget() + QStringLiteral(" · ") + strings.deskLivePingNoAnswer()
                             : strings.deskLivePingTarget());
    setToolTip(strings.deskLivePingTarget() + QStringLiteral(" · ") + _props.target);
    // The check mark follows the target in force, not the last row chosen: a choice the controller
    // refused leaves the mark where it was.
    for (QAction *action : _menu->actions())
        action->setChecked(action->data().toString() == _props.target);
    // The views repaint themselves when what they show changes, and the frame below them never does: a
    // sample repaints the value and the sparkline, not the whole strip.
}

void LivePingStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(LagwardenColors::surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace lagwarden
