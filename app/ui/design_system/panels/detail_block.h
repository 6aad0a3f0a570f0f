#pragma once

#include <optional>

#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class TextView;

struct DetailBlockProps {
    QString key;
    QString title;
    QWidget *child = nullptr;
    std::optional<QString> meta;
    std::optional<QString> interpretation;
    QWidget *footer = nullptr;
    friend bool operator==(const DetailBlockProps &, const DetailBlockProps &) = default;
};

// One block of a detail row: a title (with an optional meta text at the right), an optional
// interpretation, the child and an optional footer, left-aligned. Adopts the child and footer views.
class DetailBlock : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit DetailBlock(const DetailBlockProps &props = {}, QWidget *parent = nullptr);
    void setProps(const DetailBlockProps &props);
    const DetailBlockProps &props() const { return _props; }

protected:
    int arrange(int width, bool apply) const override;

private:
    DetailBlockProps _props;
    TextView *_title;
    TextView *_meta;
    TextView *_interpretation;
    QPointer<QWidget> _child;
    QPointer<QWidget> _footer;
};

} // namespace lagwarden
