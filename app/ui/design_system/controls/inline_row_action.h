#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>

#include "ui/design_system/theme/app_icons.h"

namespace lagwarden {

class TextView;

struct InlineRowActionProps {
    QString key;
    QString label;
    std::optional<AppIcon> icon;
    std::optional<AppIcon> trailingIcon; // with onTap and none given: a chevron
    std::optional<QString> subtitle;
    std::function<void()> onTap; // absent: the row is inert
    // A read-only entry of a list, not an action: no box, no focus, a rule below it. Without onTap only.
    bool record = false;
};

// The full-width bordered row action of detail blocks: optional icon, the label with an optional
// subtitle below it, and a trailing icon.
class InlineRowAction : public QAbstractButton {
    Q_OBJECT
public:
    explicit InlineRowAction(const InlineRowActionProps &props = {}, QWidget *parent = nullptr);
    void setProps(const InlineRowActionProps &props);

    // The trailing icon shown: the given one, else a chevron when the row can be tapped, else none.
    std::optional<AppIcon> shownTrailingIcon() const;
    TextView *labelView() const { return _label; }
    TextView *subtitleView() const { return _subtitle; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int _arrange(int width, bool apply) const;

    QString _key;
    std::optional<AppIcon> _icon;
    std::optional<AppIcon> _trailingIcon;
    std::function<void()> _onTap;
    bool _record = false;
    TextView *_label;
    TextView *_subtitle;
};

} // namespace lagwarden
