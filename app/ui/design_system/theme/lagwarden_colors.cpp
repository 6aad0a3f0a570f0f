#include "ui/design_system/theme/lagwarden_colors.h"

#include <algorithm>

namespace lagwarden {

QColor LagwardenColors::grade(const QString &grade)
{
    const QString letter = grade.toUpper();
    // A+ is the best grade: it shares the colour of A rather than falling back to the label grey.
    if (letter == QLatin1String("A") || letter == QLatin1String("A+"))
        return good;
    if (letter == QLatin1String("B"))
        return goodFair;
    if (letter == QLatin1String("C"))
        return caution;
    if (letter == QLatin1String("D"))
        return attention;
    if (letter == QLatin1String("F"))
        return danger;
    return inkLabel;
}

QColor withOpacity(const QColor &color, double opacity)
{
    QColor result = color;
    result.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

} // namespace lagwarden
