#pragma once

#include <vector>

#include <QList>
#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class SurfaceDivider;
class SurfaceRule;

struct DetailRowProps {
    QString key;
    QList<QWidget *> children; // usually DetailBlocks
    std::vector<double> flexes; // an item without an entry has flex 1
    bool compact = false;
    friend bool operator==(const DetailRowProps &, const DetailRowProps &) = default;
};

// A responsive row of detail blocks: all of them per line from 1100 px, two from 760 px, stacked
// below, with dividers between items and rules between lines. Adopts the child views.
class DetailRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit DetailRow(const DetailRowProps &props = {}, QWidget *parent = nullptr);
    void setProps(const DetailRowProps &props);
    const DetailRowProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;

private:
    DetailRowProps _props;
    QList<QPointer<QWidget>> _children;
    mutable QList<SurfaceRule *> _rules;
    mutable QList<SurfaceDivider *> _dividers;
};

} // namespace lagwarden
