#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class TextView;

enum class SurfaceStatus { needsAttention, allClear, notMeasured };

// The colour of a status: orange, green, slate.
QColor surfaceStatusColor(SurfaceStatus status);

struct StatusDotProps {
    QString key;
    QColor color;
    bool filled = true;
    double size = 8;
    friend bool operator==(const StatusDotProps &, const StatusDotProps &) = default;
};

// A status circle. Filled: solid with a halo of 18 % opacity spread 4 px around it. Hollow: a 1.5 px
// ring. The widget is the circle plus a margin of `haloMargin` on every side for the halo, so a
// container places it `haloMargin` up and left of where the circle goes.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int haloMargin = 4;

    explicit StatusDot(const StatusDotProps &props = {}, QWidget *parent = nullptr);
    void setProps(const StatusDotProps &props);
    const StatusDotProps &props() const { return _props; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StatusDotProps _props;
};

struct StatusLineProps {
    QString key;
    SurfaceStatus status = SurfaceStatus::notMeasured;
    QString label;
    QStringList facts;
    friend bool operator==(const StatusLineProps &, const StatusLineProps &) = default;
};

// The status line of a hero: a dot in the status colour, then on one line (cut with an ellipsis) the
// label upper-cased and each fact upper-cased after "  ·  ".
class StatusLine : public ResponsiveWidget {
    Q_OBJECT
public:
    static inline const QString separator = QStringLiteral("  ·  ");

    explicit StatusLine(const StatusLineProps &props = {}, QWidget *parent = nullptr);
    void setProps(const StatusLineProps &props);
    const StatusLineProps &props() const { return _props; }
    TextView *textView() const { return _text; }

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    StatusLineProps _props;
    StatusDot *_dot;
    TextView *_text;
};

} // namespace lagwarden
