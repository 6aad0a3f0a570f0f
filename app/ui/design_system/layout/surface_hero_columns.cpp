#include "ui/design_system/layout/surface_hero_columns.h"

#include <algorithm>
#include <cmath>

#include "ui/design_system/layout/layout_rules.h"

namespace lagwarden {

SurfaceHeroColumns::SurfaceHeroColumns(const SurfaceHeroColumnsProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
{
    setPaintsOnlyItsGeometry();
    setProps(props);
}

void SurfaceHeroColumns::setProps(const SurfaceHeroColumnsProps &props)
{
    if (props.key != _props.key)
        setObjectName(props.key);
    for (QPointer<QWidget> *slot : { &_left, &_right }) {
        QWidget *wanted = slot == &_left ? props.left : props.right;
        if (*slot != wanted) {
            if (*slot && *slot != props.left && *slot != props.right)
                (*slot)->hide();
            *slot = wanted;
            adopt(this, wanted);
        }
    }
    _props = props;
    relayout();
}

int SurfaceHeroColumns::arrange(int width, bool apply) const
{
    return arrangeHeroColumns(_left, _right, width, apply);
}

int SurfaceHeroColumns::preferredWidth() const
{
    return preferredWidthOf(_left) + 32 + preferredWidthOf(_right);
}

int arrangeHeroColumns(QWidget *left, QWidget *right, int width, bool apply)
{
    const HeroColumns columns = heroColumns(width);
    const auto place = [&](QWidget *view, const Span &span) {
        if (!view)
            return 0;
        const int x = int(std::round(span.x));
        const int w = int(std::round(span.x + span.width)) - x;
        const int height = heightOf(view, w);
        if (apply)
            view->setGeometry(x, 0, w, height);
        return height;
    };
    return std::max(place(left, columns.left), place(right, columns.right));
}

} // namespace lagwarden
