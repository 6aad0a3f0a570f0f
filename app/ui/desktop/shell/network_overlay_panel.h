#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "services/probes/ping_monitor_service.h"

namespace lagwarden {

class ShellState;
class TextView;

// The colours of one overlay reading: the status dot, then the values of ping, jitter and loss. Without a
// sample the ping counts as failed, jitter and loss as 0.
struct OverlayColors {
    QColor dot;
    QColor ping;
    QColor jitter;
    QColor loss;
    friend bool operator==(const OverlayColors &, const OverlayColors &) = default;
};
OverlayColors overlayColors(const std::optional<PingDataPoint> &sample);

// The floating readout of ping, jitter and loss in the window's bottom-right corner, rebuilt for every
// sample of the monitor, starting from its last one. Without a sample (none yet, or the monitor stopped by
// itself) every value reads "--" and the status dot is red.
class NetworkOverlayPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize { 240, 64 };

    // `monitor` may be null (nothing to show).
    NetworkOverlayPanel(PingMonitorService *monitor, std::function<void()> close, QWidget *parent = nullptr);

    QSize sizeHint() const override { return panelSize; }
    QColor dotColor() const { return _dotColor; }
    // Shows one reading, or the empty one.
    void showSample(const std::optional<PingDataPoint> &sample);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_column(TextView *value, const QString &label, const QString &key);

    std::function<void()> _close;
    QColor _dotColor;
    TextView *_ping = nullptr;
    TextView *_jitter = nullptr;
    TextView *_loss = nullptr;
};

// Shows the overlay panel while the shell state's overlay switch is on; the shell places it. It holds the
// live views' ping monitor by "network-overlay" for as long as it exists; its close button switches the
// overlay off.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    static constexpr char ownerTag[] = "network-overlay";

    OverlayHost(ShellState *shell, PingMonitorService *monitor, QWidget *parent = nullptr);
    ~OverlayHost() override;

private:
    QPointer<ShellState> _shell;
    QPointer<PingMonitorService> _monitor;
};

} // namespace lagwarden
