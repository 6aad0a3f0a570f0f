#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class SurfaceRule;

// One row of a body: the view and an optional minimum height (0 or less: none).
struct SurfaceRow {
    QWidget *child = nullptr;
    std::optional<double> minHeight {};
    friend bool operator==(const SurfaceRow &, const SurfaceRow &) = default;
};

struct SurfaceBodyProps {
    QString key;
    QList<SurfaceRow> rows;
    bool compact = false;
    friend bool operator==(const SurfaceBodyProps &, const SurfaceBodyProps &) = default;
};

// The scrolling body of a section screen: rows top to bottom at the full width, separated by a rule with
// the row gap on both sides. The body adopts the row views it is given; a view left out of a later props
// is hidden and stays its child, so the screen may show it again.
class SurfaceBody : public QScrollArea {
    Q_OBJECT
public:
    explicit SurfaceBody(QWidget *parent = nullptr);
    explicit SurfaceBody(const SurfaceBodyProps &props, QWidget *parent = nullptr);

    void setProps(const SurfaceBodyProps &props);
    const SurfaceBodyProps &props() const { return _props; }

    static int padding(bool compact) { return compact ? 16 : 22; }
    static int rowGap(bool compact) { return compact ? 14 : 18; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    class Content;
    Content *_content;
    SurfaceBodyProps _props;
};

} // namespace lagwarden
