#include "ui/design_system/panels/what_to_do_callout.h"

#include <algorithm>

#include <QPainter>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int borderWidth = 2;
constexpr int paddingLeft = 14;
} // namespace

WhatToDoCallout::WhatToDoCallout(const WhatToDoCalloutProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _label(new TextView(LagwardenType::monoLabelWide(), this))
    , _message(new TextView(LagwardenType::bodyPanel().withColor(LagwardenColors::inkSoft).withHeight(1.55), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _message->setObjectName(QStringLiteral("message"));
    _props.muted = !props.muted; // forces the first setProps through
    setProps(props);
}

QColor WhatToDoCallout::calloutColor() const
{
    return _props.muted ? LagwardenColors::borderStrong : LagwardenColors::accent;
}

void WhatToDoCallout::setProps(const WhatToDoCalloutProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _label->setTextStyle(LagwardenType::monoLabelWide().withSize(10).withLetterSpacing(1.1).withColor(
        props.muted ? LagwardenColors::inkLabel : LagwardenColors::accent));
    _label->setText(props.label.toUpper());
    _message->setText(props.message);
    _props = props;
    relayout();
}

int WhatToDoCallout::arrange(int width, bool apply) const
{
    const int x = borderWidth + paddingLeft;
    const int inner = std::max(0, width - x);
    const int labelHeight = heightOf(_label, inner);
    const int messageHeight = heightOf(_message, inner);
    if (apply) {
        _label->setGeometry(x, 0, inner, labelHeight);
        _message->setGeometry(x, labelHeight + 8, inner, messageHeight);
    }
    return labelHeight + 8 + messageHeight;
}

void WhatToDoCallout::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(QRect(0, 0, borderWidth, height()), calloutColor());
}

} // namespace lagwarden
