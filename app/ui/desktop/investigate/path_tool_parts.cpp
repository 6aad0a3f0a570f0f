#include "ui/desktop/investigate/path_tool_parts.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QUrl>

#include "core/build_settings.h"
#include "core/number_format.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

constexpr int dotSize = 8;
constexpr int dotGap = 10;
constexpr int cellGap = 10;
constexpr int cellPadding = 7; // above and below a cell's line

} // namespace

TextStyle PathToolType::body()
{
    return LagwardenType::bodyPanel().withColor(LagwardenColors::inkSoft);
}

TextStyle PathToolType::dim()
{
    return LagwardenType::interpretation();
}

TextStyle PathToolType::head()
{
    return LagwardenType::bodyPanel().withColor(LagwardenColors::ink).withWeight(600);
}

TextStyle PathToolType::cell(const QColor &color, bool mono)
{
    const TextStyle style = mono ? LagwardenType::monoValue().withSize(11.5) : LagwardenType::listRow();
    return style.withColor(color);
}

QUrl sitePageUrl(const QString &siteUrl, const QString &path)
{
    const QUrl site(stripOneTrailingSlash(siteUrl), QUrl::StrictMode);
    const bool web = site.scheme() == QLatin1String("https") || site.scheme() == QLatin1String("http");
    if (!site.isValid() || !web || site.host().isEmpty())
        return {};
    return QUrl(site.toString() + path);
}

QString wholeText(double value)
{
    return QString::number(roundHalfAwayFromZero(value));
}

QString probedTargetNote(
    const AppLocalizations &strings, const std::optional<TargetSubstitution> &substitution, const QString &probed)
{
    if (!substitution)
        return {};
    switch (substitution->reason) {
    case TargetSubstitutionReason::noTarget:
        return strings.deskPathProbedNoTarget(probed);
    case TargetSubstitutionReason::homeAddress:
        return strings.deskPathProbedHome(substitution->typed, probed);
    case TargetSubstitutionReason::thisMachine:
        return strings.deskPathProbedThisMachine(substitution->typed, probed);
    case TargetSubstitutionReason::name:
        return strings.deskPathProbedName(substitution->typed, probed);
    }
    return {};
}

PathToolColumn::PathToolColumn(QWidget *parent)
    : ResponsiveWidget(parent)
{
}

int PathToolColumn::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> views;
    for (const auto &[view, gap] : _rows) {
        if (view)
            views.append({ view.data(), gap });
    }
    return stackViews(views, width, apply);
}

PathToolDotLine::PathToolDotLine(const QString &key, const TextStyle &style, QWidget *parent)
    : ResponsiveWidget(parent)
    , _dot(new StatusDot({ key + QStringLiteral("-dot"), LagwardenColors::inkLabel, true, dotSize }, this))
    , _text(new TextView(style, this))
    , _body(new TextView(PathToolType::body(), this))
{
    setObjectName(key);
    _text->setObjectName(key + QStringLiteral("-text"));
    _body->setObjectName(key + QStringLiteral("-body"));
    _body->hide();
}

void PathToolDotLine::set(const QColor &dot, const QString &text, const std::optional<QString> &body)
{
    StatusDotProps props = _dot->props();
    props.color = dot;
    _dot->setProps(props);
    if (_text->text() != text)
        _text->setText(text);
    if (body && _body->text() != *body)
        _body->setText(*body);
    _body->setVisible(body.has_value());
    relayout();
}

int PathToolDotLine::arrange(int width, bool apply) const
{
    // The dot's halo needs its margin inside the line, or the left half of it is cut.
    const int indent = StatusDot::haloMargin + dotSize + dotGap;
    const int textWidth = std::max(0, width - indent);
    const int textHeight = heightOf(_text, textWidth);
    if (apply) {
        _text->setGeometry(indent, 0, textWidth, textHeight);
        // The dot sits on the middle of the first line.
        const double line = _text->textStyle().lineHeight();
        const int middle = int(std::round(std::min<double>(line, textHeight) / 2.0));
        _dot->move(0, middle - dotSize / 2 - StatusDot::haloMargin);
    }
    int height = textHeight;
    if (!_body->isHidden()) {
        const int bodyHeight = heightOf(_body, textWidth);
        if (apply)
            _body->setGeometry(indent, height + 2, textWidth, bodyHeight);
        height += 2 + bodyHeight;
    }
    return height;
}

PathToolTable::PathToolTable(const QString &key, QWidget *parent)
    : ResponsiveWidget(parent)
    , _key(key)
{
    setObjectName(key);
}

