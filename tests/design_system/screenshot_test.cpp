#include <QFileInfo>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/async.h"
#include "support/screen_switches.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/charts/track_bar.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/layout/surface_hero_columns.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/numbered_step.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/em_dash_figure.h"
#include "ui/design_system/text/rich_body.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

// The review pictures of each family of primitives, written to the test output folder. They are for a
// person to look at; the tests check only that each was drawn.

QWidget *text(const QString &value, const TextStyle &style, QWidget *parent)
{
    auto *view = new TextView(style, parent);
    view->setText(value);
    return view;
}

void expectWritten(const QString &path)
{
    const QFileInfo file(path);
    EXPECT_TRUE(file.exists()) << path.toStdString();
    EXPECT_GT(file.size(), 1000) << path.toStdString();
}

TEST(Screenshots, LayoutPrimitives)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *body = new SurfaceBody(&window);
    layout->addWidget(body);

    auto *hero = new SurfaceHeroColumns({ QStringLiteral("hero"),
        text(QStringLiteral("Nothing to fix. Your connection is holding its shape."), LagwardenType::verdictHero(),
            &window),
        text(
            QStringLiteral("Give me forty seconds and I'll tell you what's wrong."), LagwardenType::body(), &window) });
    auto *detailA = new DetailBlock(
        { QStringLiteral("a"), QStringLiteral("Bad moments this week"), new DashedPlaceholder({ QString(), 86 }),
            QStringLiteral("0 MIN LOST"), QStringLiteral("Each one is kept with what normal looked like."), nullptr });
    auto *detailB = new DetailBlock({ QStringLiteral("b"), QStringLiteral("What was running"),
        new DashedPlaceholderRow({ QString(), 70 }), std::nullopt, std::nullopt,
        text(QStringLiteral("Per-app bandwidth is not measured."), LagwardenType::interpretation(), nullptr) });
    auto *details = new DetailRow({ QStringLiteral("details"), { detailA, detailB }, { 1.4, 1.0 }, false });
    auto *panel = new SurfacePanel(
        { QStringLiteral("panel"), new EmDashFigure, QStringLiteral("Live bufferbloat"), QStringLiteral("3 TESTS"),
            text(QStringLiteral("Footer under a rule"), LagwardenType::interpretation(), nullptr),
            QMargins(16, 16, 16, 16) });
    body->setProps({ QStringLiteral("body"),
        { { hero, std::nullopt }, { details, std::nullopt }, { panel, std::nullopt } }, false });
    test::showAt(&window, QSize(1280, 900));
    expectWritten(test::grabPng(&window, QStringLiteral("design-layout-1280")));
    window.resize(720, 1200);
    test::settle();
    expectWritten(test::grabPng(&window, QStringLiteral("design-layout-720")));
}

TEST(Screenshots, MetricAndStatusPrimitives)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);
    layout->addWidget(new StatusLine({ QStringLiteral("status"), SurfaceStatus::needsAttention,
        QStringLiteral("Needs attention"), { QStringLiteral("Test 14:05"), QStringLiteral("3 tests behind this") } }));
    layout->addWidget(new StatusLine({ QString(), SurfaceStatus::allClear, QStringLiteral("All clear"), {} }));
    layout->addWidget(new StatusLine({ QString(), SurfaceStatus::notMeasured, QStringLiteral("Not checked yet"), {} }));
    QList<QWidget *> columns {
        new MetricColumn(
            { QString(), QStringLiteral("Download, this week"), QStringLiteral("412.3"), QStringLiteral("Steady."),
                QStringLiteral("Mbps"), std::nullopt, { 380, 400, 395, 412 }, std::nullopt, std::nullopt }),
        new MetricColumn({ QString(), QStringLiteral("The gap, under load"), QStringLiteral("+86"),
            QStringLiteral("Big enough that a call would stutter."), QStringLiteral("ms"), LagwardenColors::attention,
            { 40, 70, 86 }, std::nullopt, std::nullopt }),
        new MetricColumn({ QString(), QStringLiteral("Idle latency"), std::nullopt, QStringLiteral("Genuinely good."),
            QStringLiteral("ms"), std::nullopt, {}, std::nullopt, QStringLiteral("Not measured yet.") }),
        new CompactMetric({ QString(), QStringLiteral("Jitter"), QStringLiteral("2.1"), QStringLiteral("ms"),
            LagwardenColors::good, QStringLiteral("Smooth.") }),
        new CompactMetric(
            { QString(), QStringLiteral("Loss"), std::nullopt, std::nullopt, LagwardenColors::good, std::nullopt }),
    };
    layout->addWidget(new MetricRow({ QStringLiteral("metrics"), columns, false, std::nullopt }));
    layout->addWidget(new ToolStatusLine({ QString(), QStringLiteral("Your router answers in 2 ms."),
        QStringLiteral("Run again"), [] {}, std::nullopt, nullptr }));
    layout->addWidget(new ToolStatusLine({ QString(), QStringLiteral("Tracing the path."), QStringLiteral("Run again"),
        {}, QStringLiteral("Checking…"), nullptr }));
    layout->addWidget(new TrackBar({ QString(), 0.62, LagwardenColors::accent }));
    layout->addWidget(new RichBody({ QString(),
        QStringLiteral("The speed is what you pay for. The problem is the last row: under upload "
                       "the line answers in 180 ms instead of 14 ms."),
        { { QStringLiteral("180 ms"), LagwardenColors::attention }, { QStringLiteral("14 ms"), std::nullopt } },
        std::nullopt }));
    layout->addWidget(new NumberedStep({ QString(), 1, QStringLiteral("Open the router's settings page.") }));
    layout->addWidget(new NumberedStep({ QString(), 12, QStringLiteral("Turn on Smart Queue Management.") }));
    layout->addStretch();
    test::showAt(&window, QSize(1280, 900));
    expectWritten(test::grabPng(&window, QStringLiteral("design-metrics-1280")));
    window.resize(800, 1100);
    test::settle();
    expectWritten(test::grabPng(&window, QStringLiteral("design-metrics-800")));
}

