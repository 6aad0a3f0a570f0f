#include "ui/design_system/phase_rail.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/design_system/lagwarden_colors.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/text_view.h"

namespace lagwarden {

namespace {
constexpr int trackHeight = 3;
constexpr int labelGap = 8;
constexpr int segmentGap = 10;
constexpr int sideGap = 16;
} // namespace

PhaseRailSegment::PhaseRailSegment(QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::monoLabel(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _label->setWraps(false);
    _label->setElides(true);
    _label->setMaxLines(1);
    _phase.progress = -1; // forces the first setPhase through
    setPhase({});
}

void PhaseRailSegment::setPhase(const TestPhase &phase)
{
    if (phase == _phase)
        return;
    const bool lit = phase.state != TestPhaseState::pending;
    _label->setTextStyle(LagwardenType::monoLabel().withColor(lit ? LagwardenColors::ink : LagwardenColors::inkIcon));
    _label->setText(phase.label);
    _phase = phase;
    relayout();
    update();
}

double PhaseRailSegment::fillWidth(const TestPhase &phase, double width)
{
    switch (phase.state) {
    case TestPhaseState::done:
        return width;
    case TestPhaseState::active:
        return std::clamp(phase.progress, 0.0, 1.0) * width;
    case TestPhaseState::pending:
        break;
    }
    return 0;
}

int PhaseRailSegment::arrange(int width, bool apply) const
{
    const int labelHeight = heightOf(_label, width);
    const int content = trackHeight + labelGap + labelHeight;
    // The column is centred in whatever height the rail gives it.
    if (apply)
        _label->setGeometry(0, (height() - content) / 2 + trackHeight + labelGap, width, labelHeight);
    return content;
}

void PhaseRailSegment::paintEvent(QPaintEvent *)
{
    const int content = trackHeight + labelGap + heightOf(_label, width());
    const QRectF track(0, (height() - content) / 2, width(), trackHeight);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(track, 3, 3);
    painter.fillPath(shape, LagwardenColors::track);
    const double filled = fillWidth(_phase, track.width());
    if (filled > 0) {
        painter.setClipRect(QRectF(track.left(), track.top(), filled, track.height()));
        painter.fillPath(shape, _phase.color);
    }
}

PhaseRail::PhaseRail(const PhaseRailProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
{
    setProps(props);
}

void PhaseRail::setProps(const PhaseRailProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    while (_segments.size() > props.phases.size())
        delete _segments.takeLast();
    while (_segments.size() < props.phases.size()) {
        auto *segment = new PhaseRailSegment(this);
        segment->setObjectName(QStringLiteral("phase-%1").arg(_segments.size()));
        segment->show();
        _segments.append(segment);
    }
    for (int i = 0; i < props.phases.size(); ++i)
        _segments[i]->setPhase(props.phases[i]);
    replaceView(this, _leading, props.leading);
    replaceView(this, _trailing, props.trailing);
    relayout();
}

int PhaseRail::arrange(int width, bool apply) const
{
    if (!apply)
        return railHeight;
    const auto centre = [](QWidget *view, int x, int viewWidth) {
        const int viewHeight = heightOf(view, viewWidth);
        view->setGeometry(x, (railHeight - viewHeight) / 2, viewWidth, viewHeight);
    };
    int left = 0;
    int right = width;
    if (_leading) {
        const int leadingWidth = std::min(width, preferredWidthOf(_leading));
        centre(_leading, 0, leadingWidth);
        left = leadingWidth + sideGap;
    }
    if (_trailing) {
        const int trailingWidth = std::min(std::max(0, right - left), preferredWidthOf(_trailing));
        right -= trailingWidth;
        centre(_trailing, right, trailingWidth);
        right -= sideGap;
    }
    const int count = int(_segments.size());
    if (count == 0)
        return railHeight;
    const double share = std::max(0.0, double(right - left - segmentGap * (count - 1)) / count);
    for (int i = 0; i < count; ++i) {
        const int x = int(std::round(left + i * (share + segmentGap)));
        const int next = int(std::round(left + i * (share + segmentGap) + share));
        _segments[i]->setGeometry(x, 0, std::max(0, next - x), railHeight);
    }
    return railHeight;
}

} // namespace lagwarden
