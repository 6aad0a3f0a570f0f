#include "ui/design_system/text/text_view.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QAccessible>
#include <QPainter>
#include <QTextLayout>

namespace lagwarden {

namespace {

constexpr double unbounded = 1e6;
const QString ellipsis = QStringLiteral("…");

QTextCharFormat formatOf(const TextStyle &style)
{
    QTextCharFormat format;
    format.setFont(style.font(), QTextCharFormat::FontPropertiesAll);
    format.setForeground(style.color);
    return format;
}

} // namespace

struct TextView::Laid {
    double key = 0; // the width it was laid out for
    double width = 0; // scaled-down text: the natural width of its line
    // Shared by the layouts of a one-line text at widths that lay it out alike (see _sameAt).
    std::shared_ptr<QTextLayout> layout;
    QString text;
    double height = 0;
    double scale = 1.0;
    double firstBaseline = 0;
    int lines = 0;
    // Of a one-line text neither cut nor scaled: what decides whether another width would cut or scale it.
    bool whole = false;
    bool leftOver = false; // text past the line limit (a line separator)
    bool cuttable = false; // there is a line an ellipsis would end
    double natural = 0; // the natural width of the line an ellipsis would end, or of the widest line
};

TextView::TextView(const TextStyle &style, QWidget *parent)
    : QWidget(parent)
    , _style(style)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TextView::~TextView() = default;

void TextView::setText(const QString &text)
{
    const QList<TextRun> runs { TextRun { text, _style } };
    if (runs == _runs)
        return;
    const std::optional<Measures> before = _beforeChange();
    _runs = runs;
    _changed(before);
}

void TextView::setTextStyle(const TextStyle &style)
{
    if (style == _style)
        return;
    const std::optional<Measures> before = _beforeChange();
    // Runs set through setText follow the view's style.
    for (TextRun &run : _runs)
        if (run.style == _style)
            run.style = style;
    _style = style;
    _changed(before);
}

void TextView::setRuns(const QList<TextRun> &runs)
{
    if (runs == _runs)
        return;
    const std::optional<Measures> before = _beforeChange();
    _runs = runs;
    _changed(before);
}

void TextView::setMaxLines(int lines)
{
    if (lines == _maxLines)
        return;
    _maxLines = std::max(0, lines);
    _remembered = {};
    _changed();
}

void TextView::setWraps(bool wraps)
{
    if (wraps == _wraps)
        return;
    _wraps = wraps;
    _remembered = {};
    _changed();
}

void TextView::setElides(bool elides)
{
    if (elides == _elides)
        return;
    _elides = elides;
    _remembered = {};
    _changed();
}

void TextView::setScalesDown(bool scales)
{
    if (scales == _scalesDown)
        return;
    _scalesDown = scales;
    _remembered = {};
    _changed();
}

void TextView::setAlignment(Qt::Alignment alignment)
{
    if (alignment == _alignment)
        return;
    _alignment = alignment;
    _cache = {};
    _remembered = {};
    update();
}

QString TextView::text() const
{
    QString text;
    for (const TextRun &run : _runs)
        text += run.text;
    return text;
}

QString TextView::shownText() const
{
    return _laid(width()).text;
}

double TextView::shownScale() const
{
    return _laid(width()).scale;
}

int TextView::shownLineCount() const
{
    return _laid(width()).lines;
}

double TextView::firstBaseline() const
{
    return _laid(width()).firstBaseline;
}

double TextView::baselineAt(int width) const
{
    return _measured(width).firstBaseline;
}

double TextView::naturalWidth() const
{
    if (_naturalWidth < 0) {
        const Laid &laid = _laid(unbounded);
        double widest = 0;
        for (int i = 0; i < laid.layout->lineCount(); ++i)
            widest = std::max(widest, laid.layout->lineAt(i).naturalTextWidth());
        _naturalWidth = widest;
    }
    return _naturalWidth;
}

bool TextView::hasHeightForWidth() const
{
    return true;
}

int TextView::heightForWidth(int width) const
{
    return int(std::ceil(_measured(width).height));
}

QSize TextView::sizeHint() const
{
    const int width = int(std::ceil(naturalWidth()));
    return QSize(width, heightForWidth(width));
}

QSize TextView::minimumSizeHint() const
{
    // Wrapping, eliding and scaling text may be given less than its natural width; the height is that
    // of the text on its natural width (one line per paragraph), the height for a given width comes
    // from heightForWidth().
    const bool shrinks = _wraps || _elides || _scalesDown;
    const int natural = int(std::ceil(naturalWidth()));
    return QSize(shrinks ? 0 : natural, heightForWidth(std::max(natural, 1)));
}

void TextView::paintEvent(QPaintEvent *)
{
    const Laid &laid = _laid(width());
    QPainter painter(this);
    if (_background.alpha() == 255)
        painter.fillRect(rect(), _background);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (laid.scale != 1.0) {
        // Scaled down as a whole, centred vertically in the height of the unscaled line.
        const double x = _alignment & Qt::AlignHCenter ? (width() - laid.width * laid.scale) / 2.0
            : _alignment & Qt::AlignRight              ? width() - laid.width * laid.scale
                                                       : 0.0;
        painter.translate(x, laid.height * (1.0 - laid.scale) / 2.0);
        painter.scale(laid.scale, laid.scale);
    }
    laid.layout->draw(&painter, QPointF(0, 0));
}

void TextView::setBackground(const QColor &colour)
{
    if (colour == _background)
        return;
    _background = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, _background.alpha() == 255);
    update();
}

