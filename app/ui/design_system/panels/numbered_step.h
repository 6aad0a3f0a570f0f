#pragma once

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class TextView;

struct NumberedStepProps {
    QString key;
    int number = 1;
    QString text;
    friend bool operator==(const NumberedStepProps &, const NumberedStepProps &) = default;
};

// One step of a list: the number, zero-padded to two digits, in a 22 px column, then the text.
class NumberedStep : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit NumberedStep(const NumberedStepProps &props = {}, QWidget *parent = nullptr);
    void setProps(const NumberedStepProps &props);
    static QString numberText(int number);

protected:
    int arrange(int width, bool apply) const override;

private:
    NumberedStepProps _props;
    TextView *_number;
    TextView *_text;
};

} // namespace lagwarden
