#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QRectF>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class TextView;

struct ToolStatusLineProps {
    QString key;
    QString text;
    QString actionLabel;
    std::function<void()> onAction; // absent: the button is disabled
    std::optional<QString> busyLabel; // set: a busy pill stands in place of the button
    QWidget *trailing = nullptr;
};

// The verdict line of a diagnostic tool: the verdict text, its action button (or the busy pill while
// the tool runs) and an optional trailing view, wrapping onto more lines when narrow.
class ToolStatusLine : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ToolStatusLine(const ToolStatusLineProps &props = {}, QWidget *parent = nullptr);
    void setProps(const ToolStatusLineProps &props);

    ActionButton *button() const { return _button; }
    TextView *busyPill() const { return _busy; }

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The pill around the busy text as it stands at `text`, the busy text's geometry.
    static QRectF _pillAround(const QRect &text);

    QString _key;
    TextView *_text;
    ActionButton *_button;
    TextView *_busy;
    QPointer<QWidget> _trailing;
    // Where the pill was last placed (empty: none). The line paints nothing but the pill: a refresh repaints
    // the pill where it moves, and leaves the rest to the views that changed.
    mutable QRectF _pill;
};

} // namespace lagwarden
