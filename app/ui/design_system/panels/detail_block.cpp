#include "ui/design_system/panels/detail_block.h"

#include <algorithm>
#include <cmath>

#include "ui/design_system/text/text_view.h"

namespace lagwarden {

DetailBlock::DetailBlock(const DetailBlockProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _title(new TextView(LagwardenType::panelTitleSmall(), this))
    , _meta(new TextView(LagwardenType::monoLabel(), this))
    , _interpretation(new TextView(LagwardenType::interpretation(), this))
{
    _title->setObjectName(QStringLiteral("title"));
    // A title is read whole: on as many lines as the block's width needs.
    _meta->setObjectName(QStringLiteral("meta"));
    _meta->setWraps(false);
    _meta->setElides(true);
    _meta->setAlignment(Qt::AlignRight);
    _meta->hide();
    _interpretation->setObjectName(QStringLiteral("interpretation"));
    _interpretation->hide();
    _props.title = QStringLiteral("\x01"); // forces the first setProps through
    setProps(props);
}

void DetailBlock::setProps(const DetailBlockProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    _title->setText(props.title);
    _meta->setText(props.meta.value_or(QString()));
    _meta->setVisible(props.meta.has_value());
    _interpretation->setText(props.interpretation.value_or(QString()));
    _interpretation->setVisible(props.interpretation.has_value());
    for (auto [slot, view] : { std::pair { &_child, props.child }, std::pair { &_footer, props.footer } }) {
        if (*slot == view)
            continue;
        if (*slot && *slot != props.child && *slot != props.footer)
            (*slot)->hide();
        *slot = view;
        adopt(this, view);
    }
    _props = props;
    relayout();
}

int DetailBlock::arrange(int width, bool apply) const
{
    int y = 0;
    // Title and meta share the header line; the title keeps whatever the meta does not need.
    const int metaWidth
        = _props.meta ? std::min(int(std::ceil(_meta->naturalWidth())), std::max(0, (width - 12) / 2)) : 0;
    const int titleWidth = std::max(0, width - (_props.meta ? metaWidth + 12 : 0));
    const int titleHeight = heightOf(_title, titleWidth);
    const int metaHeight = _props.meta ? heightOf(_meta, metaWidth) : 0;
    const int header = std::max(titleHeight, metaHeight);
    if (apply) {
        _title->setGeometry(0, (header - titleHeight) / 2, titleWidth, titleHeight);
        if (_props.meta)
            _meta->setGeometry(width - metaWidth, (header - metaHeight) / 2, metaWidth, metaHeight);
    }
    y += header;
    if (_props.interpretation) {
        y += 6;
        const int height = heightOf(_interpretation, width);
        if (apply)
            _interpretation->setGeometry(0, y, width, height);
        y += height;
    }
    if (_child) {
        y += 14;
        const int height = heightOf(_child, width);
        if (apply)
            _child->setGeometry(0, y, width, height);
        y += height;
    }
    if (_footer) {
        y += 12;
        const int height = heightOf(_footer, width);
        if (apply)
            _footer->setGeometry(0, y, width, height);
        y += height;
    }
    return y;
}

} // namespace lagwarden
