#include "ui/desktop/shell/changes_chip.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int chipHeight = 30;
constexpr int sidePadding = 11;
} // namespace

ChangesChipText changesChipText(const AppLocalizations &strings, ChangesChipState state, int activeCount, bool compact)
{
    switch (state) {
    case ChangesChipState::hidden:
        return {};
    case ChangesChipState::active: {
        const QString full = strings.changesChipActive(activeCount);
        return { full, compact ? QString::number(activeCount) : full, LagwardenColors::accent };
    }
    case ChangesChipState::attention: {
        const QString full = strings.changesChipAttention(activeCount);
        const QString shown
            = compact ? QString::number(activeCount) + QStringLiteral(" · !") : full + QStringLiteral("  !");
        return { full, shown, LagwardenColors::attention };
    }
    }
    return {};
}

ChangesChip::ChangesChip(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("changes-chip"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(chipHeight);
    hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_props.open)
            _props.open();
    });
}

void ChangesChip::setProps(ChangesChipProps props)
{
    _props = std::move(props);
    const ChangesChipText text = changesChipText(appStrings(this), _props.state, _props.activeCount, _props.compact);
    if (text != _text) {
        _text = text;
        _style = LagwardenType::listRow().withColor(_text.color).withWeight(600);
        setToolTip(_text.full);
        // Read as one button with the full sentence, not its shortened text.
        setAccessibleName(_text.full);
        updateGeometry();
        update();
    }
    setVisible(_props.state != ChangesChipState::hidden);
}

QSize ChangesChip::sizeHint() const
{
    const QFontMetricsF metrics(_style.font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(_text.shown))) + 2 * sidePadding, chipHeight);
}

void ChangesChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pill.height() / 2;
    painter.setPen(QPen(withOpacity(_text.color, 0.45), 1));
    painter.setBrush(withOpacity(_text.color, 0.12));
    painter.drawRoundedRect(pill, radius, radius);
    painter.setPen(_text.color);
    painter.setFont(_style.font());
    painter.drawText(rect().adjusted(sidePadding, 0, -sidePadding, 0), Qt::AlignCenter, _text.shown);
}

} // namespace lagwarden
