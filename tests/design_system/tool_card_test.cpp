#include <QApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "models/home/connection_test_result.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "support/fake_clock.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/result_sentences.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/account/result_sync_status_line.h"
#include "ui/runtime/focus_node.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QWidget *text(const QString &value)
{
    auto *view = new TextView(LagwardenType::bodyPanel());
    view->setText(value);
    return view;
}

struct CardParts {
    QWidget *progress = text(QStringLiteral("1 · Router  2 · DNS  3 · Path"));
    QWidget *body = text(QStringLiteral("Four devices answer on this network."));
    QWidget *footer = text(QStringLiteral("Checked 14:05"));
};

ToolCardProps devicesCard(ToolCardState state, const CardParts &parts, std::function<void()> onAction,
    std::optional<ToolCardFixLink> fixLink = std::nullopt, FocusNode *focus = nullptr)
{
    return { QStringLiteral("devices"), QStringLiteral("Devices on this network"),
        QStringLiteral("Is something else using the line?"), state, QStringLiteral("Scan devices"), std::move(onAction),
        QStringLiteral("Not scanned yet."), QStringLiteral("Too few answers to tell."),
        QStringLiteral("The scan could not finish."), QStringLiteral("Scanning…"), parts.progress, parts.body,
        parts.footer, std::move(fixLink), focus };
}

bool shown(const QWidget *widget)
{
    return widget && widget->isVisible();
}

TEST(ToolCardWidget, EachStateShowsItsActionAndContent)
{
    int runs = 0;
    int fixes = 0;
    CardParts parts;
    ToolCard card(devicesCard(
        ToolCardState::empty, parts, [&runs] { ++runs; },
        ToolCardFixLink { QStringLiteral("Fix the router"), [&fixes] { ++fixes; } }));
    test::showAt(&card, QSize(640, 400));
    EXPECT_EQ(card.objectName(), QStringLiteral("devices"));

    struct Case {
        ToolCardState state;
        const char *name;
        std::optional<QString> button; // none: the spinner stands in its place
        std::optional<QString> message;
        QColor messageColor;
        bool progress;
        bool result;
    };
    const Case cases[] = {
        { ToolCardState::empty, "empty", QStringLiteral("Scan devices"), QStringLiteral("Not scanned yet."),
            QColor(0x6C6C79), false, false },
        { ToolCardState::lowSample, "low sample", QStringLiteral("Scan devices"),
            QStringLiteral("Too few answers to tell."), QColor(0x6C6C79), false, false },
        { ToolCardState::error, "error", QStringLiteral("Try again"), QStringLiteral("The scan could not finish."),
            QColor(0xFB923C), false, false },
        { ToolCardState::running, "running", std::nullopt, std::nullopt, QColor(), true, false },
        { ToolCardState::result, "result", QStringLiteral("Scan devices"), std::nullopt, QColor(), false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        card.setProps(devicesCard(
            c.state, parts, [&runs] { ++runs; },
            ToolCardFixLink { QStringLiteral("Fix the router"), [&fixes] { ++fixes; } }));
        test::settle();
        EXPECT_EQ(shown(card.actionButton()), c.button.has_value());
        EXPECT_EQ(shown(card.spinner()), !c.button.has_value());
        EXPECT_EQ(shown(card.runningView()), !c.button.has_value());
        if (c.button)
            EXPECT_EQ(card.actionButton()->text(), *c.button);
        else
            EXPECT_EQ(card.runningView()->text(), QStringLiteral("Scanning…"));
        EXPECT_EQ(shown(card.messageView()), c.message.has_value());
        if (c.message) {
            EXPECT_EQ(card.messageView()->text(), *c.message);
            EXPECT_EQ(card.messageView()->textStyle().color, c.messageColor);
        }
        EXPECT_EQ(shown(parts.progress), c.progress);
        EXPECT_EQ(shown(parts.body), c.result);
        EXPECT_EQ(shown(parts.footer), c.result);
        EXPECT_EQ(shown(card.fixLinkButton()), c.result);
    }

    // The result's parts stack under the header, 14, 12 and 10 px apart.
    EXPECT_EQ(card.fixLinkButton()->text(), QStringLiteral("Fix the router →"));
    EXPECT_EQ(parts.footer->y() - parts.body->geometry().bottom() - 1, 12);
    EXPECT_EQ(card.fixLinkButton()->y() - parts.footer->geometry().bottom() - 1, 10);
    EXPECT_EQ(parts.body->x(), 18);
    test::click(card.fixLinkButton());
    EXPECT_EQ(fixes, 1);
    test::click(card.actionButton());
    EXPECT_EQ(runs, 1);

    // The error state retries through the same action; without an action the button is disabled.
    card.setProps(devicesCard(ToolCardState::error, parts, [&runs] { ++runs; }));
    test::settle();
    test::click(card.actionButton());
    EXPECT_EQ(runs, 2);
    card.setProps(devicesCard(ToolCardState::empty, parts, {}));
    test::settle();
    EXPECT_FALSE(card.actionButton()->isEnabled());
    EXPECT_FALSE(shown(card.fixLinkButton())); // no link outside the result, and none given
}

TEST(ToolCardWidget, RunningTextDefaultsToTheActionLabelAndTheFocusNodeReachesTheButton)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    FocusNode focus(QStringLiteral("home-full-check"));
    CardParts parts;
    ToolCardProps props = devicesCard(
        ToolCardState::running, parts, [] {}, std::nullopt, &focus);
    props.runningText.reset();
    auto *card = new ToolCard(props);
    layout->addWidget(card);
    test::showAt(&window, QSize(640, 300));
    EXPECT_EQ(card->runningView()->text(), QStringLiteral("Scan devices"));
    EXPECT_TRUE(card->spinner()->isTurning());
    EXPECT_EQ(card->spinner()->size(), QSize(14, 14));

    card->setProps(devicesCard(
        ToolCardState::result, parts, [] {}, std::nullopt, &focus));
    test::settle();
    EXPECT_FALSE(card->spinner()->isTurning()); // hidden, it stops
    QApplication::setActiveWindow(&window);
    focus.requestFocus();
    test::settle();
    EXPECT_EQ(focus.control(), card->actionButton());
    EXPECT_TRUE(card->actionButton()->hasFocus());
    // A card given up by the node lets it go; a node without a control does nothing.
    card->setProps(devicesCard(ToolCardState::result, parts, [] {}));
    EXPECT_EQ(focus.control(), nullptr);
    focus.requestFocus();
}

