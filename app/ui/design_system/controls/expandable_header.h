#pragma once

#include <QAbstractButton>

namespace lagwarden {

class IconView;
class TextView;

// The header of an expandable row: the title above the subtitle (left out while empty), and the chevron at
// the right, which points down while closed. A click is only announced (clicked): the row owns whether
// it is open. Its keys are "<key>-header", "<key>-title" and "<key>-subtitle".
class ExpandableHeader : public QAbstractButton {
    Q_OBJECT
public:
    ExpandableHeader(const QString &key, QWidget *parent);

    void setContent(const QString &title, const QString &subtitle, bool expanded);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(width, false); }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *) override { }
    void resizeEvent(QResizeEvent *) override { _arrange(width(), true); }

private:
    int _arrange(int width, bool apply) const;

    TextView *_title;
    TextView *_subtitle;
    IconView *_chevron;
};

} // namespace lagwarden
