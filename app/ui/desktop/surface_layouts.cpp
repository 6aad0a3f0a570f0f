#include "ui/desktop/surface_layouts.h"

#include <algorithm>

#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_hero_columns.h"
#include "ui/design_system/text/text_view.h"

namespace lagwarden {

TextView *textView(const QString &key, const TextStyle &style, QWidget *parent)
{
    auto *view = new TextView(style, parent);
    view->setObjectName(key);
    return view;
}

ActionButton *textButton(const QString &key, QWidget *parent)
{
    auto *button = new ActionButton(parent);
    button->setObjectName(key);
    button->setLook(textButtonLook());
    return button;
}

ViewStack::ViewStack(QWidget *parent)
    : ResponsiveWidget(parent)
{
    setPaintsOnlyItsGeometry();
}

void ViewStack::setViews(const QList<std::pair<QWidget *, int>> &views)
{
    QList<QPointer<QWidget>> held;
    for (const auto &[view, gap] : _views)
        held.append(view);
    QList<QWidget *> next;
    for (const auto &[view, gap] : views)
        next.append(view);
    adoptChildren(this, held, next);
    _views.clear();
    for (const auto &[view, gap] : views) {
        if (view)
            _views.append({ view, gap });
    }
    relayout();
}

int ViewStack::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> views;
    for (const auto &[view, gap] : _views) {
        if (view)
            views.append({ view.data(), gap });
    }
    return stackViews(views, width, apply);
}

ViewLine::ViewLine(int spacing, QWidget *parent)
    : ResponsiveWidget(parent)
    , _spacing(spacing)
{
    setPaintsOnlyItsGeometry();
}

void ViewLine::setViews(const QList<QWidget *> &views)
{
    adoptChildren(this, _views, views);
    relayout();
}

int ViewLine::arrange(int width, bool apply) const
{
    QList<QWidget *> views;
    for (const QPointer<QWidget> &view : _views) {
        if (view)
            views.append(view.data());
    }
    return flowViews(views, width, _spacing, _spacing, apply);
}

int ViewLine::preferredWidth() const
{
    int width = 0;
    int shown = 0;
    for (const QPointer<QWidget> &view : _views) {
        if (view && !view->isHidden()) {
            width += preferredWidthOf(view);
            ++shown;
        }
    }
    return width + std::max(0, shown - 1) * _spacing;
}

HeroLayout::HeroLayout(QWidget *parent)
    : ResponsiveWidget(parent)
{
    setPaintsOnlyItsGeometry();
}

void HeroLayout::setViews(QWidget *text, QWidget *figures, bool compact)
{
    // A view may move from one column to the other (the speed dial leads the figures while a test runs):
    // only a view that neither column keeps is hidden.
    QList<QPointer<QWidget>> held { _text, _figures };
    adoptChildren(this, held, { text, figures });
    _text = text;
    _figures = figures;
    _compact = compact;
    relayout();
}

int HeroLayout::arrange(int width, bool apply) const
{
    if (width >= sideBySideWidth)
        return arrangeHeroColumns(_text, _figures, width, apply);
    return stackViews({ { _text.data(), 0 }, { _figures.data(), stackGap(_compact) } }, width, apply);
}

} // namespace lagwarden
