#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/charts/sparkline.h"
#include "ui/design_system/charts/track_bar.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/numbered_step.h"
#include "ui/design_system/text/em_dash_figure.h"
#include "ui/design_system/text/metric_figure.h"
#include "ui/design_system/text/rich_body.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

bool shown(const QWidget *root, const char *key)
{
    const QWidget *widget = test::findByKey(root, QString::fromLatin1(key));
    return widget && widget->isVisible();
}

TEST(MetricColumnWidget, MissingValueShowsTheDashAndTheEmptyInterpretation)
{
    QWidget host;
    auto *download = new MetricColumn({ QStringLiteral("m-download"), QStringLiteral("Download, this week"),
                                          QStringLiteral("412.3"), QStringLiteral("Steady."), QStringLiteral("Mbps"),
                                          QColor(0x4ADE80), { 300, 410, 412 }, std::nullopt, std::nullopt },
        &host);
    auto *idle = new MetricColumn(
        { QStringLiteral("m-idle"), QStringLiteral("Idle latency"), std::nullopt, QStringLiteral("Genuinely good."),
            QStringLiteral("ms"), std::nullopt, { 12, 13, 12 }, std::nullopt, QStringLiteral("Not measured yet.") },
        &host);
    auto *loss = new MetricColumn(
        { QStringLiteral("m-loss"), QStringLiteral("Loss · jitter"), std::nullopt,
            QStringLiteral("No test dropped a packet."), std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt },
        &host);
    MetricRow row({ QStringLiteral("metrics"), { download, idle, loss }, false, std::nullopt });
    test::showAt(&row, QSize(1200, 300));

    // A measured value: its figure and unit, a sparkline, the interpretation.
    EXPECT_TRUE(shown(download, "figure"));
    EXPECT_FALSE(shown(download, "empty"));
    EXPECT_TRUE(shown(download, "sparkline"));
    EXPECT_EQ(test::findByKey<TextView>(download, "label")->text(), QStringLiteral("DOWNLOAD, THIS WEEK"));
    EXPECT_EQ(test::findByKey<TextView>(download, "value")->text(), QStringLiteral("412.3"));

    // Not measured: "—" in the empty-figure colour, never a 0, and no sparkline whatever the samples.
    for (MetricColumn *column : { idle, loss }) {
        SCOPED_TRACE(column->objectName().toStdString());
        auto *dash = test::findByKey<EmDashFigure>(column, "empty");
        ASSERT_NE(dash, nullptr);
        EXPECT_TRUE(dash->isVisible());
        EXPECT_EQ(dash->shownText(), QStringLiteral("—"));
        EXPECT_EQ(dash->textStyle().color, QColor(0x23232A));
        EXPECT_FALSE(shown(column, "figure"));
        EXPECT_FALSE(shown(column, "sparkline"));
    }
    EXPECT_EQ(test::findByKey<TextView>(idle, "interpretation")->text(), QStringLiteral("Not measured yet."));
    EXPECT_EQ(test::findByKey<TextView>(loss, "interpretation")->text(), QStringLiteral("No test dropped a packet."));
    // Without a colour: label and unit in the label grey, figure in ink, sparkline in the icon grey.
    EXPECT_EQ(test::findByKey<TextView>(idle, "label")->textStyle().color, QColor(0x6C6C79));

    // The value arrives later: the same widgets show it.
    auto *figureBefore = test::findByKey(idle, "figure");
    idle->setProps({ QStringLiteral("m-idle"), QStringLiteral("Idle latency"), QStringLiteral("14"),
        QStringLiteral("Genuinely good."), QStringLiteral("ms"), std::nullopt, { 12, 13 }, std::nullopt,
        QStringLiteral("Not measured yet.") });
    test::settle();
    EXPECT_EQ(test::findByKey(idle, "figure"), figureBefore);
    EXPECT_TRUE(shown(idle, "figure"));
    EXPECT_FALSE(shown(idle, "empty"));
    EXPECT_TRUE(shown(idle, "sparkline")); // exactly two samples are enough
    EXPECT_EQ(test::findByKey<TextView>(idle, "interpretation")->text(), QStringLiteral("Genuinely good."));
    EXPECT_EQ(test::findByKey<TextView>(idle, "value")->textStyle().color, QColor(0xF4F2ED));
    EXPECT_EQ(test::findByKey<TextView>(idle, "unit")->textStyle().color, QColor(0x6C6C79));
    EXPECT_EQ(test::findByKey<Sparkline>(idle, "sparkline")->props().color, QColor(0x5A5A66));
}

