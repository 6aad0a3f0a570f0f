#include "ui/design_system/controls/expandable_header.h"

#include <algorithm>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

ExpandableHeader::ExpandableHeader(const QString &key, QWidget *parent)
    : QAbstractButton(parent)
    , _title(new TextView(LagwardenType::bodyPanel(), this))
    , _subtitle(new TextView(LagwardenType::interpretation(), this))
    , _chevron(new IconView(AppIcon::outlined(QStringLiteral("expand_more")), 20, LagwardenColors::inkMuted, this))
{
    setObjectName(key + QStringLiteral("-header"));
    _title->setObjectName(key + QStringLiteral("-title"));
    _subtitle->setObjectName(key + QStringLiteral("-subtitle"));
    setCursor(Qt::PointingHandCursor);
}

void ExpandableHeader::setContent(const QString &title, const QString &subtitle, bool expanded)
{
    _title->setText(title);
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
    _chevron->setIcon(AppIcon::outlined(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more")), 20,
        LagwardenColors::inkMuted);
    setAccessibleName(subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle);
    updateGeometry();
    _arrange(width(), true);
}

int ExpandableHeader::_arrange(int width, bool apply) const
{
    const int textWidth = std::max(0, width - 28);
    const int titleHeight = heightOf(_title, textWidth);
    const int subtitleHeight = _subtitle->isHidden() ? 0 : heightOf(_subtitle, textWidth);
    const int height = 8 + titleHeight + (subtitleHeight ? 2 + subtitleHeight : 0) + 8;
    if (apply) {
        _title->setGeometry(0, 8, textWidth, titleHeight);
        if (subtitleHeight)
            _subtitle->setGeometry(0, 8 + titleHeight + 2, textWidth, subtitleHeight);
        _chevron->setGeometry(width - 20, (height - 20) / 2, 20, 20);
    }
    return height;
}

} // namespace lagwarden
