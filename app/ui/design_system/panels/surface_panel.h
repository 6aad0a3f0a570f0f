#pragma once

#include <optional>

#include <QMargins>
#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

class QPainter;

namespace lagwarden {

class SurfaceRule;
class TextView;

struct SurfacePanelProps {
    QString key;
    QWidget *child = nullptr;
    std::optional<QString> title;
    std::optional<QString> meta;
    QWidget *footer = nullptr;
    std::optional<QMargins> padding; // screens pass 16 on all sides, 12 for a table panel
    friend bool operator==(const SurfacePanelProps &, const SurfacePanelProps &) = default;
};

// A bordered panel: an optional header line (title at the left, meta text at the right), the child,
// and an optional footer under a rule. As tall as its content. Adopts the child and footer views.
class SurfacePanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit SurfacePanel(QWidget *parent = nullptr);
    explicit SurfacePanel(const SurfacePanelProps &props, QWidget *parent = nullptr);

    void setProps(const SurfacePanelProps &props);
    const SurfacePanelProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    SurfacePanelProps _props;
    TextView *_title;
    TextView *_meta;
    SurfaceRule *_footerRule;
    QPointer<QWidget> _child;
    QPointer<QWidget> _footer;
};

// The panel's fill and 1 px border with rounded corners, over `rect`.
void paintSurfacePanel(QPainter &painter, const QRect &rect);

} // namespace lagwarden
