#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/investigate/target_substitution.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/theme/lagwarden_type.h"

class QUrl;

namespace lagwarden {

class AppLocalizations;
class StatusDot;
class TextView;

// The texts of the investigate section's path tools: body text, the dim secondary lines and the
// emphasised headlines.
struct PathToolType {
    static TextStyle body();
    static TextStyle dim();
    static TextStyle head();
    static TextStyle cell(const QColor &color, bool mono = false);
};

// The page `path` on the site at `siteUrl`; empty unless the site is an http or https address with a
// host (a bare path would name a file on this machine).
QUrl sitePageUrl(const QString &siteUrl, const QString &path);

// Whole number, halves away from zero, as the tools show counts and hop numbers.
QString wholeText(double value);

// Which address a tool probed in place of the typed target (`probed`), and why; empty when it probed
// what was typed.
QString probedTargetNote(
    const AppLocalizations &strings, const std::optional<TargetSubstitution> &substitution, const QString &probed);

// A stack of the tool's views, top to bottom, each after its own gap; hidden views take no room.
class PathToolColumn : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit PathToolColumn(QWidget *parent = nullptr);
    // Adopts `view` as the next row, `gap` below the row before it.
    template <typename T> T *add(T *view, int gap)
    {
        view->setParent(this);
        _rows.append({ QPointer<QWidget>(view), gap });
        return view;
    }

protected:
    int arrange(int width, bool apply) const override;

private:
    QList<std::pair<QPointer<QWidget>, int>> _rows;
};

// An 8 px status dot beside a line of text, with an optional body below the text.
class PathToolDotLine : public ResponsiveWidget {
    Q_OBJECT
public:
    PathToolDotLine(const QString &key, const TextStyle &style, QWidget *parent = nullptr);
    // No body: the line alone.
    void set(const QColor &dot, const QString &text, const std::optional<QString> &body = std::nullopt);

    StatusDot *dot() const { return _dot; }
    TextView *text() const { return _text; }
    TextView *body() const { return _body; }

protected:
    int arrange(int width, bool apply) const override;

private:
    StatusDot *_dot;
    TextView *_text;
    TextView *_body;
};

struct PathToolCell {
    QString text;
    QColor color;
    bool mono = false;
    bool strong = false; // weight 600, as headers are
    friend bool operator==(const PathToolCell &, const PathToolCell &) = default;
};

// A column of a table: a fixed width in px, else a share of what is left.
struct PathToolTableColumn {
    int fixed = 0;
    double flex = 1;
    friend bool operator==(const PathToolTableColumn &, const PathToolTableColumn &) = default;
};

// A table of one-line cells cut with an ellipsis: a header row, then the rows, with a rule under each
// row. A cell's view is keyed "<key>-<row>-<column>", the header's row being 0.
class PathToolTable : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit PathToolTable(const QString &key, QWidget *parent = nullptr);
    void setTable(const QList<PathToolTableColumn> &columns, const QList<QList<PathToolCell>> &rows);

    int rowCount() const { return int(_rows.size()); }
    TextView *cell(int row, int column) const;

protected:
    int arrange(int width, bool apply) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString _key;
    QList<PathToolTableColumn> _columns;
    QList<QList<TextView *>> _rows;
    QList<QList<PathToolCell>> _shown;
    QList<TextView *> _spare;
    mutable QList<int> _ruleAt;
};

// A row of a label column of `labelWidth` and its value, for facts about a thing.
class PathToolFact : public ResponsiveWidget {
    Q_OBJECT
public:
    PathToolFact(const QString &key, int labelWidth, QWidget *parent = nullptr);
    void set(const QString &label, const QString &value);
    TextView *label() const { return _label; }
    TextView *value() const { return _value; }

protected:
    int arrange(int width, bool apply) const override;

private:
    int _labelWidth;
    TextView *_label;
    TextView *_value;
};

// A text link: cyan and underlined, at its text's width.
class PathToolLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit PathToolLink(const QString &key, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Only the text answers a click, not the rest of the line a column gives it.
    bool hitButton(const QPoint &position) const override;
};

} // namespace lagwarden