TEST(MetricColumnWidget, ColourTintsLabelUnitAndSparkline)
{
    MetricColumn column({ QString(), QStringLiteral("Upload"), QStringLiteral("9.8"), QString(), QStringLiteral("Mbps"),
        QColor(0xFB923C), { 1.0 }, std::nullopt, std::nullopt });
    test::showAt(&column, QSize(240, 200));
    EXPECT_EQ(test::findByKey<TextView>(&column, "label")->textStyle().color, withOpacity(QColor(0xFB923C), 0.9));
    EXPECT_EQ(test::findByKey<TextView>(&column, "unit")->textStyle().color, withOpacity(QColor(0xFB923C), 0.75));
    EXPECT_EQ(test::findByKey<TextView>(&column, "value")->textStyle().color, QColor(0xFB923C));
    EXPECT_FALSE(shown(&column, "sparkline")); // one sample is not a line
    // The value and the unit share the baseline.
    auto *figure = test::findByKey<MetricFigure>(&column, "figure");
    const double valueBaseline = figure->valueView()->y() + figure->valueView()->firstBaseline();
    const double unitBaseline = figure->unitView()->y() + figure->unitView()->firstBaseline();
    EXPECT_NEAR(valueBaseline, unitBaseline, 1.0);
    EXPECT_EQ(figure->unitView()->x(), figure->valueView()->geometry().right() + 1 + 4);
}

