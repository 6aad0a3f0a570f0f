#pragma once

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class TextView;

struct WhatToDoCalloutProps {
    QString key;
    bool muted = false;
    QString label;
    QString message;
    friend bool operator==(const WhatToDoCalloutProps &, const WhatToDoCalloutProps &) = default;
};

// Tells the user what to do about a verdict: a label and a message behind a 2 px left border, in the
// accent, or quieter when muted.
class WhatToDoCallout : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit WhatToDoCallout(const WhatToDoCalloutProps &props = {}, QWidget *parent = nullptr);
    void setProps(const WhatToDoCalloutProps &props);
    QColor calloutColor() const;

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    WhatToDoCalloutProps _props;
    TextView *_label;
    TextView *_message;
};

} // namespace lagwarden
