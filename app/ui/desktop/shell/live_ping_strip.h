#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QWidget>

class QMenu;

namespace lagwarden {

class IconView;
class TextView;

// The colour of the live latency: the accent while a connection test loads the line, grey without a
// value, then green below 40 ms, yellow up to 80 ms inclusive, orange above.
QColor livePingColor(std::optional<double> latestMs, bool loaded);

struct LivePingStripProps {
    std::optional<double> latestMs; // none until a ping has come back
    bool loaded = false; // a connection test runs, so the pings are loaded pings
    QString target; // the address pinged
    std::function<void(const QString &)> chooseTarget; // given the address picked in the menu
};

// The addresses the strip can ping, with their menu texts, in menu order.
struct LivePingTargetChoice {
    QString address;
    QString label;
};
const QList<LivePingTargetChoice> &livePingTargets();

// The header's live round-trip readout in the home, investigate, watch and gaming sections: a label, the
// latest value in milliseconds (an em dash without one) and a drop-down arrow. The whole box opens the
// menu of target addresses, by click or by Return, Enter or Space.
class LivePingStrip : public QWidget {
    Q_OBJECT
public:
    explicit LivePingStrip(QWidget *parent = nullptr);

    void setProps(LivePingStripProps props);
    const LivePingStripProps &props() const { return _props; }
    QColor color() const { return livePingColor(_props.latestMs, _props.loaded); }
    QMenu *targetMenu() const { return _menu; }
    void openTargetMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    LivePingStripProps _props;
    TextView *_label = nullptr;
    TextView *_value = nullptr;
    TextView *_unit = nullptr;
    IconView *_arrow = nullptr;
    QMenu *_menu = nullptr;
};

} // namespace lagwarden