TEST(StatusLineWidget, LabelAndFactsUpperCasedAfterTheDot)
{
    StatusLine line({ QStringLiteral("status"), SurfaceStatus::needsAttention, QStringLiteral("Needs attention"),
        { QStringLiteral("Test 14:05"), QStringLiteral("3 tests behind this") } });
    test::showAt(&line, QSize(800, 40));
    EXPECT_EQ(line.textView()->text(), QStringLiteral("NEEDS ATTENTION  ·  TEST 14:05  ·  3 TESTS BEHIND THIS"));
    EXPECT_EQ(line.textView()->runs().constFirst().style.color, QColor(0xFB923C));
    EXPECT_EQ(line.textView()->runs().constLast().style.color, QColor(0x5A5A66));
    auto *dot = test::findByKey<StatusDot>(&line, "dot");
    EXPECT_TRUE(dot->props().filled);

    line.setProps({ QStringLiteral("status"), SurfaceStatus::notMeasured, QStringLiteral("Not checked yet"), {} });
    test::settle();
    EXPECT_EQ(line.textView()->text(), QStringLiteral("NOT CHECKED YET"));
    EXPECT_FALSE(dot->props().filled);
    EXPECT_EQ(dot->props().color, QColor(0x64748B));

    // Narrow: one line cut with an ellipsis.
    line.setProps({ QStringLiteral("status"), SurfaceStatus::allClear, QStringLiteral("All clear"),
        { QStringLiteral("A long fact that cannot fit") } });
    line.resize(150, 40);
    test::settle();
    EXPECT_TRUE(line.textView()->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(line.textView()->shownLineCount(), 1);
}

TEST(RichBodyRuns, ValuesAreSoughtInOrderFromTheLastMatch)
{
    const QString text = QStringLiteral("Under load it answers in 180 ms instead of 14 ms.");
    // The idle value first: found after the loaded one, so the loaded one is not found again.
    QList<BodyRun> runs = richBodyRuns(
        text, { { QStringLiteral("14 ms"), std::nullopt }, { QStringLiteral("180 ms"), QColor(0xFB923C) } });
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(
        runs[0], (BodyRun { QStringLiteral("Under load it answers in 180 ms instead of "), false, std::nullopt }));
    EXPECT_EQ(runs[1], (BodyRun { QStringLiteral("14 ms"), true, std::nullopt }));
    EXPECT_EQ(runs[2], (BodyRun { QStringLiteral("."), false, std::nullopt }));
    // A value that does not occur (or is empty) is skipped; later values still match.
    runs = richBodyRuns(text,
        { { QStringLiteral("999"), std::nullopt }, { QString(), std::nullopt },
            { QStringLiteral("180 ms"), std::nullopt } });
    ASSERT_EQ(runs.size(), 3);
    EXPECT_TRUE(runs[1].highlighted);
    EXPECT_EQ(runs[1].text, QStringLiteral("180 ms"));
    EXPECT_EQ(richBodyRuns(text, {}), (QList<BodyRun> { { text, false, std::nullopt } }));

    RichBody body({ QString(), text, { { QStringLiteral("180 ms"), QColor(0xFB923C) } }, std::nullopt });
    ASSERT_EQ(body.runs().size(), 3);
    EXPECT_EQ(body.runs()[1].style.family, QStringLiteral("IBM Plex Mono"));
    EXPECT_EQ(body.runs()[1].style.size, 13.5);
    EXPECT_EQ(body.runs()[1].style.color, QColor(0xFB923C));
    EXPECT_EQ(body.runs()[0].style, LagwardenType::body());
}

TEST(SmallPrimitives, TrackBarNumberedStepAndSparkline)
{
    EXPECT_EQ(TrackBar::fillWidth(1.4, 200), 200);
    EXPECT_EQ(TrackBar::fillWidth(-0.2, 200), 0);
    EXPECT_EQ(TrackBar::fillWidth(0.25, 200), 50);
    EXPECT_EQ(NumberedStep::numberText(7), QStringLiteral("07"));
    EXPECT_EQ(NumberedStep::numberText(12), QStringLiteral("12"));
    EXPECT_EQ(NumberedStep::numberText(100), QStringLiteral("100"));

    EXPECT_TRUE(Sparkline::points({ 5 }, QSizeF(100, 22), 1.5).empty());
    const auto flat = Sparkline::points({ 3, 3, 3 }, QSizeF(100, 22), 1.5);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[1], QPointF(50, 11));
    const auto line = Sparkline::points({ 0, 10 }, QSizeF(100, 22), 2);
    EXPECT_EQ(line[0], QPointF(0, 21)); // the lowest value sits half a stroke above the bottom
    EXPECT_EQ(line[1], QPointF(100, 1));
}

TEST(ToolStatusLineWidget, BusyLabelReplacesTheButton)
{
    int runs = 0;
    ToolStatusLine line({ QStringLiteral("tool"), QStringLiteral("Your router answers."), QStringLiteral("Run again"),
        [&runs] { ++runs; }, std::nullopt, nullptr });
    test::showAt(&line, QSize(900, 120));
    ASSERT_TRUE(line.button()->isVisible());
    EXPECT_TRUE(line.button()->isEnabled());
    test::click(line.button());
    EXPECT_EQ(runs, 1);

    line.setProps({ QStringLiteral("tool"), QStringLiteral("Your router answers."), QStringLiteral("Run again"),
        [&runs] { ++runs; }, QStringLiteral("Checking…"), nullptr });
    test::settle();
    EXPECT_FALSE(line.button()->isVisible());
    EXPECT_TRUE(line.busyPill()->isVisible());
    EXPECT_EQ(line.busyPill()->text(), QStringLiteral("Checking…"));

    // Without a callback the button is there but disabled.
    line.setProps({ QStringLiteral("tool"), QStringLiteral("Your router answers."), QStringLiteral("Run again"), {},
        std::nullopt, nullptr });
    test::settle();
    EXPECT_TRUE(line.button()->isVisible());
    EXPECT_FALSE(line.button()->isEnabled());
}

