#include "ui/design_system/text/tool_status_line.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QPainter>

#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int itemGap = 16;
constexpr int lineGap = 12;
constexpr int textMaxWidth = 640;
constexpr int pillHeight = 44;
constexpr int pillPadding = 18;
} // namespace

ToolStatusLine::ToolStatusLine(const ToolStatusLineProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _text(new TextView(LagwardenType::verdict(), this))
    , _button(new ActionButton(this))
    , _busy(new TextView(LagwardenType::buttonLabel().withColor(LagwardenColors::accent), this))
{
    _text->setObjectName(QStringLiteral("text"));
    _button->setObjectName(QStringLiteral("action"));
    ActionButtonLook look = filledButtonLook();
    look.minimumSize = QSize(0, 44);
    _button->setLook(look);
    _busy->setObjectName(QStringLiteral("busy"));
    _busy->setWraps(false);
    _busy->setAlignment(Qt::AlignHCenter);
    _busy->hide();
    setPaintsOnlyItsGeometry();
    setProps(props);
}

void ToolStatusLine::setProps(const ToolStatusLineProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    _text->setText(props.text);
    _button->setContent(props.actionLabel, std::nullopt);
    _button->setOnPressed(props.onAction);
    const bool busy = props.busyLabel.has_value();
    if (busy && _busy->text() != *props.busyLabel) {
        _busy->setText(*props.busyLabel);
        // A live region: each new busy text is read out.
        QAccessibleEvent event(_busy, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    _button->setVisible(!busy);
    _busy->setVisible(busy);
    if (_trailing != props.trailing) {
        if (_trailing)
            _trailing->hide();
        _trailing = props.trailing;
        adopt(this, props.trailing);
    }
    relayout();
}

int ToolStatusLine::preferredWidth() const
{
    int width = std::min(textMaxWidth, int(std::ceil(_text->naturalWidth())));
    width += itemGap
        + (_busy->isHidden() ? _button->sizeHint().width() : int(std::ceil(_busy->naturalWidth())) + 2 * pillPadding);
    if (_trailing)
        width += itemGap + preferredWidthOf(_trailing);
    return width;
}

int ToolStatusLine::arrange(int width, bool apply) const
{
    struct Item {
        QWidget *view;
        int width;
        int height;
    };
    QList<Item> items;
    const int textWidth = std::max(0, std::min({ width, textMaxWidth, int(std::ceil(_text->naturalWidth())) }));
    items.append({ _text, textWidth, heightOf(_text, textWidth) });
    if (_busy->isHidden()) {
        const int buttonWidth = std::min(width, _button->sizeHint().width());
        items.append({ _button, buttonWidth, 44 });
    } else {
        const int pillWidth = std::min(width, int(std::ceil(_busy->naturalWidth())) + 2 * pillPadding);
        items.append({ _busy, pillWidth, pillHeight });
    }
    if (_trailing && !_trailing->isHidden()) {
        const int trailingWidth = std::min(width, preferredWidthOf(_trailing));
        items.append({ _trailing, trailingWidth, heightOf(_trailing, trailingWidth) });
    }
    // Wrap into lines; items are centred vertically within their line.
    int y = 0;
    int start = 0;
    while (start < items.size()) {
        int end = start;
        int lineWidth = 0;
        while (end < items.size()) {
            const int next = lineWidth + (end > start ? itemGap : 0) + items[end].width;
            if (end > start && next > width)
                break;
            lineWidth = next;
            ++end;
        }
        int lineHeight = 0;
        for (int i = start; i < end; ++i)
            lineHeight = std::max(lineHeight, items[i].height);
        if (apply) {
            int x = 0;
            for (int i = start; i < end; ++i) {
                const Item &item = items[i];
                if (item.view == _busy) {
                    // The pill is painted by the line; its text sits centred inside it.
                    const int textHeight = heightOf(_busy, item.width - 2 * pillPadding);
                    _busy->setGeometry(
                        x + pillPadding, y + (lineHeight - textHeight) / 2, item.width - 2 * pillPadding, textHeight);
                } else {
                    item.view->setGeometry(x, y + (lineHeight - item.height) / 2, item.width, item.height);
                }
                x += item.width + itemGap;
            }
        }
        y += lineHeight;
        start = end;
        if (start < items.size())
            y += lineGap;
    }
    if (apply) {
        const QRectF pill = _busy->isHidden() ? QRectF() : _pillAround(_busy->geometry());
        if (pill != _pill) {
            // Placing belongs to arrange(), which is const only because measuring shares it.
            auto *self = const_cast<ToolStatusLine *>(this);
            self->update(_pill.toAlignedRect().adjusted(-1, -1, 1, 1));
            self->update(pill.toAlignedRect().adjusted(-1, -1, 1, 1));
            _pill = pill;
        }
    }
    return y;
}

QRectF ToolStatusLine::_pillAround(const QRect &text)
{
    return QRectF(text.left() - pillPadding, text.center().y() - pillHeight / 2.0 + 0.5, text.width() + 2 * pillPadding,
        pillHeight);
}

void ToolStatusLine::paintEvent(QPaintEvent *)
{
    if (_busy->isHidden())
        return;
    const QRectF pill = _pillAround(_busy->geometry());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(LagwardenColors::accent, 0.35), 1));
    painter.setBrush(withOpacity(LagwardenColors::accent, 0.10));
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace lagwarden
