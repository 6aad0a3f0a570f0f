#include "ui/design_system/text/em_dash_figure.h"

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

EmDashFigure::EmDashFigure(QWidget *parent)
    : TextView(LagwardenType::figure().withColor(LagwardenColors::border), parent)
{
    setWraps(false);
    setText(dash);
}

} // namespace lagwarden
