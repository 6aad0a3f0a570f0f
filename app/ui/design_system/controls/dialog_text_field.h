#pragma once

#include <QString>

#include "ui/design_system/layout/responsive_widget.h"

class QLineEdit;

namespace lagwarden {

class TextView;

// A single-line field of a dialog with an outlined border: an optional label above it and the hint
// inside it while it is empty. The field itself carries the element key, so a flow and its tests reach
// the typed text through edit().
class DialogTextField : public ResponsiveWidget {
    Q_OBJECT
public:
    DialogTextField(const QString &key, const QString &label, const QString &hint, QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    QString text() const;

protected:
    int arrange(int width, bool apply) const override;

private:
    TextView *_label = nullptr;
    QLineEdit *_edit;
};

} // namespace lagwarden
