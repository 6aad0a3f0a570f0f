#include "ui/design_system/redesign/em_dash_figure.h"

#include "ui/design_system/lagwarden_colors.h"

namespace lagwarden {

EmDashFigure::EmDashFigure(QWidget *parent)
    : TextView(LagwardenType::figure().withColor(LagwardenColors::border), parent)
{
    setWraps(false);
    setText(dash);
}

} // namespace lagwarden