void PathToolTable::setTable(const QList<PathToolTableColumn> &columns, const QList<QList<PathToolCell>> &rows)
{
    if (_shown == rows && columns == _columns)
        return;
    _columns = columns;
    // Cells are reused by position; a row's or column's view left over waits for a later, longer table.
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r == _rows.size())
            _rows.append(QList<TextView *>());
        QList<TextView *> &views = _rows[r];
        const QList<PathToolCell> &cells = rows.at(r);
        while (views.size() < cells.size()) {
            TextView *view = _spare.isEmpty() ? new TextView(PathToolType::cell(LagwardenColors::inkSoft), this)
                                              : _spare.takeLast();
            view->setWraps(false);
            view->setElides(true);
            views.append(view);
        }
        while (views.size() > cells.size()) {
            TextView *view = views.takeLast();
            view->hide();
            _spare.append(view);
        }
        for (qsizetype c = 0; c < cells.size(); ++c) {
            TextView *view = views.at(c);
            const PathToolCell &cell = cells.at(c);
            view->setObjectName(_key + QLatin1Char('-') + QString::number(r) + QLatin1Char('-') + QString::number(c));
            TextStyle style = PathToolType::cell(cell.color, cell.mono);
            if (cell.strong)
                style = style.withWeight(600);
            if (!(view->textStyle() == style))
                view->setTextStyle(style);
            if (view->text() != cell.text)
                view->setText(cell.text);
            view->show();
        }
    }
    while (_rows.size() > rows.size()) {
        for (TextView *view : _rows.takeLast()) {
            view->hide();
            _spare.append(view);
        }
    }
    _shown = rows;
    relayout();
    update();
}

TextView *PathToolTable::cell(int row, int column) const
{
    if (row < 0 || row >= _rows.size() || column < 0 || column >= _rows.at(row).size())
        return nullptr;
    return _rows.at(row).at(column);
}

int PathToolTable::arrange(int width, bool apply) const
{
    const int columns = int(_columns.size());
    int fixed = 0;
    double flex = 0;
    for (const PathToolTableColumn &column : _columns) {
        fixed += column.fixed;
        flex += column.fixed > 0 ? 0 : column.flex;
    }
    const int gaps = std::max(0, columns - 1) * cellGap;
    const double share = flex > 0 ? std::max(0, width - fixed - gaps) / flex : 0;
    QList<int> lefts, widths;
    double x = 0;
    for (const PathToolTableColumn &column : _columns) {
        const double w = column.fixed > 0 ? column.fixed : column.flex * share;
        lefts.append(int(std::round(x)));
        widths.append(std::max(0, int(std::round(x + w)) - int(std::round(x))));
        x += w + cellGap;
    }
    if (apply)
        _ruleAt.clear();
    int y = 0;
    for (const QList<TextView *> &row : _rows) {
        int height = 0;
        for (int c = 0; c < row.size() && c < columns; ++c)
            height = std::max(height, heightOf(row.at(c), widths.at(c)));
        if (apply) {
            for (int c = 0; c < row.size() && c < columns; ++c)
                row.at(c)->setGeometry(lefts.at(c), y + cellPadding, widths.at(c), heightOf(row.at(c), widths.at(c)));
        }
        y += height + 2 * cellPadding;
        if (apply)
            _ruleAt.append(y);
        y += 1;
    }
    return std::max(0, y - 1);
}

void PathToolTable::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (qsizetype i = 0; i + 1 < _ruleAt.size(); ++i)
        painter.fillRect(QRect(0, _ruleAt.at(i), width(), 1), i == 0 ? LagwardenColors::border : LagwardenColors::rule);
}

PathToolFact::PathToolFact(const QString &key, int labelWidth, QWidget *parent)
    : ResponsiveWidget(parent)
    , _labelWidth(labelWidth)
    , _label(new TextView(PathToolType::dim(), this))
    , _value(new TextView(PathToolType::body(), this))
{
    setObjectName(key);
    _label->setObjectName(key + QStringLiteral("-label"));
    _value->setObjectName(key + QStringLiteral("-value"));
}

void PathToolFact::set(const QString &label, const QString &value)
{
    if (_label->text() != label)
        _label->setText(label);
    if (_value->text() != value)
        _value->setText(value);
    relayout();
}

int PathToolFact::arrange(int width, bool apply) const
{
    const int labelWidth = std::min(_labelWidth, width / 2);
    const int valueWidth = std::max(0, width - labelWidth);
    const int labelHeight = heightOf(_label, labelWidth - 8);
    const int valueHeight = heightOf(_value, valueWidth);
    if (apply) {
        // The label's smaller line sits on the value's first baseline.
        const int shift
            = std::max(0, int(std::round(_value->baselineAt(valueWidth) - _label->baselineAt(labelWidth - 8))));
        _label->setGeometry(0, shift, labelWidth - 8, labelHeight);
        _value->setGeometry(labelWidth, 0, valueWidth, valueHeight);
    }
    return std::max(labelHeight, valueHeight);
}

PathToolLink::PathToolLink(const QString &key, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QFont font = PathToolType::body().font();
    font.setUnderline(true);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PathToolLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height() + 4);
}

bool PathToolLink::hitButton(const QPoint &position) const
{
    return position.x() >= 0 && position.x() < sizeHint().width() && position.y() >= 0 && position.y() < height();
}

void PathToolLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(LagwardenColors::accent);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(LagwardenColors::accent, 0.5), 1));
        const QRectF text(0, 0, std::min(width(), sizeHint().width()), height());
        painter.drawRoundedRect(text.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

} // namespace lagwarden