TEST(Screenshots, ActionsCalloutsAndSwitches)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(14);
    layout->addWidget(new PrimaryAction({ QStringLiteral("boost-now"), QStringLiteral("Fix the rise under load"),
                          AppIcon::outlined("auto_fix_high"), [] {}, 44, std::nullopt }),
        0, Qt::AlignLeft);
    layout->addWidget(new PrimaryAction({ QString(), QStringLiteral("Run a connection test"), std::nullopt, [] {}, 44,
        QStringLiteral("TAKES ABOUT FORTY SECONDS") }));
    layout->addWidget(
        new PrimaryAction({ QString(), QStringLiteral("Disabled primary"), std::nullopt, {}, 44, std::nullopt }), 0,
        Qt::AlignLeft);
    layout->addWidget(new SecondaryAction({ QString(), QStringLiteral("See what's actually happening"),
                          AppIcon::outlined("troubleshoot"), [] {}, 44, false, false }),
        0, Qt::AlignLeft);
    layout->addWidget(
        new SecondaryAction({ QString(), QStringLiteral("Muted compact"), std::nullopt, [] {}, 34, true, true }), 0,
        Qt::AlignLeft);
    auto *narrow = new SecondaryAction(
        { QString(), QStringLiteral("A long label in a narrow button"), std::nullopt, [] {}, 36, false, true });
    narrow->setFixedWidth(140);
    layout->addWidget(narrow, 0, Qt::AlignLeft);
    layout->addWidget(new InlineRowAction({ QString(), QStringLiteral("Pause these while gaming"),
        AppIcon::outlined("pause_circle"), std::nullopt, std::nullopt, [] {} }));
    layout->addWidget(new InlineRowAction({ QString(), QStringLiteral("Delete account"), AppIcon::outlined("delete"),
        std::nullopt, QStringLiteral("Removes the sign-in and the cloud history."), {} }));
    layout->addWidget(new WhatToDoCallout({ QString(), false, QStringLiteral("What to do"),
        QStringLiteral("Turn on Smart Queue Management (fq_codel) on the router.") }));
    layout->addWidget(new WhatToDoCallout(
        { QString(), true, QStringLiteral("What to do"), QStringLiteral("Nothing. Keep the settings you have.") }));
    layout->addWidget(new ToggleWithConsequence({ QString(), QStringLiteral("Compact layout"),
        QStringLiteral("Use tighter spacing and denser controls."), true, [](bool) {}, false }));
    layout->addWidget(new ToggleWithConsequence({ QString(), QStringLiteral("Reduce motion"),
        QStringLiteral("Minimize non-essential transitions and animation."), false, [](bool) {}, true }));
    layout->addWidget(new ToggleWithConsequence(
        { QString(), QStringLiteral("Beta features"), QStringLiteral("Disabled while on."), true, {}, false }));
    layout->addStretch();
    test::showAt(&window, QSize(900, 1000));
    EXPECT_TRUE(test::switchesAtRest(&window)); // the switches have finished their animation
    expectWritten(test::grabPng(&window, QStringLiteral("design-actions")));
}

TEST(Screenshots, DialogAndMessageBar)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(text(QStringLiteral("A screen under the dialog"), LagwardenType::sectionHeading(), &window));
    test::showAt(&window, QSize(900, 600));
    MessageBar::of(&window)->showMessage(
        QStringLiteral("Support bundle saved. Attach it to your email to support."), std::chrono::milliseconds(0));
    ConfirmDialogProps props;
    props.key = QStringLiteral("changes-undo-all");
    props.title = QStringLiteral("Undo all changes?");
    props.message = QStringLiteral("Two settings go back to what they were. Administrator permission is asked once.");
    props.confirmLabel = QStringLiteral("Undo all");
    detach(DialogLayer::of(&window)->confirm(std::move(props)));
    test::settle();
    expectWritten(test::grabPng(&window, QStringLiteral("design-dialog")));
    DialogLayer::of(&window)->closeAll();
    test::settle();
    expectWritten(test::grabPng(&window, QStringLiteral("design-message-bar")));
}

} // namespace
} // namespace lagwarden
