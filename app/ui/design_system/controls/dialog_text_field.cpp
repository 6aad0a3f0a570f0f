#include "ui/design_system/controls/dialog_text_field.h"

#include <QLineEdit>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

constexpr int labelGap = 6;

// The panels' surface, their outline and the body's ink; the accent outline while it has focus.
const QString fieldStyle
    = QStringLiteral("QLineEdit { background: #101015; color: #F4F2ED; border: 1px solid #2A2A32; border-radius: 8px;"
                     " padding: 0 12px; min-height: 40px; font-size: 13px; }"
                     "QLineEdit:focus { border-color: #22D3EE; }");

} // namespace

DialogTextField::DialogTextField(const QString &key, const QString &label, const QString &hint, QWidget *parent)
    : ResponsiveWidget(parent)
    , _edit(new QLineEdit(this))
{
    setObjectName(key + QStringLiteral("-field"));
    if (!label.isEmpty()) {
        _label = new TextView(LagwardenType::interpretation(), this);
        _label->setObjectName(key + QStringLiteral("-label"));
        _label->setText(label);
    }
    _edit->setObjectName(key);
    _edit->setStyleSheet(fieldStyle);
    _edit->setPlaceholderText(hint);
    setFocusProxy(_edit);
}

QString DialogTextField::text() const
{
    return _edit->text();
}

int DialogTextField::arrange(int width, bool apply) const
{
    int y = 0;
    if (_label) {
        const int height = heightOf(_label, width);
        if (apply)
            _label->setGeometry(0, 0, width, height);
        y += height + labelGap;
    }
    const int height = std::max(_edit->sizeHint().height(), 40);
    if (apply)
        _edit->setGeometry(0, y, width, height);
    return y + height;
}

} // namespace lagwarden
