#include "ui/design_system/controls/toggle_with_consequence.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPainter>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

constexpr int rowPadding = 8;
constexpr int trackGap = 16;
constexpr double trackPadding = 2;

QColor blend(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t),
        float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

} // namespace

SwitchTrack::SwitchTrack(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation.setDuration(animationMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    _animation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    _from = lookOf(_props);
    setFixedSize(sizeHint());
}

SwitchTrack::Look SwitchTrack::lookOf(const SwitchTrackProps &props)
{
    Look look;
    look.size = props.compact ? QSizeF(32, 18) : QSizeF(34, 19);
    look.thumbDiameter = props.compact ? 14 : 15;
    if (props.value)
        look.track = props.enabled ? LagwardenColors::accent : withOpacity(LagwardenColors::accent, 0.40);
    else
        look.track = LagwardenColors::border;
    look.thumb = props.value ? LagwardenColors::onAccent : LagwardenColors::inkIcon;
    look.thumbPosition = props.value ? 1.0 : 0.0;
    return look;
}

SwitchTrack::Look SwitchTrack::currentLook() const
{
    const Look to = lookOf(_props);
    if (_animation.state() != QAbstractAnimation::Running)
        return to;
    const double t = _animation.currentValue().toDouble();
    Look look;
    look.size = QSizeF(_from.size.width() + (to.size.width() - _from.size.width()) * t,
        _from.size.height() + (to.size.height() - _from.size.height()) * t);
    look.track = blend(_from.track, to.track, t);
    look.thumb = blend(_from.thumb, to.thumb, t);
    look.thumbDiameter = _from.thumbDiameter + (to.thumbDiameter - _from.thumbDiameter) * t;
    look.thumbPosition = _from.thumbPosition + (to.thumbPosition - _from.thumbPosition) * t;
    return look;
}

void SwitchTrack::setProps(const SwitchTrackProps &props)
{
    if (props == _props)
        return;
    _from = currentLook();
    _props = props;
    setFixedSize(sizeHint());
    _animation.stop();
    _animation.start();
    update();
}

QSize SwitchTrack::sizeHint() const
{
    // The larger of the two densities, so the size can animate inside it.
    return QSize(34, 19);
}

void SwitchTrack::paintEvent(QPaintEvent *)
{
    const Look look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, look.size.width(), look.size.height());
    painter.setBrush(look.track);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double travel = track.width() - 2 * trackPadding - look.thumbDiameter;
    const QRectF thumb(trackPadding + travel * look.thumbPosition, (track.height() - look.thumbDiameter) / 2,
        look.thumbDiameter, look.thumbDiameter);
    painter.setBrush(look.thumb);
    painter.drawEllipse(thumb);
}

ToggleWithConsequence::ToggleWithConsequence(const ToggleWithConsequenceProps &props, QWidget *parent)
    : QAbstractButton(parent)
    , _label(new TextView(LagwardenType::listRow(), this))
    , _consequence(new TextView(LagwardenType::consequence(), this))
    , _track(new SwitchTrack(this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Checkable so assistive technology sees a toggle with its state; nextCheckState() keeps the value.
    setCheckable(true);
    _label->setObjectName(QStringLiteral("label"));
    _consequence->setObjectName(QStringLiteral("consequence"));
    _track->setObjectName(QStringLiteral("track"));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onChanged)
            _onChanged(!_value);
    });
    setProps(props);
}

void ToggleWithConsequence::setProps(const ToggleWithConsequenceProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    const bool enabled = bool(props.onChanged);
    _onChanged = props.onChanged;
    _value = props.value;
    _compact = props.compact;
    setEnabled(enabled);
    setChecked(props.value);
    _label->setTextStyle(
        LagwardenType::listRow().withColor(enabled ? LagwardenColors::inkSoft : LagwardenColors::inkIcon));
    _label->setText(props.label);
    _consequence->setText(props.consequence);
    const QString spoken = props.label + QStringLiteral(". ") + props.consequence;
    setText(spoken);
    setAccessibleName(spoken);
    _track->setProps({ props.value, enabled, props.compact });
}

void ToggleWithConsequence::nextCheckState()
{
    // The screen owns the value: it answers onChanged with new props.
}

int ToggleWithConsequence::heightForWidth(int width) const
{
    return _arrange(width, false);
}

QSize ToggleWithConsequence::sizeHint() const
{
    const int text = int(std::ceil(std::max(_label->naturalWidth(), _consequence->naturalWidth())));
    const int width = std::min(text, 480) + trackGap + _track->width();
    return QSize(width, heightForWidth(width));
}

QSize ToggleWithConsequence::minimumSizeHint() const
{
    return QSize(trackGap + _track->width(), 2 * rowPadding + _track->height());
}

int ToggleWithConsequence::_arrange(int width, bool apply) const
{
    const int trackWidth = _track->width();
    const int textWidth = std::max(0, width - trackGap - trackWidth);
    const int labelHeight = heightOf(_label, textWidth);
    const int consequenceHeight = heightOf(_consequence, textWidth);
    const int textHeight = labelHeight + 4 + consequenceHeight;
    const int content = std::max(textHeight, 1 + _track->height());
    if (apply) {
        _label->setGeometry(0, rowPadding, textWidth, labelHeight);
        _consequence->setGeometry(0, rowPadding + labelHeight + 4, textWidth, consequenceHeight);
        // Tops aligned, the track 1 px lower than the row's top.
        _track->move(width - trackWidth, rowPadding + 1);
    }
    return content + 2 * rowPadding;
}

void ToggleWithConsequence::resizeEvent(QResizeEvent *)
{
    _arrange(width(), true);
}

bool ToggleWithConsequence::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        _arrange(width(), true);
        return true;
    }
    return QAbstractButton::event(event);
}

void ToggleWithConsequence::paintEvent(QPaintEvent *)
{
    // The press and hover reaction of the whole row, radius 6.
    const double layer = !isEnabled() ? 0.0 : isDown() ? 0.10 : (underMouse() || hasFocus()) ? 0.04 : 0.0;
    if (layer <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(LagwardenColors::ink, layer));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

} // namespace lagwarden
