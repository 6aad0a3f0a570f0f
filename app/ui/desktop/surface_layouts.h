#pragma once

#include <utility>

#include <QList>
#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class ActionButton;
class TextView;
struct TextStyle;

// A text view in `style` carrying the element key `key`.
TextView *textView(const QString &key, const TextStyle &style, QWidget *parent);
// A button in the theme's text-button look carrying the element key `key`; its label and action come later.
ActionButton *textButton(const QString &key, QWidget *parent);

// Views top to bottom at the full width, each after its gap (the first one's gap is not used); hidden
// views take no room. The section screens build their heroes and blocks from it. Adopts the views.
class ViewStack : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ViewStack(QWidget *parent = nullptr);
    void setViews(const QList<std::pair<QWidget *, int>> &views);

protected:
    int arrange(int width, bool apply) const override;

private:
    QList<std::pair<QPointer<QWidget>, int>> _views;
};

// Views left to right at their preferred widths, `spacing` apart, wrapping onto a new line (`spacing`
// below) when the next one does not fit. Adopts the views.
class ViewLine : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit ViewLine(int spacing, QWidget *parent = nullptr);
    void setViews(const QList<QWidget *> &views);

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    int _spacing;
    QList<QPointer<QWidget>> _views;
};

// The hero of a section screen: its text and its figures side by side in hero columns from an available
// width of 1240 px, stacked below it, 14 px apart in the compact layout and 18 px otherwise.
class HeroLayout : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 1240;
    static int stackGap(bool compact) { return compact ? 14 : 18; }

    explicit HeroLayout(QWidget *parent = nullptr);
    void setViews(QWidget *text, QWidget *figures, bool compact);

protected:
    int arrange(int width, bool apply) const override;

private:
    QPointer<QWidget> _text;
    QPointer<QWidget> _figures;
    bool _compact = false;
};

} // namespace lagwarden
