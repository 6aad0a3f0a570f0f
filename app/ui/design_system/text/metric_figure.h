#pragma once

#include <optional>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

class TextView;

// A figure and its unit on one baseline, as wide as its content: the value on one line, cut with an
// ellipsis when it has to shrink, then a gap and the unit. Part of MetricColumn and CompactMetric.
class MetricFigure : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit MetricFigure(QWidget *parent = nullptr);
    void setFigure(const QString &value, const TextStyle &valueStyle, const std::optional<QString> &unit,
        const TextStyle &unitStyle, int gap);

    TextView *valueView() const { return _value; }
    TextView *unitView() const { return _unit; }

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    TextView *_value;
    TextView *_unit;
    int _gap = 4;
};

} // namespace lagwarden
