#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "services/probes/ping_monitor_service.h"

class QMenu;

namespace lagwarden {

class IconView;
class Sparkline;
class TextView;

// The colour of the live latency: the accent while a connection test loads the line, grey without a
// value, then green below 40 ms, yellow up to 80 ms inclusive, orange above.
QColor livePingColor(std::optional<double> latestMs, bool loaded);

struct LivePingStripProps {
    // What the strip shows while no monitor feeds it; with a monitor its own samples decide.
    std::optional<double> latestMs;
    bool loaded = false; // a connection test runs, so the pings are loaded pings
    QString target; // the address pinged
    std::function<void(const QString &)> chooseTarget; // given the address picked in the menu
    // The controller's ping monitor; the strip holds it by "live-ping-strip" while it is given.
    QPointer<PingMonitorService> monitor = nullptr;
};

// The addresses the strip can ping, with their menu texts, in menu order.
struct LivePingTargetChoice {
    QString address;
    QString label;
};
const QList<LivePingTargetChoice> &livePingTargets();

// The header's live round-trip readout in the home, investigate, watch and gaming sections: a label, a
// sparkline of the last 60 good round trips, the latest in milliseconds (an em dash before the first
// sample, "no answer" while the target does not answer) and a drop-down arrow. The whole box opens the menu of target
// addresses, by click or by Return, Enter or Space. The header gives it the monitor while it shows the strip and takes
// it back when it hides it; while the window is hidden (closed to the menu bar, minimised) the strip gives its claim
// back too, so the monitor does not ping once a second for a readout nobody sees, and takes it again when shown.
class LivePingStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxSamples = 60;
    // Lost pings in a row after which the last good round trip is no longer shown: one lost ping among
    // good ones is noise, three are a target that does not answer.
    static constexpr int silentAfterLosses = 3;
    static constexpr char ownerTag[] = "live-ping-strip";

    explicit LivePingStrip(QWidget *parent = nullptr);
    ~LivePingStrip() override;

    void setProps(LivePingStripProps props);
    const LivePingStripProps &props() const { return _props; }
    // The good round trips of the current target, oldest first.
    const std::vector<double> &samples() const { return _samples; }
    // The newest good round trip; none before one, and while the target does not answer.
    std::optional<double> latestMs() const;
    // Pings went out and nothing came back: none answered since the strip listens, or the last
    // silentAfterLosses were all lost.
    bool noAnswer() const;
    QColor color() const { return livePingColor(latestMs(), _props.loaded); }
    QMenu *targetMenu() const { return _menu; }
    void openTargetMenu();
    // Whether the sparkline may show; a bar too narrow for it takes it away before anything is cut.
    void setSparklineRoom(bool room);
    bool hasSparklineRoom() const { return _sparklineRoom; }
    // The width the sparkline and its gap add to the strip while they show.
    int sparklineWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _hold(PingMonitorService *monitor);
    void _followTarget();
    void _take(const PingDataPoint &point);
    void _render();

    LivePingStripProps _props;
    // The monitor held, and the target the samples belong to.
    QPointer<PingMonitorService> _held;
    bool _claimed = false; // the held monitor has the strip's tag
    QString _samplesTarget;
    std::vector<double> _samples;
    int _lostInARow = 0; // of the current target, since the last good round trip
    QWidget *_sparkBox = nullptr;
    bool _sparklineRoom = true;
    Sparkline *_sparkline = nullptr;
    TextView *_label = nullptr;
    TextView *_value = nullptr;
    TextView *_unit = nullptr;
    IconView *_arrow = nullptr;
    QMenu *_menu = nullptr;
};

} // namespace lagwarden
