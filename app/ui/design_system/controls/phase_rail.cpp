#include "ui/design_system/controls/phase_rail.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int trackHeight = 3;
constexpr int labelGap = 8;
constexpr int segmentGap = 10;
constexpr int sideGap = 16;
constexpr int lineGap = 8; // between the caption line and the segments when they stand on two lines
// Below this share a segment's label would break into more lines than it reads well in: the caption
// and the action then take a line of their own above the segments.
constexpr int narrowShare = 150;
} // namespace

PhaseRailSegment::PhaseRailSegment(QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::monoLabel(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    // A label that does not fit its share goes on to further lines; it is never cut.
    _label->setWraps(true);
    _phase.progress = -1; // forces the first setPhase through
    setPhase({});
}

void PhaseRailSegment::setPhase(const TestPhase &phase)
{
    if (phase == _phase)
        return;
    const bool lit = phase.state != TestPhaseState::pending;
    const QColor ink = phase.state == TestPhaseState::stopped ? LagwardenColors::danger
        : lit                                                 ? LagwardenColors::ink
                                                              : LagwardenColors::inkIcon;
    _label->setTextStyle(LagwardenType::monoLabel().withColor(ink));
    _label->setText(phase.label);
    _phase = phase;
    relayout();
    update();
}

double PhaseRailSegment::fillWidth(const TestPhase &phase, double width)
{
    switch (phase.state) {
    case TestPhaseState::done:
    case TestPhaseState::stopped:
        return width;
    case TestPhaseState::active:
        return std::clamp(phase.progress, 0.0, 1.0) * width;
    case TestPhaseState::pending:
        break;
    }
    return 0;
}

int PhaseRailSegment::_trackTop() const
{
    // The track stands where a one-line column centred in the rail's height puts it, in every segment,
    // so that the tracks stay in line when one label takes more lines than the others.
    const int oneLine = trackHeight + labelGap + _label->heightForWidth(QWIDGETSIZE_MAX);
    return std::max(0, (PhaseRail::railHeight - oneLine) / 2);
}

int PhaseRailSegment::arrange(int width, bool apply) const
{
    const int labelHeight = heightOf(_label, width);
    const int top = _trackTop();
    if (apply)
        _label->setGeometry(0, top + trackHeight + labelGap, width, labelHeight);
    return std::max(PhaseRail::railHeight, top + trackHeight + labelGap + labelHeight);
}

void PhaseRailSegment::paintEvent(QPaintEvent *)
{
    const QRectF track(0, _trackTop(), width(), trackHeight);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(track, 3, 3);
    painter.fillPath(shape, LagwardenColors::track);
    const double filled = fillWidth(_phase, track.width());
    if (filled > 0) {
        painter.setClipRect(QRectF(track.left(), track.top(), filled, track.height()));
        painter.fillPath(shape, _phase.state == TestPhaseState::stopped ? LagwardenColors::danger : _phase.color);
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
    const int leadingWidth = _leading ? std::min(width, preferredWidthOf(_leading)) : 0;
    const int trailingWidth = _trailing ? std::min(width, preferredWidthOf(_trailing)) : 0;
    const int count = int(_segments.size());
    const auto shareOf = [count](int room) {
        return count == 0 ? 0.0 : std::max(0.0, double(room - segmentGap * (count - 1)) / count);
    };
    int left = _leading ? leadingWidth + sideGap : 0;
    int right = width - (_trailing ? trailingWidth + sideGap : 0);
    // Too narrow for the labels beside the caption and the action: those two take a line of their own.
    const bool stacked = (_leading || _trailing) && count > 0 && shareOf(right - left) < narrowShare;
    int segmentsTop = 0;
    if (stacked) {
        left = 0;
        right = width;
        segmentsTop = railHeight + lineGap;
    }
    const double share = shareOf(right - left);
    int segmentsHeight = railHeight;
    for (PhaseRailSegment *segment : _segments)
        segmentsHeight = std::max(segmentsHeight, heightOf(segment, int(share)));
    if (apply) {
        const auto centre = [](QWidget *view, int x, int viewWidth, int lineHeight) {
            const int viewHeight = heightOf(view, viewWidth);
            view->setGeometry(x, (lineHeight - viewHeight) / 2, viewWidth, viewHeight);
        };
        const int captionLine = stacked ? railHeight : segmentsHeight;
        if (_leading)
            centre(_leading, 0, leadingWidth, std::min(captionLine, railHeight));
        if (_trailing)
            centre(_trailing, width - trailingWidth, trailingWidth, std::min(captionLine, railHeight));
        for (int i = 0; i < count; ++i) {
            const int x = int(std::round(left + i * (share + segmentGap)));
            const int next = int(std::round(left + i * (share + segmentGap) + share));
            _segments[i]->setGeometry(x, segmentsTop, std::max(0, next - x), segmentsHeight);
        }
    }
    return segmentsTop + segmentsHeight;
}

} // namespace lagwarden
