#pragma once

#include <optional>

#include <QList>
#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

struct MetricRowProps {
    QString key;
    QList<QWidget *> children; // usually MetricColumns
    bool compact = false;
    std::optional<int> leadIndex; // the child to bring to the front when it would not be in the first line
    friend bool operator==(const MetricRowProps &, const MetricRowProps &) = default;
};

// A responsive row of metric columns: all in one line from 1180 px, three columns from 820 px, two
// below; lines keep their columns aligned (empty slots at the end of the last). Adopts the children.
class MetricRow : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit MetricRow(const MetricRowProps &props = {}, QWidget *parent = nullptr);
    void setProps(const MetricRowProps &props);
    const MetricRowProps &props() const { return _props; }

    static int lineGap(bool compact) { return compact ? 14 : 18; }

protected:
    int arrange(int width, bool apply) const override;

private:
    MetricRowProps _props;
    QList<QPointer<QWidget>> _children;
};

} // namespace lagwarden