// A line kept through a sequence of refreshes, as a monitor's running time ticks in its busy pill, is to the
// pixel and to the view the line built anew for each: the pill's text changing with and without changing its
// width, the pill coming and going, a trailing view added and dropped, the verdict wrapping in a narrow line.
// What the kept line's window shows (only what changed repainted) is compared as well as a whole paint.
TEST(ToolStatusLineWidget, AKeptLineIsTheLineBuiltAnew)
{
    struct Step {
        const char *name;
        const char *text;
        std::optional<QString> busy;
        bool trailing;
        int width;
    };
    const char *answers = "Your router answers.";
    const char *longer = "Latency rises at hop 3, the first router past your own, and reaches the target.";
    const Step steps[] = {
        { "a verdict and its button", answers, std::nullopt, false, 900 },
        { "busy", answers, QStringLiteral("Monitoring 192.0.2.9 for 59s"), false, 900 },
        { "the running time gains a field", answers, QStringLiteral("Monitoring 192.0.2.9 for 1m 00s"), false, 900 },
        { "the running time ticks", answers, QStringLiteral("Monitoring 192.0.2.9 for 1m 01s"), false, 900 },
        { "the running time ticks again", answers, QStringLiteral("Monitoring 192.0.2.9 for 1m 11s"), false, 900 },
        { "nothing changes", answers, QStringLiteral("Monitoring 192.0.2.9 for 1m 11s"), false, 900 },
        { "a trailing view", answers, QStringLiteral("Monitoring 192.0.2.9 for 1m 12s"), true, 900 },
        { "a longer verdict, narrow", longer, QStringLiteral("Monitoring 192.0.2.9 for 1m 13s"), true, 420 },
        { "narrow, the running time ticks", longer, QStringLiteral("Monitoring 192.0.2.9 for 1m 14s"), true, 420 },
        { "narrower, the trailing view gone", longer, QStringLiteral("Monitoring 192.0.2.9 for 1m 15s"), false, 300 },
        { "the button back", longer, std::nullopt, false, 300 },
        { "wide, busy again", answers, QStringLiteral("Tracing the route…"), false, 900 },
    };
    ToolStatusLine kept;
    ActionButton keptStop;
    for (int index = 0; index < int(std::size(steps)); ++index) {
        const Step &step = steps[index];
        SCOPED_TRACE(step.name);
        const auto props = [&step](QWidget *stop) {
            return ToolStatusLineProps { QStringLiteral("tool"), QString::fromUtf8(step.text),
                QStringLiteral("Run again"), [] {}, step.busy, step.trailing ? stop : nullptr };
        };
        keptStop.setContent(QStringLiteral("Stop"), std::nullopt);
        kept.setProps(props(&keptStop));
        if (index == 0)
            test::showAt(&kept, QSize(step.width, 200));
        test::settle();
        kept.resize(step.width, kept.heightForWidth(step.width));
        test::settle();

        ToolStatusLine fresh;
        ActionButton freshStop;
        freshStop.setContent(QStringLiteral("Stop"), std::nullopt);
        fresh.setProps(props(&freshStop));
        test::showAt(&fresh, QSize(step.width, fresh.heightForWidth(step.width)));
        // Neither window's button shows focus.
        for (QWidget *window : { static_cast<QWidget *>(&kept), static_cast<QWidget *>(&fresh) }) {
            window->setFocusPolicy(Qt::StrongFocus);
            window->setFocus();
        }
        test::settle();

        ASSERT_EQ(kept.size(), fresh.size());
        EXPECT_EQ(test::shownGeometry(&kept), test::shownGeometry(&fresh));
        EXPECT_EQ(test::imageDifference(kept.grab().toImage(), fresh.grab().toImage()).largest, 0);
        const QImage shown = test::windowPixels(&kept);
        const QImage whole = test::windowPixels(&fresh);
        ASSERT_EQ(shown.size(), whole.size());
        const test::ImageDifference difference = test::imageDifference(shown, whole);
        EXPECT_EQ(difference.largest, 0);
        EXPECT_GT(difference.inked, 0);
    }
}

