#pragma once

#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

struct SurfaceHeroColumnsProps {
    QString key;
    QWidget *left = nullptr;
    QWidget *right = nullptr;
    friend bool operator==(const SurfaceHeroColumnsProps &, const SurfaceHeroColumnsProps &) = default;
};

// The two columns of a hero, aligned to the top: 3 : 2 with a 32 px gap, and from 2000 px wide
// 2 : 2 with an empty share of 1 between them. Adopts both views.
class SurfaceHeroColumns : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit SurfaceHeroColumns(const SurfaceHeroColumnsProps &props = {}, QWidget *parent = nullptr);
    void setProps(const SurfaceHeroColumnsProps &props);
    const SurfaceHeroColumnsProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    SurfaceHeroColumnsProps _props;
    QPointer<QWidget> _left;
    QPointer<QWidget> _right;
};

// Places `left` and `right` (either may be null) in the hero columns of `width` when `apply` is set and
// returns the taller one's height.
int arrangeHeroColumns(QWidget *left, QWidget *right, int width, bool apply);

} // namespace lagwarden
