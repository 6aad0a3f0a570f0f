#pragma once

#include <utility>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace lagwarden {

// Base of the design system's containers: a widget that places its children itself, from the width
// its parent gives it (never from the window's), and tells its parent the height it needs for a width.
// A child's size change (its updateGeometry) reaches it as a layout request and places everything anew;
// so does its own showing, after changes made while it was hidden.
class ResponsiveWidget : public QWidget {
    Q_OBJECT
public:
    explicit ResponsiveWidget(QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Places the children for `width` when `apply` is set; returns the height the content needs.
    virtual int arrange(int width, bool apply) const = 0;
    // The width the content would like; the default is the widest visible child's.
    virtual int preferredWidth() const;
    // The content changed: measure again, tell the parent and place the children.
    void relayout();
    // For a widget that paints nothing itself, or only what its size decides: a relayout then leaves the
    // painting to Qt, which repaints what a child uncovers or enters and a widget whose size changes,
    // instead of repainting the whole widget with everything inside it at every refresh.
    void setPaintsOnlyItsGeometry() { _paintsOnlyItsGeometry = true; }

    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    mutable QHash<int, int> _heights;
    bool _paintsOnlyItsGeometry = false;
};

// The height `child` needs at `width`: its height for width when it has one, else its size hint's,
// kept within its minimum and maximum height.
int heightOf(const QWidget *child, int width);
// The width `child` would like: its size hint's, within its minimum and maximum width.
int preferredWidthOf(const QWidget *child);
// Stacks the visible views top to bottom at the full width, each after its gap (the first one's gap is
// not used); places them when `apply` is set and returns the height.
int stackViews(const QList<std::pair<QWidget *, int>> &views, int width, bool apply);
// Places the visible views in lines, left to right at their preferred widths (at most `width`), `spacing`
// apart, starting a new line when the next one does not fit; lines are `runSpacing` apart and their views
// centred vertically, from `origin`. Places them when `apply` is set and returns the height.
int flowViews(
    const QList<QWidget *> &views, int width, int spacing, int runSpacing, bool apply, QPoint origin = QPoint());
// Replaces the views `held` by `next` (nulls dropped): every view of `next` becomes a visible child of
// `parent`; a view held before and not in `next` is hidden, unless another container has adopted it since
// (a row that moves into a column of its own stays shown there, whichever of the two refreshes first).
void adoptChildren(QWidget *parent, QList<QPointer<QWidget>> &held, const QList<QWidget *> &next);
// The direct child widgets of `parent`, windows aside.
QList<QWidget *> childViews(const QWidget *parent);
// Hides the direct children `parent` has gained since `before` was taken. A screen makes its views under
// a parent before the containers that place them adopt them (which shows them); a view no container has
// taken yet would otherwise stand at the parent's top left corner, over the page.
void hideViewsMadeSince(QWidget *parent, const QList<QWidget *> &before);
// Makes `child` a visible child of `parent` (a child left out of a later props is hidden, not deleted).
void adopt(QWidget *parent, QWidget *child);
// Puts `view` (or nothing) in the one-view `slot` of `parent`: the view held before is hidden (unless
// another container has adopted it since), the new one adopted. Nothing happens when the slot holds `view`
// already.
void replaceView(QWidget *parent, QPointer<QWidget> &slot, QWidget *view);

} // namespace lagwarden
