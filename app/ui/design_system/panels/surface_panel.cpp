#include "ui/design_system/panels/surface_panel.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "ui/design_system/layout/surface_rule.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

SurfacePanel::SurfacePanel(QWidget *parent)
    : SurfacePanel(SurfacePanelProps {}, parent)
{
}

SurfacePanel::SurfacePanel(const SurfacePanelProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _title(new TextView(LagwardenType::panelTitle(), this))
    , _meta(new TextView(LagwardenType::monoLabelWide(), this))
    , _footerRule(new SurfaceRule(this))
{
    _title->setObjectName(QStringLiteral("title"));
    // A title is read whole: on as many lines as the panel's width needs.
    _meta->setObjectName(QStringLiteral("meta"));
    _title->hide();
    _meta->hide();
    _footerRule->hide();
    setPaintsOnlyItsGeometry();
    setProps(props);
}

void SurfacePanel::setProps(const SurfacePanelProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _title->setText(props.title.value_or(QString()));
    _title->setVisible(props.title.has_value());
    _meta->setText(props.meta.value_or(QString()));
    _meta->setVisible(props.meta.has_value());
    replaceView(this, _child, props.child);
    replaceView(this, _footer, props.footer);
    _footerRule->setVisible(_footer != nullptr);
    _props = props;
    relayout();
}

int SurfacePanel::arrange(int width, bool apply) const
{
    const QMargins padding = _props.padding.value_or(QMargins());
    const int left = padding.left();
    const int inner = std::max(0, width - padding.left() - padding.right());
    int y = padding.top();
    if (_props.title || _props.meta) {
        // The meta takes what it needs, at most half the header beside a title; a longer one wraps there.
        const int metaRoom = _props.title ? std::max(0, (inner - 12) / 2) : inner;
        const int metaWidth = _props.meta ? std::min(metaRoom, int(std::ceil(_meta->naturalWidth()))) : 0;
        const int titleWidth = std::max(0, inner - (_props.meta ? metaWidth + 12 : 0));
        const int titleHeight = _props.title ? heightOf(_title, titleWidth) : 0;
        const int metaHeight = _props.meta ? heightOf(_meta, metaWidth) : 0;
        const int header = std::max(titleHeight, metaHeight);
        if (apply) {
            // Both sit centred on the header line.
            if (_props.title)
                _title->setGeometry(left, y + (header - titleHeight) / 2, titleWidth, titleHeight);
            if (_props.meta)
                _meta->setGeometry(left + inner - metaWidth, y + (header - metaHeight) / 2, metaWidth, metaHeight);
        }
        y += header + 14;
    }
    if (_child) {
        const int height = heightOf(_child, inner);
        if (apply)
            _child->setGeometry(left, y, inner, height);
        y += height;
    }
    if (_footer) {
        y += 14;
        if (apply)
            _footerRule->setGeometry(left, y, inner, 1);
        y += 1 + 12;
        const int height = heightOf(_footer, inner);
        if (apply)
            _footer->setGeometry(left, y, inner, height);
        y += height;
    }
    return y + padding.bottom();
}

void SurfacePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurfacePanel(painter, rect());
}

void paintSurfacePanel(QPainter &painter, const QRect &rect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(LagwardenColors::surface);
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace lagwarden