void TextView::resizeEvent(QResizeEvent *)
{
    update();
}

bool TextView::_measuresAlikeAtEveryWidth() const
{
    // One line that is never cut: the same glyphs at every width, so the same height and baseline. A line
    // scaled down keeps the height of the unscaled one.
    return _scalesDown || (!_wraps && !_elides);
}

bool TextView::_laidOutAlikeAtEveryWidth() const
{
    // Measured alike, not scaled to the width and placed at its left edge: the very same layout.
    return !_wraps && !_elides && !_scalesDown && !(_alignment & (Qt::AlignHCenter | Qt::AlignRight));
}

std::optional<TextView::Measures> TextView::_beforeChange()
{
    if (_rememberedCount > 0 && _laidOutAlikeAtEveryWidth() && !_runs.isEmpty()) {
        const auto laid = std::find_if(_cache.begin(), _cache.end(),
            [](const std::shared_ptr<Laid> &entry) { return entry && entry->key == unbounded; });
        if (laid != _cache.end()) {
            const auto last = _remembered.begin() + _rememberedCount;
            auto same = std::find_if(
                _remembered.begin(), last, [this](const Remembered &entry) { return entry.runs == _runs; });
            if (same == last)
                same = std::prev(last);
            *same = Remembered { _runs, *laid };
            std::rotate(_remembered.begin(), same, std::next(same));
        }
    }
    if (!_measuresAlikeAtEveryWidth() || _naturalWidth < 0)
        return std::nullopt;
    const auto laid = std::find_if(
        _cache.begin(), _cache.end(), [](const std::shared_ptr<Laid> &entry) { return entry != nullptr; });
    if (laid == _cache.end())
        return std::nullopt;
    return Measures { _naturalWidth, (*laid)->height, (*laid)->firstBaseline };
}

void TextView::setRememberedTexts(int count)
{
    _rememberedCount = std::clamp(count, 0, int(_remembered.size()));
    _remembered = {};
}

std::shared_ptr<TextView::Laid> TextView::_rememberedLayout() const
{
    if (_rememberedCount == 0 || !_laidOutAlikeAtEveryWidth())
        return nullptr;
    for (const Remembered &entry : _remembered)
        if (entry.laid && entry.runs == _runs)
            return entry.laid;
    return nullptr;
}

void TextView::_changed(const std::optional<Measures> &before)
{
    _cache = {};
    _measures = {};
    _naturalWidth = -1;
    setAccessibleName(text());
    // A shown view whose new text measures what the old one did (a live figure with digits of one width)
    // asks nothing new of the layout around it: no layout pass runs for it, and the text is shaped once,
    // here, for the paint that follows. Hidden, it waits for a layout that asks.
    bool keepsGeometry = false;
    if (before && isVisible()) {
        const double natural = naturalWidth();
        const Laid &laid = _laid(unbounded);
        keepsGeometry = natural == before->naturalWidth && laid.height == before->height
            && laid.firstBaseline == before->firstBaseline;
    }
    if (!keepsGeometry)
        updateGeometry();
    update();
}