// Counts the paint events a widget receives.
class PaintEvents final : public QObject {
public:
    explicit PaintEvents(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// A tool may run for hours, its spinner turning all that time: a step repaints the spinner alone, drawn on
// the card's surface as the card would show it beneath.
TEST(ToolCardWidget, ASpinnerStepRepaintsTheSpinnerAlone)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    CardParts parts;
    auto *card = new ToolCard(devicesCard(ToolCardState::running, parts, [] {}));
    layout->addWidget(card);
    test::showAt(&window, QSize(640, 300));
    test::settle();
    ASSERT_TRUE(card->spinner()->isTurning());
    PaintEvents cardPaints(card);
    PaintEvents spinnerPaints(card->spinner());
    card->spinner()->update(); // what each step does
    test::settle();
    EXPECT_GE(spinnerPaints.count, 1);
    EXPECT_EQ(cardPaints.count, 0);

    // The same pixels as a spinner that leaves its background to the surface under it.
    const auto drawn = [](bool onSurface) {
        ProgressSpinner spinner(14, 2);
        if (onSurface)
            spinner.setBackground(LagwardenColors::surface);
        QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
        image.fill(LagwardenColors::surface);
        // Without the window's background that render() would paint under a view of its own.
        spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    EXPECT_TRUE(drawn(true) == drawn(false));
}

// Each frame a spinner on a surface keeps and copies is, to the pixel, the frame drawn over that surface by
// a spinner that paints no background: at every frame of a turn, drawn anew and copied, at two densities.
TEST(ProgressSpinner, AKeptFrameIsTheFrameDrawnOverItsBackground)
{
    ProgressSpinner spinner(14, 2);
    spinner.show();
    for (const int ratio : { 1, 2 }) {
        for (int frame = 0; frame < ProgressSpinner::framesPerTurn; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " at " << ratio);
            ASSERT_TRUE(test::spinUntil([&] { return spinner.frame() == frame; }, std::chrono::seconds(10)));
            const auto drawn = [&](QColor under) {
                QImage image(QSize(14, 14) * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(under);
                spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                return image;
            };
            spinner.setBackground(LagwardenColors::surface);
            const QImage drawnAnew = drawn(Qt::black);
            const QImage copied = drawn(Qt::black);
            spinner.setBackground(Qt::transparent);
            const QImage over = drawn(LagwardenColors::surface);
            EXPECT_TRUE(drawnAnew == over);
            EXPECT_TRUE(copied == over);
        }
    }
}

TEST(ResultSentences, ReadinessFooterNamesWhatHoldsTheScoreDown)
{
    const AppLocalizations strings = appStrings(nullptr);
    struct Case {
        int latency, jitter, bufferbloat;
        QString text;
    };
    const Case cases[] = {
        { 90, 85, 30, strings.speedReadinessBloatHolding(88) }, // 87.5 rounds up
        { 70, 70, 49, strings.speedReadinessBloatHolding(70) },
        { 69, 90, 40, strings.speedReadinessWeakestBufferbloat() }, // 40, 69, 90: 29 apart
        { 70, 70, 50, strings.speedReadinessWeakestBufferbloat() }, // 50 is not below 50: 50, 70, 70
        { 82, 95, 80, strings.speedReadinessBalanced() }, { 50, 60, 95, strings.speedReadinessSeveral() },
        { 60, 60, 90, strings.speedReadinessSeveral() }, { 40, 40, 90, strings.speedReadinessSeveral() },
        { 40, 70, 90, strings.speedReadinessWeakestLatency() }, { 90, 40, 95, strings.speedReadinessWeakestJitter() },
        { 79, 94, 95, strings.speedReadinessWeakestLatency() }, // 79 is below 80
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " " << c.jitter << " " << c.bufferbloat);
        EXPECT_EQ(readinessFooter(strings, c.latency, c.jitter, c.bufferbloat, 100), c.text);
    }
    EXPECT_EQ(readinessFooter(strings, 90, 85, 30, 100),
        QStringLiteral("Bufferbloat is holding this score down on its own. Fix it and this reads 88."));
}

// Without a measured grade there is no bufferbloat part: the sentence weighs the two others and never
// names bufferbloat, nor "the three".
TEST(ResultSentences, ReadinessFooterWithoutAGradeSpeaksOfTwoParts)
{
    const AppLocalizations strings = appStrings(nullptr);
    struct Case {
        int latency, jitter;
        QString text;
    };
    const Case cases[] = {
        { 90, 85, strings.speedReadinessBalanced() },
        { 80, 80, strings.speedReadinessBalanced() },
        { 69, 97, strings.speedReadinessWeakerLatency() },
        { 97, 60, strings.speedReadinessWeakerJitter() },
        { 60, 70, strings.speedReadinessSeveral() }, // 10 apart
        { 50, 50, strings.speedReadinessSeveral() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " " << c.jitter);
        EXPECT_EQ(readinessFooter(strings, c.latency, c.jitter, std::nullopt, 100), c.text);
        EXPECT_FALSE(c.text.contains(QStringLiteral("Bufferbloat")));
    }
}

// The score weighs packet loss though no bar shows it: when every drawn part is sound but the loss part is
// not (below 80, as for any part), the loss is named instead of a balanced score. A weak drawn part, or
// bufferbloat alone, keeps its sentence whatever was lost; without loss nothing changes.
TEST(ResultSentences, ReadinessFooterNamesTheLossWhenTheDrawnPartsAreSound)
{
    const AppLocalizations strings = appStrings(nullptr);
    struct Case {
        int latency, jitter;
        std::optional<int> bufferbloat;
        int loss;
        QString text;
    };
    const Case cases[] = {
        // Loss alone holds the score down.
        { 100, 100, std::nullopt, 0, strings.speedReadinessLossHolding() }, // the walk: 42 % of the pings lost
        { 100, 100, 100, 0, strings.speedReadinessLossHolding() },
        { 82, 95, 80, 79, strings.speedReadinessLossHolding() },
        { 80, 80, std::nullopt, 70, strings.speedReadinessLossHolding() },
        // Loss that a part at 80 or more would not be blamed for either.
        { 100, 100, 100, 80, strings.speedReadinessBalanced() },
        { 82, 95, 80, 90, strings.speedReadinessBalanced() },
        { 90, 85, std::nullopt, 80, strings.speedReadinessBalanced() },
        // Loss with a weak drawn part: the part's sentence stays.
        { 40, 70, 90, 0, strings.speedReadinessWeakestLatency() },
        { 50, 60, 95, 0, strings.speedReadinessSeveral() },
        { 90, 85, 30, 0, strings.speedReadinessBloatHolding(88) },
        { 79, 94, 95, 50, strings.speedReadinessWeakestLatency() },
        { 69, 97, std::nullopt, 0, strings.speedReadinessWeakerLatency() },
        { 60, 70, std::nullopt, 0, strings.speedReadinessSeveral() },
        // No loss: as before.
        { 100, 100, 100, 100, strings.speedReadinessBalanced() },
        { 100, 100, std::nullopt, 100, strings.speedReadinessBalanced() },
        { 90, 40, 95, 100, strings.speedReadinessWeakestJitter() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.latency << " " << c.jitter << " " << c.bufferbloat.value_or(-1) << " " << c.loss);
        EXPECT_EQ(readinessFooter(strings, c.latency, c.jitter, c.bufferbloat, c.loss), c.text);
    }
    EXPECT_EQ(
        readinessFooter(strings, 100, 100, std::nullopt, 0), QStringLiteral("Packet loss is holding this score down."));
}

TEST(ResultSentences, BloatSentenceFollowsTheWorstLoadedPhaseAndTheSlowFlag)
{
    const AppLocalizations strings = appStrings(nullptr);
    const QString idle = QStringLiteral("12 ms");
    const QString loaded = QStringLiteral("148 ms");
    ConnectionTestResult down;
    down.loadedLatencyDownMs = 148;
    down.loadedLatencyUpMs = 40;
    ConnectionTestResult up = down;
    up.loadedLatencyUpMs = 150;
    ConnectionTestResult both = down;
    both.loadedLatencyCombinedMs = 160;
    struct Case {
        const char *name;
        const ConnectionTestResult &result;
        bool slow;
        QString text;
    };
    const Case cases[] = {
        { "down", down, false, strings.speedHeroBodyBloatDown(loaded, idle) },
        { "down, slow", down, true, strings.speedHeroBodyBloatDownSlow(loaded, idle) },
        { "up", up, false, strings.speedHeroBodyBloat(loaded, idle) },
        { "up, slow", up, true, strings.speedHeroBodyBloatSlow(loaded, idle) },
        { "both", both, false, strings.speedHeroBodyBloatBoth(loaded, idle) },
        { "both, slow", both, true, strings.speedHeroBodyBloatBothSlow(loaded, idle) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bloatSentence(strings, c.result, idle, loaded, c.slow), c.text);
    }
    // The loaded figure comes first in the sentence, the idle one second.
    EXPECT_EQ(bloatSentence(strings, both, idle, loaded, true),
        QStringLiteral("Two faults, not one. When it downloads and uploads at once, the line answers in 148 ms "
                       "instead of 12 ms — and the speed above is short of what a call needs on its own."));
}

// The upload service against the service stand-in, with a real identity file in a temporary folder. The
// time limit is short for the failures that wait for it.
struct UploadHarness {
    explicit UploadHarness(std::chrono::milliseconds timeLimit = 300ms)
        : service(
            std::make_shared<QNetworkAccessManager>(), [] { return std::make_shared<QNetworkAccessManager>(); },
            stand.baseUrl(), std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock),
            test::ServiceStandIn::appKey(), timeLimit)
    {
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ServiceStandIn stand;
    ResultUploadService service;

    static ConnectionTestResult resultAt(int second)
    {
        ConnectionTestResult result;
        result.timestamp = Instant::fromMilliseconds(1'714'579'449'000).addSeconds(second);
        result.idleLatencyMs = 12;
        result.loadedLatencyDownMs = 80;
        result.loadedLatencyUpMs = 40;
        return result;
    }
};

TEST(ResultSyncStatusLineWidget, SpeaksOnlyAboutTheResultOnScreen)
{
    // The answer is slow enough that the saving state is there to see before it, and the time limit far
    // beyond it, so a slow machine cannot turn the save into a time-out.
    UploadHarness h(60s);
    test::HttpResponse slow = test::HttpResponse::json(200, Json { { "id", "r-1" } });
    slow.delayBeforeHead = 1s;
    h.stand.answer("POST", test::ServiceStandIn::submitResultPath, [slow](const test::HttpRequest &) { return slow; });
    int retries = 0;
    const ConnectionTestResult shownResult = UploadHarness::resultAt(10);
    ResultSyncStatusLine line({ QStringLiteral("sync"), &h.service, shownResult.timestamp, [&retries] { ++retries; } });
    test::showAt(&line, QSize(640, 60));
    // Nothing uploaded yet: no room taken.
    EXPECT_FALSE(line.isSpeaking());
    EXPECT_EQ(line.heightForWidth(640), 0);

    // An older result is uploaded and saved: still nothing about the one on screen.
    test::waitFor(h.service.upload(UploadHarness::resultAt(0)));
    test::settle();
    EXPECT_EQ(h.service.status(), ResultSyncStatus::saved);
    EXPECT_FALSE(line.isSpeaking());
    EXPECT_EQ(line.heightForWidth(640), 0);

    // The result on screen: saving while the upload runs, then saved.
    auto upload = h.service.upload(shownResult);
    test::settle();
    EXPECT_TRUE(line.isSpeaking());
    EXPECT_EQ(line.textView()->text(), QStringLiteral("Saving to cloud history…"));
    EXPECT_EQ(line.icon()->icon(), AppIcon::outlined(QStringLiteral("cloud_upload")));
    EXPECT_FALSE(line.retryButton()->isVisible());
    test::waitFor(std::move(upload));
    test::settle();
    EXPECT_EQ(line.textView()->text(), QStringLiteral("Saved to cloud history."));
    EXPECT_EQ(line.icon()->icon(), AppIcon::outlined(QStringLiteral("cloud_done")));
    EXPECT_EQ(line.icon()->size(), QSize(18, 18));
    EXPECT_FALSE(line.retryButton()->isVisible());
    EXPECT_GT(line.heightForWidth(640), 0);
    EXPECT_EQ(retries, 0);
}

TEST(ResultSyncStatusLineWidget, EveryFailureLooksTheSameAndOffersARetry)
{
    const std::pair<const char *, test::HttpResponse> answers[] = {
        { "rejected", test::HttpResponse::json(500, Json { { "error", "down" } }) },
        { "invalid response", test::HttpResponse::text(200, "<html>ok</html>") },
        { "timeout", test::HttpResponse::neverAnswer() },
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        UploadHarness h;
        const test::HttpResponse response = answer;
        h.stand.answer(
            "POST", test::ServiceStandIn::submitResultPath, [response](const test::HttpRequest &) { return response; });
        int retries = 0;
        const ConnectionTestResult result = UploadHarness::resultAt(0);
        ResultSyncStatusLine line({ QStringLiteral("sync"), &h.service, result.timestamp, [&retries] { ++retries; } });
        test::showAt(&line, QSize(640, 60));
        test::waitFor(h.service.upload(result));
        test::settle();
        EXPECT_NE(h.service.status(), ResultSyncStatus::saved);
        EXPECT_EQ(line.textView()->text(), QStringLiteral("Saved on this device. Cloud save has not been confirmed."));
        EXPECT_EQ(line.icon()->icon(), AppIcon::outlined(QStringLiteral("cloud_upload")));
        ASSERT_TRUE(line.retryButton()->isVisible());
        EXPECT_EQ(line.retryButton()->text(), QStringLiteral("Retry cloud save"));
        test::click(line.retryButton());
        EXPECT_EQ(retries, 1); // the user's retry, never one of its own
        EXPECT_EQ(h.stand.requestsTo(test::ServiceStandIn::submitResultPath).size(), 1u);
    }
}

TEST(ToolCardScreenshots, StatesAndTheSyncLine)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    for (const ToolCardState state :
        { ToolCardState::empty, ToolCardState::error, ToolCardState::running, ToolCardState::result }) {
        CardParts own;
        layout->addWidget(new ToolCard(devicesCard(
            state, own, [] {}, ToolCardFixLink { QStringLiteral("See how to quiet the busy device"), [] {} })));
    }
    layout->addStretch();
    test::showAt(&window, QSize(720, 900));
    const QFileInfo file(test::grabPng(&window, QStringLiteral("tool-cards")));
    EXPECT_TRUE(file.exists());
    EXPECT_GT(file.size(), 1000);
}

} // namespace
} // namespace lagwarden
