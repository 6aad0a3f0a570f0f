#pragma once

#include <optional>

#include <QColor>
#include <QString>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class TextView;

struct SpeedDialProps {
    QString key;
    // The rate the running phase moves now, in Mbps; none while nothing transfers (locating, ping).
    std::optional<double> mbps;
    // The rate at the end of the arc; the needle stops there.
    double scaleMbps = 100;
    QString value; // the rate's text, or an em dash
    QString unit;
    QString scaleStart; // "0"
    QString scaleEnd; // the scale's text
    QString phase; // the running phase's name
    QString step; // "PHASE 3 OF 5"
    QColor color; // the phase's
    friend bool operator==(const SpeedDialProps &, const SpeedDialProps &) = default;
};

// The speed dial of a running connection test: an arc of 270° whose filled part and needle stand at the
// current rate on a scale from 0 to `scaleMbps`, the rate and its unit in the middle, the scale's ends at
// the arc's ends, and the phase's name and step below. The dial presentation of the speed-test rows draws
// it from the same progress the phase list and the live chart show; it keeps nothing of its own.
class SpeedDial : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int dialSize = 200;

    explicit SpeedDial(QWidget *parent = nullptr);
    void setProps(SpeedDialProps props);
    const SpeedDialProps &props() const { return _props; }
    // The share 0..1 of the arc the rate fills.
    double filled() const;

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF _dialRect() const;

    SpeedDialProps _props;
    TextView *_value;
    TextView *_unit;
    TextView *_scaleStart;
    TextView *_scaleEnd;
    TextView *_phase;
    TextView *_step;
};

} // namespace lagwarden