TEST(TextViewLayout, LineLimitsEllipsisAndScaleDown)
{
    TextView view(LagwardenType::listRow());
    view.setText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    view.setMaxLines(2);
    view.setElides(true);
    test::showAt(&view, QSize(120, 200));
    EXPECT_EQ(view.shownLineCount(), 2);
    EXPECT_TRUE(view.shownText().endsWith(QStringLiteral("…")));
    TextView unlimited(LagwardenType::listRow());
    unlimited.setText(view.text());
    EXPECT_LT(view.heightForWidth(120), unlimited.heightForWidth(120));

    TextView label(LagwardenType::buttonLabel());
    label.setWraps(false);
    label.setScalesDown(true);
    label.setText(QStringLiteral("A label far too long for its button"));
    test::showAt(&label, QSize(60, 30));
    EXPECT_LT(label.shownScale(), 1.0);
    EXPECT_EQ(label.shownText(), label.text()); // scaled, never cut
    EXPECT_EQ(label.shownLineCount(), 1);
    label.resize(2000, 30);
    test::settle();
    EXPECT_EQ(label.shownScale(), 1.0); // never scaled up
}

// A view laid out at one width and then asked at another (a table measures a figure on one line, then lays
// it out at its column's width) shows, at that width, exactly what a view laid out there first shows: its
// height, baseline, shown text, scale, lines and pixels. One-line views cut or not, scaled down or not, at
// each alignment, and a wrapping one; texts empty, short, in two styles and with a line break; at widths
// below, at and above their natural width, in either order of asking.
TEST(TextViewLayout, AViewLaidOutAtAnotherWidthFirstIsTheViewLaidOutAtItsOwn)
{
    struct Kind {
        const char *name;
        bool wraps, elides, scalesDown;
        Qt::Alignment alignment;
    };
    const Kind kinds[] = {
        { "one line", false, false, false, Qt::AlignLeft },
        { "one line, cut", false, true, false, Qt::AlignLeft },
        { "one line, cut, centred", false, true, false, Qt::AlignHCenter },
        { "one line, right", false, false, false, Qt::AlignRight },
        { "scaled down", true, false, true, Qt::AlignLeft },
        { "scaled down, centred", false, false, true, Qt::AlignHCenter },
        { "wrapping, cut", true, true, false, Qt::AlignLeft },
    };
    const TextStyle style = LagwardenType::mono(QColor(0xD8D6CF), 12);
    const QList<QList<TextRun>> texts = {
        {},
        { { QStringLiteral("12.5 ms"), style } },
        { { QStringLiteral("Did not answer the trace"), LagwardenType::listRow() } },
        { { QStringLiteral("2001:db8:85a3::8a2e:370:7334"), style } },
        { { QStringLiteral("Monitoring "), LagwardenType::listRow() }, { QStringLiteral("192.0.2.9"), style } },
        { { QStringLiteral("first line\nsecond"), style } },
    };
    for (const Kind &kind : kinds)
        for (const QList<TextRun> &runs : texts) {
            const auto make = [&](TextView &view) {
                view.setTextStyle(style);
                view.setRuns(runs);
                view.setWraps(kind.wraps);
                view.setElides(kind.elides);
                view.setScalesDown(kind.scalesDown);
                view.setAlignment(kind.alignment);
            };
            TextView probe;
            make(probe);
            const double natural = probe.naturalWidth();
            const std::vector<int> widths { 1, 20, int(std::floor(natural)), int(std::ceil(natural)),
                int(std::ceil(natural)) + 1, 400 };
            for (const int width : widths) {
                if (width < 1)
                    continue;
                SCOPED_TRACE(
                    testing::Message() << kind.name << ", \"" << probe.text().toStdString() << "\" at " << width);
                const auto shown = [width](TextView &view) {
                    const int height = std::max(1, view.heightForWidth(width));
                    view.setGeometry(0, 0, width, height);
                    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::black);
                    view.render(&image);
                    return std::make_tuple(view.heightForWidth(width), view.baselineAt(width), view.shownText(),
                        view.shownScale(), view.shownLineCount(), view.firstBaseline(), image);
                };
                TextView fresh; // laid out at the width alone
                make(fresh);
                const auto whole = shown(fresh);
                EXPECT_EQ(fresh.naturalWidth(), natural); // asked after the width
                TextView measured; // measured on one line first
                make(measured);
                EXPECT_EQ(measured.naturalWidth(), natural);
                TextView elsewhere; // laid out at another width first
                make(elsewhere);
                elsewhere.heightForWidth(width == 400 ? 20 : 400);
                for (TextView *view : { &measured, &elsewhere }) {
                    const auto kept = shown(*view);
                    EXPECT_EQ(std::get<0>(kept), std::get<0>(whole));
                    EXPECT_EQ(std::get<1>(kept), std::get<1>(whole));
                    EXPECT_EQ(std::get<2>(kept), std::get<2>(whole));
                    EXPECT_EQ(std::get<3>(kept), std::get<3>(whole));
                    EXPECT_EQ(std::get<4>(kept), std::get<4>(whole));
                    EXPECT_EQ(std::get<5>(kept), std::get<5>(whole));
                    EXPECT_EQ(test::imageDifference(std::get<6>(kept), std::get<6>(whole)).largest, 0);
                }
            }
        }
}

