#pragma once

#include <optional>

#include <QColor>
#include <QWidget>

namespace lagwarden {

class TextView;

// The colour of the live latency: the accent while a connection test loads the line, grey without a
// value, then green below 40 ms, yellow up to 80 ms inclusive, orange above.
QColor livePingColor(std::optional<double> latestMs, bool loaded);

struct LivePingStripProps {
    std::optional<double> latestMs; // none until a ping has come back
    bool loaded = false; // a connection test runs, so the pings are loaded pings
    QString target; // the address pinged
};

// The header's live round-trip readout in the home, investigate, watch and gaming sections: a label, the
// latest value in milliseconds (an em dash without one). Its tooltip names the address pinged.
class LivePingStrip : public QWidget {
    Q_OBJECT
public:
    explicit LivePingStrip(QWidget *parent = nullptr);

    void setProps(LivePingStripProps props);
    const LivePingStripProps &props() const { return _props; }
    QColor color() const { return livePingColor(_props.latestMs, _props.loaded); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LivePingStripProps _props;
    TextView *_label = nullptr;
    TextView *_value = nullptr;
    TextView *_unit = nullptr;
};

} // namespace lagwarden