const TextView::Laid &TextView::_laid(double width) const
{
    if (_laidOutAlikeAtEveryWidth())
        width = unbounded;
    auto entry = std::find_if(_cache.begin(), _cache.end(),
        [width](const std::shared_ptr<Laid> &laid) { return laid && laid->key == width; });
    if (entry == _cache.end()) {
        entry = std::prev(_cache.end());
        std::shared_ptr<Laid> kept = _rememberedLayout();
        if (!kept)
            kept = _sameAt(width);
        *entry = kept ? std::move(kept) : _build(width);
    }
    std::rotate(_cache.begin(), entry, std::next(entry)); // the most recent first, the oldest goes next
    return *_cache.front();
}

TextView::Measure TextView::_measured(double width) const
{
    auto entry = std::find_if(
        _measures.begin(), _measures.end(), [width](const std::optional<Measure> &m) { return m && m->key == width; });
    if (entry == _measures.end()) {
        entry = std::prev(_measures.end());
        const Laid &laid = _laid(width);
        *entry = Measure { width, laid.height, laid.firstBaseline };
    }
    std::rotate(_measures.begin(), entry, std::next(entry));
    return *_measures.front();
}

std::shared_ptr<TextView::Laid> TextView::_sameAt(double width) const
{
    // A line that never wraps is laid out on an unbounded line at any width; the width decides only whether
    // it is cut or scaled down, and where a centred or right-aligned line stands. When it decides neither,
    // a layout made for another width is the layout for this one (the table's figures are measured on one
    // line, then laid out at their column's width).
    const bool oneLine = !_wraps || _scalesDown;
    const bool placedAlike = _scalesDown || !(_alignment & (Qt::AlignHCenter | Qt::AlignRight));
    if (!oneLine || !placedAlike)
        return nullptr;
    const double available = std::max(1.0, width);
    for (const std::shared_ptr<Laid> &kept : _cache) {
        if (!kept || !kept->whole)
            continue;
        const bool alike = _scalesDown ? !(kept->natural > available)
            : _elides                  ? !kept->cuttable || (!kept->leftOver && !(kept->natural > available + 0.01))
                                       : true;
        if (!alike)
            continue;
        auto laid = std::make_shared<Laid>(*kept);
        laid->key = width;
        laid->width = _scalesDown ? kept->width : width;
        return laid;
    }
    return nullptr;
}