TEST(TextViewLayout, HeightsAtWidthsAskedBeforeFollowEveryChange)
{
    // A view keeps what it measured at the widths a layout asked for: each answer must be the one a view
    // that never measured gives, after every change, at more widths than it keeps.
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    const int widths[] = { 40, 60, 80, 100, 120, 160, 200, 260, 320, 400, 60, 120, 40 };
    TextView view(LagwardenType::listRow());
    const auto expectAsFresh = [&](const char *step, const auto &configure) {
        SCOPED_TRACE(step);
        configure(view);
        for (const int width : widths) {
            TextView fresh(LagwardenType::listRow());
            configure(fresh);
            EXPECT_EQ(view.heightForWidth(width), fresh.heightForWidth(width)) << "at " << width;
            EXPECT_EQ(view.baselineAt(width), fresh.baselineAt(width)) << "at " << width;
        }
    };
    expectAsFresh("text", [&](TextView &v) { v.setText(words); });
    expectAsFresh("longer text", [&](TextView &v) { v.setText(words + u' ' + words); });
    expectAsFresh("line limit", [&](TextView &v) {
        v.setText(words + u' ' + words);
        v.setMaxLines(2);
    });
    expectAsFresh("style", [&](TextView &v) {
        v.setText(words + u' ' + words);
        v.setMaxLines(2);
        v.setTextStyle(LagwardenType::listRow().withSize(20));
    });
    expectAsFresh("one line", [&](TextView &v) {
        v.setText(words + u' ' + words);
        v.setMaxLines(2);
        v.setTextStyle(LagwardenType::listRow().withSize(20));
        v.setWraps(false);
    });
}

