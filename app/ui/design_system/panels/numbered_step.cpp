#include "ui/design_system/panels/numbered_step.h"

#include <algorithm>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int numberColumn = 22;
constexpr int spaceBelow = 10;
} // namespace

NumberedStep::NumberedStep(const NumberedStepProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _number(new TextView(LagwardenType::monoLabel().withColor(LagwardenColors::inkFaint), this))
    , _text(new TextView(LagwardenType::bodyPanel().withColor(LagwardenColors::inkMuted), this))
{
    _number->setObjectName(QStringLiteral("number"));
    _number->setWraps(false);
    _text->setObjectName(QStringLiteral("text"));
    _props.number = -1; // forces the first setProps through
    setProps(props);
}

QString NumberedStep::numberText(int number)
{
    const QString digits = QString::number(std::abs(number)).rightJustified(2, QLatin1Char('0'));
    return number < 0 ? QStringLiteral("-") + digits : digits;
}

void NumberedStep::setProps(const NumberedStepProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _number->setText(numberText(props.number));
    _text->setText(props.text);
    _props = props;
    relayout();
}

int NumberedStep::arrange(int width, bool apply) const
{
    const int textWidth = std::max(0, width - numberColumn);
    const int numberHeight = heightOf(_number, numberColumn);
    const int textHeight = heightOf(_text, textWidth);
    if (apply) {
        _number->setGeometry(0, 0, numberColumn, numberHeight);
        _text->setGeometry(numberColumn, 0, textWidth, textHeight);
    }
    return std::max(numberHeight, textHeight) + spaceBelow;
}

} // namespace lagwarden
