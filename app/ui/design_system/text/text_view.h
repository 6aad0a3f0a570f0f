#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QWidget>

#include "ui/design_system/theme/lagwarden_type.h"

class QTextLayout;

namespace lagwarden {

// A piece of text in one style; a TextView shows one or more of them as one paragraph.
struct TextRun {
    QString text;
    TextStyle style;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// The text of every design-system view: styled runs with the line heights, letter spacing, line limits,
// ellipsis and scale-down rules of the text styles, laid out for the width the parent gives. Runs in
// different styles on one line share its baseline.
class TextView : public QWidget {
    Q_OBJECT
    // Read by tools that inspect the window from outside (the release build's screen check): what the
    // text is, what the last layout showed of it, and the rules it was laid out by.
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString shownText READ shownText)
    Q_PROPERTY(bool elides READ elides)
    Q_PROPERTY(bool wraps READ wraps)
    Q_PROPERTY(bool scalesDown READ scalesDown)
    Q_PROPERTY(double naturalWidth READ naturalWidth)
public:
    explicit TextView(const TextStyle &style = LagwardenType::bodyPanel(), QWidget *parent = nullptr);
    ~TextView() override;

    // One run in the view's style.
    void setText(const QString &text);
    void setTextStyle(const TextStyle &style);
    void setRuns(const QList<TextRun> &runs);
    // 0: as many lines as the text needs.
    void setMaxLines(int lines);
    // false: one line that never wraps.
    void setWraps(bool wraps);
    // Cut with "…" what does not fit the width or the line limit.
    void setElides(bool elides);
    // One line scaled down as a whole to the width when it does not fit; never scaled up.
    void setScalesDown(bool scales);
    void setAlignment(Qt::Alignment alignment);
    // An opaque colour painted under the text, which must be the colour the view stands on: a change of
    // the text then repaints this view alone, not the views beneath it. Transparent (the default): the
    // text is drawn over whatever lies beneath.
    void setBackground(const QColor &colour);
    // A live figure that comes back to the same few texts (a round trip in milliseconds) keeps the layouts
    // of the last `count` it showed (at most 16), so that each text is shaped once. Only a one-line view
    // that is never cut or scaled and stands at its left edge keeps them; 0 (the default) keeps none.
    void setRememberedTexts(int count);

    QString text() const;
    const QList<TextRun> &runs() const { return _runs; }
    const TextStyle &textStyle() const { return _style; }
    bool elides() const { return _elides; }
    bool wraps() const { return _wraps; }
    bool scalesDown() const { return _scalesDown; }
    // What the last paint showed: the text after any ellipsis, and the scale (1 unless scaled down).
    QString shownText() const;
    double shownScale() const;
    int shownLineCount() const;
    // The baseline of the first line, from the top of the view, at its width or at `width`.
    double firstBaseline() const;
    double baselineAt(int width) const;
    // The width of the text on one line, unwrapped.
    double naturalWidth() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Laid;
    const Laid &_laid(double width) const;
    std::shared_ptr<Laid> _build(double width) const;
    // What the layout around the view reads of it, for a view that measures alike at every width.
    struct Measures {
        double naturalWidth = 0;
        double height = 0;
        double firstBaseline = 0;
    };
    bool _measuresAlikeAtEveryWidth() const;
    bool _laidOutAlikeAtEveryWidth() const;
    // Called before a change of the text: keeps the layout of the text going in those remembered, and
    // gives its measures when the view measured it and measures alike at every width.
    std::optional<Measures> _beforeChange();
    std::shared_ptr<Laid> _rememberedLayout() const;
    // A kept layout that lays the text out at `width` exactly as _build would; none when no kept one does.
    std::shared_ptr<Laid> _sameAt(double width) const;
    void _changed(const std::optional<Measures> &before = std::nullopt);

    TextStyle _style;
    QList<TextRun> _runs;
    int _maxLines = 0;
    bool _wraps = true;
    bool _elides = false;
    bool _scalesDown = false;
    Qt::Alignment _alignment = Qt::AlignLeft;
    QColor _background = Qt::transparent;
    // What a layout of the parent asks for, kept for the last widths it asked at, the most recent first:
    // a layout pass asks a view for its height at several widths, and again at each later pass, and each
    // width missed shapes the whole text again.
    struct Measure {
        double key = 0;
        double height = 0;
        double firstBaseline = 0;
    };
    Measure _measured(double width) const;
    mutable std::array<std::optional<Measure>, 8> _measures;
    // The layouts themselves, for painting and reading the shown text, at the last two widths.
    mutable std::array<std::shared_ptr<Laid>, 2> _cache;
    mutable double _naturalWidth = -1;
    // The layouts of the texts shown before, the most recent first (setRememberedTexts).
    struct Remembered {
        QList<TextRun> runs;
        std::shared_ptr<Laid> laid;
    };
    std::array<Remembered, 16> _remembered;
    int _rememberedCount = 0;
};

} // namespace lagwarden