std::shared_ptr<TextView::Laid> TextView::_build(double width) const
{
    auto laid = std::make_shared<Laid>();
    laid->key = width;
    laid->width = width;

    QString text;
    QList<QTextLayout::FormatRange> formats;
    double fixedLine = 0;
    for (const TextRun &run : _runs) {
        if (run.text.isEmpty())
            continue;
        formats.append({ int(text.size()), int(run.text.size()), formatOf(run.style) });
        // QTextLayout breaks lines only at the Unicode line separator.
        QString piece = run.text;
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text += piece;
        if (run.style.height)
            fixedLine = std::max(fixedLine, run.style.size * *run.style.height);
    }
    const TextStyle &base = _runs.isEmpty() ? _style : _runs.constFirst().style;
    if (_runs.isEmpty() && _style.height)
        fixedLine = _style.size * *_style.height;

    const bool oneLine = !_wraps || _scalesDown;
    const int lineLimit = oneLine ? 1 : _maxLines;
    const double available = std::max(1.0, width);

    // Lays `shown` out for the width; returns whether text was left over past the line limit.
    const auto layOut = [&](const QString &shown, const QList<QTextLayout::FormatRange> &ranges) {
        laid->layout = std::make_shared<QTextLayout>(shown, base.font());
        // A layout drops its glyphs once laid out and shapes the text again at every paint; a view that
        // keeps its layouts for the texts that come back keeps their glyphs too.
        laid->layout->setCacheEnabled(_rememberedCount > 0);
        laid->layout->setFormats(ranges);
        QTextOption option;
        option.setWrapMode(oneLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        laid->layout->setTextOption(option);
        laid->layout->beginLayout();
        int lines = 0;
        bool leftOver = false;
        while (true) {
            QTextLine line = laid->layout->createLine();
            if (!line.isValid())
                break;
            if (lineLimit > 0 && lines == lineLimit) {
                leftOver = true;
                line.setNumColumns(0);
                break;
            }
            line.setLineWidth(oneLine ? unbounded : available);
            ++lines;
        }
        laid->layout->endLayout();
        return leftOver;
    };

    bool leftOver = layOut(text, formats);
    const auto lastLineWidth = [&] {
        const int count = laid->layout->lineCount();
        double widest = 0;
        for (int i = 0; i < count; ++i)
            if (laid->layout->lineAt(i).textLength() > 0 || i == 0)
                widest = std::max(widest, laid->layout->lineAt(i).naturalTextWidth());
        return widest;
    };

    laid->whole = oneLine;
    laid->leftOver = leftOver;
    if (_scalesDown) {
        const double natural = lastLineWidth();
        laid->natural = natural;
        if (natural > available) {
            laid->scale = available / natural;
            laid->whole = false;
        }
    } else if (_elides) {
        const int visible = std::min(laid->layout->lineCount(), lineLimit > 0 ? lineLimit : laid->layout->lineCount());
        const QTextLine last = visible > 0 ? laid->layout->lineAt(visible - 1) : QTextLine();
        const bool tooWide = last.isValid() && last.naturalTextWidth() > available + 0.01;
        laid->cuttable = last.isValid();
        laid->natural = last.isValid() ? last.naturalTextWidth() : 0;
        if (last.isValid() && (leftOver || tooWide)) {
            laid->whole = false;
            // Cut the last visible line so that it ends in "…" within the width.
            // `last` belongs to the layout that layOut() replaces below: keep its start and length as
            // numbers, as a QTextLine read after its layout is gone reads freed memory.
            const double ellipsisWidth = QFontMetricsF(formatOf(base).font()).horizontalAdvance(ellipsis);
            const int lastStart = last.textStart();
            const int lastEnd = lastStart + last.textLength();
            int cut = last.xToCursor(std::max(0.0, available - ellipsisWidth), QTextLine::CursorBetweenCharacters);
            cut = std::clamp(cut, lastStart, lastEnd);
            for (int attempt = 0; attempt < 64; ++attempt) {
                QString shown = text.left(cut);
                while (shown.size() > lastStart && shown.back().isSpace())
                    shown.chop(1);
                QList<QTextLayout::FormatRange> clipped;
                for (QTextLayout::FormatRange range : formats) {
                    if (range.start >= shown.size())
                        continue;
                    range.length = std::min<int>(range.length, int(shown.size()) - range.start);
                    clipped.append(range);
                }
                if (!clipped.isEmpty())
                    clipped.back().length += int(ellipsis.size());
                shown += ellipsis;
                const bool over = layOut(shown, clipped);
                const QTextLine end = laid->layout->lineAt(laid->layout->lineCount() - 1);
                if ((!over && end.naturalTextWidth() <= available + 0.01) || cut <= lastStart) {
                    text = shown;
                    break;
                }
                --cut;
            }
        }
    }

    // Place the lines: a fixed line box shares its extra height between ascent and descent in their
    // proportion, so the glyphs keep their place within the box.
    double y = 0;
    const int count = laid->layout->lineCount();
    int shownLines = 0;
    for (int i = 0; i < count; ++i) {
        QTextLine line = laid->layout->lineAt(i);
        if (line.textLength() == 0 && i > 0)
            continue;
        const double ascent = line.ascent();
        const double descent = line.descent();
        const double box = fixedLine > 0 ? fixedLine : line.height();
        const double baseline = y + (ascent + descent > 0 ? box * ascent / (ascent + descent) : ascent);
        const double lineWidth = _scalesDown ? line.naturalTextWidth() : std::min(line.naturalTextWidth(), available);
        const double x = _scalesDown        ? 0.0
            : _alignment & Qt::AlignHCenter ? (available - lineWidth) / 2.0
            : _alignment & Qt::AlignRight   ? available - lineWidth
                                            : 0.0;
        line.setPosition(QPointF(x, baseline - ascent));
        if (shownLines == 0)
            laid->firstBaseline = baseline;
        y += box;
        ++shownLines;
    }
    if (_scalesDown)
        laid->width = lastLineWidth();
    laid->height = y;
    laid->lines = shownLines;
    laid->text = text;
    laid->text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return laid;
}

} // namespace lagwarden