// A label, a live figure and its unit side by side, as the header's live readout has them.
class FigureRow : public QWidget {
public:
    FigureRow(const std::function<void(TextView &)> &configure, const TextStyle &style, const QString &text)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 12, 6);
        row->setSpacing(0);
        auto *label = new TextView(LagwardenType::monoLabel(), this);
        label->setWraps(false);
        label->setText(QStringLiteral("LIVE"));
        figure = new TextView(style, this);
        configure(*figure);
        figure->setText(text);
        unit = new TextView(LagwardenType::monoMeta(), this);
        unit->setWraps(false);
        unit->setText(QStringLiteral(" ms"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addSpacing(8);
        row->addWidget(figure, 0, Qt::AlignVCenter);
        row->addWidget(unit, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    TextView *figure = nullptr;
    TextView *unit = nullptr;
    int layoutRequests = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++layoutRequests;
        return QWidget::event(event);
    }
};

// A shown one-line figure given a text of the same measures (digits of one width in the monospace face,
// another colour) keeps its place without a layout pass; any other text lays the row out again. Either
// way what the screen shows after each text is, to the pixel, what a row built with that text paints
// whole: left-aligned on its own surface, left-aligned, left-aligned with the layouts of its last texts
// kept, centred, scaled down, eliding and wrapping.
TEST(TextViewLayout, AFigureChangedInPlaceShowsWhatAWholePaintShows)
{
    struct Case {
        const char *name;
        std::function<void(TextView &)> configure;
        bool measuresAlikeAtEveryWidth;
    };
    const Case cases[] = {
        { "one line on its surface",
            [](TextView &v) {
                v.setWraps(false);
                v.setBackground(LagwardenColors::surface);
            },
            true },
        { "one line", [](TextView &v) { v.setWraps(false); }, true },
        { "one line remembering its texts",
            [](TextView &v) {
                v.setWraps(false);
                v.setRememberedTexts(4);
            },
            true },
        { "centred",
            [](TextView &v) {
                v.setWraps(false);
                v.setAlignment(Qt::AlignHCenter);
            },
            true },
        { "scaled down",
            [](TextView &v) {
                v.setWraps(false);
                v.setScalesDown(true);
            },
            true },
        { "eliding",
            [](TextView &v) {
                v.setWraps(false);
                v.setElides(true);
            },
            false },
        { "wrapping", [](TextView &) {}, false },
    };
    struct Step {
        const char *text;
        QColor colour;
        bool sameMeasures; // as the step before
    };
    const Step steps[] = {
        { "0.05", LagwardenColors::good, true },
        { "0.31", LagwardenColors::good, true },
        { "9.87", LagwardenColors::caution, true },
        { "124.5", LagwardenColors::caution, false },
        { "\u2014", LagwardenColors::inkIcon, false },
        { "no answer", LagwardenColors::inkIcon, false },
        { "0.06", LagwardenColors::good, false },
        { "0.07", LagwardenColors::good, true },
        // Texts shown before, in their colours and in others, and more of them than are remembered.
        { "0.05", LagwardenColors::good, true },
        { "no answer", LagwardenColors::inkIcon, false },
        { "0.31", LagwardenColors::inkIcon, false },
        { "0.05", LagwardenColors::good, true },
        { "0.31", LagwardenColors::good, true },
        { "0.08", LagwardenColors::good, true },
        { "0.09", LagwardenColors::good, true },
        { "0.10", LagwardenColors::good, true },
        { "0.11", LagwardenColors::good, true },
        { "0.05", LagwardenColors::good, true },
        { "124.5", LagwardenColors::caution, false },
    };
    const TextStyle style = LagwardenType::monoValue().withSize(13).withWeight(600);
    const QSize size(260, 40);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FigureRow live(c.configure, style.withColor(LagwardenColors::good), QStringLiteral("0.04"));
        test::showAt(&live, size);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.text);
            const QString text = QString::fromUtf8(step.text);
            live.layoutRequests = 0;
            live.figure->setTextStyle(style.withColor(step.colour));
            live.figure->setText(text);
            test::settle();
            EXPECT_EQ(live.layoutRequests == 0, c.measuresAlikeAtEveryWidth && step.sameMeasures);

            FigureRow whole(c.configure, style.withColor(step.colour), text);
            test::showAt(&whole, size);
            EXPECT_EQ(live.figure->geometry(), whole.figure->geometry());
            EXPECT_EQ(live.unit->geometry(), whole.unit->geometry());
            EXPECT_EQ(live.figure->shownText(), whole.figure->shownText());
            // What the window's surface holds after the partial repaints, against a paint of all of it.
            const QImage shown = live.screen()->grabWindow(live.winId()).toImage();
            const QImage painted = whole.grab().toImage();
            ASSERT_EQ(shown.size(), painted.size());
            EXPECT_EQ(test::imageDifference(shown, painted).largest, 0);
        }
    }
}

} // namespace
} // namespace lagwarden
