#pragma once

#include "ui/design_system/text/text_view.h"

namespace lagwarden {

// Stands where a figure has no value: "—" in the figure style, in the empty-figure colour.
class EmDashFigure : public TextView {
    Q_OBJECT
public:
    explicit EmDashFigure(QWidget *parent = nullptr);
    static inline const QString dash = QStringLiteral("—");
};

} // namespace lagwarden
