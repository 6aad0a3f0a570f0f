#include "ui/desktop/shell/network_overlay_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/shell/shell_state.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

// The overlay keeps the bright status palette of a game overlay rather than the app's own: primary
// swatches for the dot, accent shades for the values.
const QColor redDot { 0xF44336 };
const QColor greenDot { 0x4CAF50 };
const QColor yellowDot { 0xFFEB3B };
const QColor orangeDot { 0xFF9800 };
const QColor redValue { 0xFF5252 };
const QColor greenValue { 0x69F0AE };
const QColor yellowValue { 0xFFFF00 };
const QColor orangeValue { 0xFFAB40 };
const QColor labelInk { 255, 255, 255, int(0.54 * 255 + 0.5) };

// The accent of a value against its three upper bounds (green below the first, ... red from the last).
QColor accentBelow(double value, double green, double yellow, double orange)
{
    if (value < green)
        return greenValue;
    if (value < yellow)
        return yellowValue;
    if (value < orange)
        return orangeValue;
    return redValue;
}

// Consolas and Courier New are not on every system; the bundled monospace face stands in for them.
TextStyle valueStyle(const QColor &color)
{
    return LagwardenType::mono(color, 15, 700).withHeight(1.2);
}

// Every ping of the window was lost.
bool nothingAnswered(const PingDataPoint &sample)
{
    return !sample.success && sample.packetLossPercent >= 100.0;
}

} // namespace

OverlayColors overlayColors(const std::optional<PingDataPoint> &sample)
{
    OverlayColors colors { redDot, redValue, greenValue, greenValue };
    if (!sample)
        return colors;
    if (sample->success) {
        const double ms = sample->latencyMs;
        colors.ping = accentBelow(ms, 30, 80, 150);
        colors.dot = ms < 30 ? greenDot : ms < 80 ? yellowDot : ms < 150 ? orangeDot : redDot;
    }
    // Where nothing answered no jitter is shown, and its dash takes the labels' ink.
    colors.jitter = nothingAnswered(*sample) ? labelInk : accentBelow(sample->jitterMs, 5, 15, 30);
    // Only no loss at all is green.
    const double loss = sample->packetLossPercent;
    colors.loss = loss <= 0 ? greenValue : loss < 1 ? yellowValue : loss < 3 ? orangeValue : redValue;
    return colors;
}

NetworkOverlayPanel::NetworkOverlayPanel(PingMonitorService *monitor, std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , _close(std::move(close))
{
    setObjectName(QStringLiteral("network-overlay"));
    setFixedSize(panelSize);
    const AppLocalizations strings = appStrings(this);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.45 * 255 + 0.5)));
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(8);
    setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12 + 8 + 8, 8, 12, 8); // the dot and its gap are painted in the left margin
    row->setSpacing(0);

    _ping = new TextView(valueStyle(redValue), this);
    _jitter = new TextView(valueStyle(greenValue), this);
    _loss = new TextView(valueStyle(greenValue), this);
    for (TextView *value : { _ping, _jitter, _loss }) {
        value->setWraps(false);
        value->setElides(true);
        value->setAlignment(Qt::AlignHCenter);
    }
    row->addWidget(_column(_ping, strings.vizPingLabel(), QStringLiteral("network-overlay-ping")), 1);
    row->addWidget(_column(_jitter, strings.vizJitterLabel(), QStringLiteral("network-overlay-jitter")), 1);
    row->addWidget(_column(_loss, strings.vizLossLabel(), QStringLiteral("network-overlay-loss")), 1);

    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("network-overlay-close"));
    closeButton->setFixedSize(24, 24);
    closeButton->setAutoRaise(true);
    closeButton->setIconSize(QSize(14, 14));
    closeButton->setIcon(
        QIcon(IconProvider::pixmap(AppIcon::outlined(QStringLiteral("close")), 14, labelInk, devicePixelRatioF())));
    closeButton->setToolTip(strings.vizCloseOverlayTooltip());
    closeButton->setAccessibleName(strings.vizCloseOverlayTooltip());
    connect(closeButton, &QToolButton::clicked, this, [this] {
        if (_close)
            _close();
    });
    row->addWidget(closeButton, 0, Qt::AlignVCenter);

    showSample(monitor ? monitor->lastSample() : std::nullopt);
    if (monitor) {
        connect(monitor, &PingMonitorService::sampled, this, [this](const PingDataPoint &point) { showSample(point); });
        // Nothing more will come: the last reading must not stay on as if it were live.
        connect(monitor, &PingMonitorService::stoppedItself, this, [this] { showSample(std::nullopt); });
        // The reading was of the old target.
        connect(monitor, &PingMonitorService::targetChanged, this, [this] { showSample(std::nullopt); });
    }
}

void NetworkOverlayPanel::showSample(const std::optional<PingDataPoint> &sample)
{
    const OverlayColors colors = overlayColors(sample);
    _dotColor = colors.dot;
    _ping->setTextStyle(valueStyle(colors.ping));
    _jitter->setTextStyle(valueStyle(colors.jitter));
    _loss->setTextStyle(valueStyle(colors.loss));
    if (!sample) {
        const QString none = QStringLiteral("--");
        _ping->setText(none);
        _jitter->setText(none);
        _loss->setText(none);
    } else {
        // The unit close up, as the overlay's narrow columns need; its word from the catalog.
        const AppLocalizations strings = appStrings(this);
        const QString ms = strings.unitMilliseconds();
        _ping->setText(sample->success ? formatFixed(sample->latencyMs, 0) + ms : strings.vizPingFail());
        // A window in which nothing answered has no jitter: its 0 is the absence of round trips, not a
        // steady line.
        _jitter->setText(nothingAnswered(*sample) ? QStringLiteral("\u2014")
                                                  : QStringLiteral("±") + formatFixed(sample->jitterMs, 0) + ms);
        _loss->setText(formatFixed(sample->packetLossPercent, 1) + QLatin1Char('%'));
    }
    update();
}

QWidget *NetworkOverlayPanel::_column(TextView *value, const QString &label, const QString &key)
{
    auto *column = new QWidget(this);
    value->setObjectName(key);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    value->setParent(column);
    stack->addWidget(value);
    auto *caption = new TextView(LagwardenType::sans(labelInk, 9, 600, 1.2).withLetterSpacing(0.5), column);
    caption->setText(label);
    caption->setWraps(false);
    caption->setAlignment(Qt::AlignHCenter);
    stack->addWidget(caption);
    stack->addStretch(1);
    return column;
}

void NetworkOverlayPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xDD1A1A2E));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    painter.setBrush(_dotColor);
    painter.drawEllipse(QRectF(12, (height() - 8) / 2.0, 8, 8));
}

OverlayHost::OverlayHost(ShellState *shell, PingMonitorService *monitor, QWidget *parent)
    : QWidget(parent)
    , _shell(shell)
    , _monitor(monitor)
{
    setObjectName(QStringLiteral("network-overlay-host"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_monitor)
        _monitor->acquire(QString::fromLatin1(ownerTag));
    layout->addWidget(new NetworkOverlayPanel(
        _monitor,
        [this] {
            if (_shell)
                _shell->toggleOverlay();
        },
        this));
    setFixedSize(NetworkOverlayPanel::panelSize);
}

OverlayHost::~OverlayHost()
{
    if (_monitor)
        _monitor->release(QString::fromLatin1(ownerTag));
}

} // namespace lagwarden
