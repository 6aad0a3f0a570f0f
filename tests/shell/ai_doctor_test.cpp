#include "ui/desktop/assistant/ai_doctor_panel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/home/connection_history_store.h"
#include "services/support/minidump_summary.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/minidump_writer.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/assistant/ai_doctor_surface.h"
#include "ui/desktop/assistant/copilot_analysis_card.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/surface_header.h"
#include "ui/desktop/support/feedback_host.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/focus_group.h"
#include "ui/runtime/lazy_row_list.h"

namespace lagwarden {
namespace {

using test::findByKey;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

ConnectionTestResult resultAgo(const test::FakeClock &clock, qint64 seconds, double idle, double worst)
{
    ConnectionTestResult result;
    result.timestamp = clock.now().addSeconds(-seconds);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 90.0;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = idle;
    result.loadedLatencyDownMs = worst;
    result.loadedLatencyUpMs = idle;
    return result;
}

QString shownText(const QWidget *root, const QString &key)
{
    if (auto *view = findByKey<TextView>(root, key))
        return view->text();
    if (auto *label = findByKey<QLabel>(root, key))
        return label->text();
    ADD_FAILURE() << "no text " << key.toStdString();
    return {};
}

bool isShown(const QWidget *root, const QString &key)
{
    const QWidget *found = findByKey(root, key);
    return found && found->isVisibleTo(root);
}

class AiDoctorScreens : public ::testing::Test {
protected:
    void start(QList<ConnectionTestResult> history, QByteArray ledger = {})
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
        if (!ledger.isEmpty())
            dirs.writeSupportFile(QStringLiteral("lagwarden/changes.json"), ledger);
        if (!history.isEmpty()) {
            ConnectionHistoryStore store(dirs.directories(), clock);
            test::waitFor(store.save(history));
        }
        test::ControllerKit kit(dirs.directories(), clock);
        if (withServiceRows) {
            // The stand-in's OS-settings rows name "win-nagle" and "win-rss".
            kit.serviceBaseUrl = stand.baseUrl();
            kit.appKey = ServiceStandIn::appKey();
        }
        kit.telemetry = &telemetry;
        kit.diagnosticChat = withoutServiceAddress ? &offlineChat : &chat;
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }
    void showShell(QSize size = QSize(1280, 800))
    {
        shell
            = std::make_unique<DesktopShell>(features.with(controller.get()), []() -> QCoro::Task<void> { co_return; });
        shell->setPickFile([this](QWidget *) { return pick(); });
        test::showAt(shell.get(), size);
        test::settle();
    }
    // The chat alone, as the aiDoctor section's host shows it.
    void showSection()
    {
        DashboardPage::Options options;
        options.go = [this](const DesktopTarget &target) { wentTo.append(target); };
        options.pickFile = [this](QWidget *) { return pick(); };
        page = std::make_unique<DashboardPage>(
            features.with(controller.get()), DesktopSection::aiDoctor, std::move(options));
        test::showAt(page.get(), QSize(1000, 1100));
        test::settle();
    }
    std::optional<QString> pick()
    {
        if (pickFails)
            throw std::runtime_error("no portal");
        return picked;
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    AiDoctorSurface *chatIn(const QWidget *root) const
    {
        return findByKey<AiDoctorSurface>(root, QStringLiteral("ai-doctor-surface"));
    }
    void ask(QWidget *root, const QString &question)
    {
        auto *input = findByKey<QPlainTextEdit>(root, QStringLiteral("ai-doctor-input"));
        ASSERT_NE(input, nullptr);
        input->setPlainText(question);
        test::click(findByKey(root, QStringLiteral("ai-doctor-send")));
    }
    void attach(QWidget *root, const QString &name, const QByteArray &bytes)
    {
        picked = writeFile(name, bytes);
        test::click(findByKey(root, QStringLiteral("ai-doctor-attach")));
    }
    const test::RecordingTelemetry::Event *event(const char *name) const
    {
        return telemetry.lastEvent(QLatin1String(name));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    ServiceStandIn stand;
    DiagnosticChatService chat { std::make_shared<QNetworkAccessManager>(), stand.baseUrl(), ServiceStandIn::appKey(),
        std::make_shared<test::FixedIdentityStore>() };
    // As a build without a service address composes it.
    DiagnosticChatService offlineChat { std::make_shared<QNetworkAccessManager>(), QString(), QString(),
        std::make_shared<test::FixedIdentityStore>() };
    bool withoutServiceAddress = false;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<DashboardPage> page;
    QList<DesktopTarget> wentTo;
    QTemporaryDir files;
    std::optional<QString> picked;
    bool pickFails = false;
    bool withServiceRows = false;
};

TEST_F(AiDoctorScreens, AskOpensThePanelOverTheSectionAndEscapeClosesIt)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showShell();
    auto *askButton = findByKey<QToolButton>(shell.get(), QStringLiteral("ask-ai-doctor"));
    ASSERT_NE(askButton, nullptr);
    EXPECT_TRUE(askButton->isVisible());
    EXPECT_FALSE(askButton->isChecked());
    test::click(askButton);

    ASSERT_TRUE(shell->isAiPanelOpen());
    QWidget *panel = findByKey(shell.get(), QStringLiteral("ai-doctor-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // Down to the strip the Feedback button stands in, which covers none of it.
    EXPECT_EQ(panel->geometry(), QRect(1280 - 360, 58, 360, 800 - 58 - shell->floatingStrip()));
    EXPECT_GE(shell->feedback()->button()->geometry().top(), panel->geometry().bottom());
    EXPECT_TRUE(askButton->isChecked());
    // No incident today: the evidence is where the user came from.
    EXPECT_EQ(shell->panelEvidence(), QStringLiteral("Opened from Home."));
    ASSERT_TRUE(event("ai.panel_opened"));
    EXPECT_EQ(event("ai.panel_opened")->properties, (Json { { "from", "home" } }));
    // The panel holds the aiDoctor section: the verdict card and the chat.
    EXPECT_NE(findByKey(panel, QStringLiteral("copilot-analysis-card")), nullptr);
    EXPECT_NE(chatIn(panel), nullptr);
    // In the narrow panel the question field is high enough for its whole hint.
    auto *input = findByKey<QPlainTextEdit>(panel, QStringLiteral("ai-doctor-input"));
    const QFontMetrics metrics = input->fontMetrics();
    const QRect hint = metrics.boundingRect(
        QRect(0, 0, input->viewport()->width() - 8, 1000), Qt::TextWordWrap, input->placeholderText());
    EXPECT_LE(hint.height(), input->viewport()->height());
    test::grabPng(shell.get(), QStringLiteral("ai-doctor-panel-over-home"));

    test::pressKey(shell.get(), Qt::Key_Escape);
    test::settle();
    EXPECT_FALSE(shell->isAiPanelOpen());
    EXPECT_EQ(findByKey(shell.get(), QStringLiteral("ai-doctor-panel")), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), askButton);
    // A second Escape changes nothing.
    test::pressKey(shell.get(), Qt::Key_Escape);
    EXPECT_FALSE(shell->isAiPanelOpen());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("ai.panel_opened")), 1);

    // The full page replaces the panel and has no Ask control of its own.
    test::click(askButton);
    ASSERT_TRUE(shell->isAiPanelOpen());
    test::click(findByKey(shell.get(), QStringLiteral("ai-doctor-panel-full-page")));
    EXPECT_EQ(shell->section(), DesktopSection::aiDoctor);
    EXPECT_FALSE(shell->isAiPanelOpen());
    EXPECT_FALSE(askButton->isVisible());
    // The page ends above the Feedback button: its send button is never under it.
    EXPECT_GE(shell->feedback()->button()->mapTo(shell.get(), QPoint()).y(),
        shell->page()->mapTo(shell.get(), QPoint(0, shell->page()->height())).y());
}

TEST_F(AiDoctorScreens, ThePanelIsOneTabGroupOnARaisedSurface)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showShell();
    test::click(findByKey(shell.get(), QStringLiteral("ask-ai-doctor")));
    AiDoctorPanel *panel = shell->aiPanel();
    ASSERT_NE(panel, nullptr);

    // The shadow falls on the section left of the panel, fading out before its reach, and stays right
    // under the panel.
    QWidget *shadow = panel->shadow();
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->geometry(), panel->geometry().adjusted(-16, 0, 0, 0));
    EXPECT_EQ(shell->children().indexOf(shadow) + 1, shell->children().indexOf(panel));
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    QImage cast(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    cast.fill(Qt::transparent);
    shadow->render(&cast, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_GT(qAlpha(cast.pixel(14, 300)), 0);
    EXPECT_EQ(qAlpha(cast.pixel(0, 300)), 0);
    EXPECT_EQ(panel->surface(), AiDoctorPanel::raisedSurface());

    // Surface changes are immediate with reduce motion, animated without.
    const AiDoctorPanel::Surface flat { QColor(Qt::darkRed), 0 };
    panel->setSurface(flat);
    EXPECT_EQ(panel->surface(), flat);
    features.preferences->setReduceMotion(false);
    panel->setSurface(AiDoctorPanel::raisedSurface());
    EXPECT_EQ(panel->targetSurface(), AiDoctorPanel::raisedSurface());
    EXPECT_NE(panel->surface(), AiDoctorPanel::raisedSurface());
    ASSERT_TRUE(test::spinUntil([&] { return panel->surface() == AiDoctorPanel::raisedSurface(); }));

    // An answer adds its rating buttons after everything else in the window was made; Tab still reaches
    // them in the panel's reading order, between the card and the question field.
    ask(panel, QStringLiteral("Why?"));
    ASSERT_TRUE(test::spinUntil([&] { return !chatIn(panel)->isBusy(); }));
    test::settle();
    const QList<QWidget *> stops = FocusGroup::tabStops(panel);
    ASSERT_GE(stops.size(), 4);
    const qsizetype analyze = stops.indexOf(findByKey(panel, QStringLiteral("copilot-analyze")));
    const qsizetype rating = stops.indexOf(findByKey(panel, QStringLiteral("ai-feedback-1-resolved")));
    const qsizetype input = stops.indexOf(findByKey(panel, QStringLiteral("ai-doctor-input")));
    ASSERT_GE(analyze, 0);
    EXPECT_LT(analyze, rating);
    EXPECT_LT(rating, input);
    EXPECT_EQ(stops.first(), findByKey(panel, QStringLiteral("ai-doctor-panel-full-page")));
    const auto tab = [](bool forward) {
        test::pressKey(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    };
    stops.first()->setFocus(Qt::OtherFocusReason);
    for (qsizetype i = 1; i < stops.size(); ++i) {
        tab(true);
        ASSERT_EQ(QApplication::focusWidget(), stops[i]) << i;
    }
    // Past the last stop the focus leaves the panel, and comes back to that stop.
    tab(true);
    QWidget *after = QApplication::focusWidget();
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(panel->isAncestorOf(after));
    tab(false);
    EXPECT_EQ(QApplication::focusWidget(), stops.last());
    // Before the first stop likewise; from there Tab enters at the first stop again.
    stops.first()->setFocus(Qt::OtherFocusReason);
    tab(false);
    QWidget *before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(panel->isAncestorOf(before));
    tab(true);
    EXPECT_EQ(QApplication::focusWidget(), stops.first());
}

// The question typed in the side panel was lost when "Open full page" opened the assistant's page.
TEST_F(AiDoctorScreens, TheSidePanelsQuestionGoesOnInTheFullPage)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showShell();
    test::click(findByKey<QToolButton>(shell.get(), QStringLiteral("ask-ai-doctor")));
    QWidget *panel = findByKey(shell.get(), QStringLiteral("ai-doctor-panel"));
    ASSERT_NE(panel, nullptr);
    auto *input = findByKey<QPlainTextEdit>(panel, QStringLiteral("ai-doctor-input"));
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->isEnabled());
    input->setFocus();
    test::type(input, QStringLiteral("Why is my ping high?"));
    ASSERT_NE(chatIn(panel), nullptr);
    EXPECT_EQ(chatIn(panel)->draft(), QStringLiteral("Why is my ping high?"));
    test::click(findByKey(panel, QStringLiteral("ai-doctor-panel-full-page")));
    ASSERT_TRUE(test::spinUntil([&] {
        return shell->section() == DesktopSection::aiDoctor && !shell->isAiPanelOpen() && shell->page()
            && chatIn(shell->page());
    }));
    EXPECT_EQ(chatIn(shell->page())->draft(), QStringLiteral("Why is my ping high?"));
}

TEST_F(AiDoctorScreens, TheFixSectionsEvidenceNamesTheChangesInForce)
{
    using test::StoredChangeEntry;
    start({ resultAgo(clock, 60, 20.0, 40.0) },
        test::storedChangeLedger(std::vector<StoredChangeEntry> {
            { "mac:macos-dns-servers", "active" },
            { "mac:macos-flush-dns", "undone", "persistent", R"(["aiDoctor"])", "2026-01-01T11:00:00.000",
                R"(,"undoneAt":"2026-01-01T11:00:00.000")" },
            { "mac-fix:connection:Automatic:", "changedSince" },
        }));
    showShell();
    const AppLocalizations strings = appStrings(shell.get());
    shell->_select(DesktopSection::fix);
    shell->_openAiPanel();
    const QString evidence = shell->panelEvidence().value_or(QString());
    const QStringList paragraphs = evidence.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 2) << evidence.toStdString();
    EXPECT_EQ(paragraphs[0], strings.deskAiPanelOpenedFrom(_identity(strings, DesktopSection::fix).title));
    EXPECT_TRUE(paragraphs[1].startsWith(QStringLiteral("Lagwarden changes in place: ")))
        << paragraphs[1].toStdString();
    EXPECT_EQ(paragraphs[1].count(QStringLiteral(", ")), 1);
    shell->_closeAiPanel();

    // Elsewhere the changes are not named.
    shell->_select(DesktopSection::investigate);
    shell->_openAiPanel();
    EXPECT_FALSE(shell->panelEvidence()->contains(QStringLiteral("changes in place")));
    EXPECT_EQ(event("ai.panel_opened")->properties, (Json { { "from", "investigate" } }));
}

TEST_F(AiDoctorScreens, TheVerdictCardAnalyzesAndListsOnlyNamedFixes)
{
    stand.answer("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) {
        return HttpResponse::json(200,
            Json { { "summary", "<b>Upload</b> queue." }, { "confidence", "high" }, { "likelyCauses", Json::array() },
                { "nextActions", Json::array({ "Limit uploads." }) },
                { "hostFixes",
                    Json::array({ Json { { "operationId", "win-eee" }, { "rationale", "Not in the rows." } },
                        Json { { "operationId", "win-rss" }, { "rationale", "Windows only." } },
                        Json { { "operationId", "macos-renew-dhcp" }, { "rationale", "A new lease." } } }) } });
    });
    withServiceRows = true;
    start({ resultAgo(clock, 60, 20.0, 250.0) });
    ASSERT_TRUE(test::spinUntil([&] { return features.optimization->recommendations().size() == 2; }));
    showSection();
    auto *analyze = findByKey<AiActionButton>(page.get(), QStringLiteral("copilot-analyze"));
    ASSERT_NE(analyze, nullptr);
    EXPECT_TRUE(analyze->isEnabled());
    EXPECT_EQ(analyze->labelText(), appStrings(page.get()).deskAnalyze());
    test::click(analyze);
    ASSERT_TRUE(test::spinUntil([&] { return features.assistant->copilotAnalysis().has_value(); }));
    test::settle();

    // The service's markup is shown as it came, as text.
    EXPECT_EQ(shownText(page.get(), QStringLiteral("copilot-summary")), QStringLiteral("<b>Upload</b> queue."));
    EXPECT_EQ(shownText(page.get(), QStringLiteral("copilot-confidence")),
        QStringLiteral("Latest analysis · high confidence"));
    EXPECT_EQ(findByKey(page.get(), QStringLiteral("copilot-causes-title")), nullptr);
    EXPECT_EQ(shownText(page.get(), QStringLiteral("copilot-actions-0")), QStringLiteral("— Limit uploads."));
    // A fix no settings row names is left out; a row's name labels the other; each leads to the fix section.
    EXPECT_EQ(findByKey(page.get(), QStringLiteral("copilot-fix-win-eee")), nullptr);
    EXPECT_EQ(
        shownText(page.get(), QStringLiteral("copilot-fix-label-win-rss")), QStringLiteral("Receive-side scaling"));
    EXPECT_EQ(shownText(page.get(), QStringLiteral("copilot-fix-label-macos-renew-dhcp")),
        appStrings(page.get()).aiFixRenewDhcp());
    test::click(findByKey(page.get(), QStringLiteral("copilot-fix-review-macos-renew-dhcp")));
    ASSERT_EQ(wentTo.size(), 1);
    EXPECT_EQ(wentTo[0], (DesktopTarget { DesktopSection::fix, DesktopPanel::aiSuggestions }));
    EXPECT_EQ(DashboardPage::_hostFixViews(page.get(), features.assistant.get(), *features.optimization),
        (QList<HostFixView> { { "win-rss", "Receive-side scaling", "Windows only." },
            { "macos-renew-dhcp", appStrings(page.get()).aiFixRenewDhcp(), "A new lease." } }));
    // A row's id names its fix; an id no row has gets no label.
    EXPECT_EQ(DashboardPage::_hostFixLabel(page.get(), *features.optimization, QStringLiteral("win-nagle")),
        QStringLiteral("Nagle's algorithm"));
    EXPECT_EQ(DashboardPage::_hostFixLabel(page.get(), *features.optimization, QStringLiteral("win-tcp-autotuning")),
        std::nullopt);
    test::grabPng(page.get(), QStringLiteral("ai-doctor-section"));
}

TEST_F(AiDoctorScreens, WithoutATestTheChatAndTheCardWait)
{
    start({});
    showSection();
    EXPECT_FALSE(findByKey(page.get(), QStringLiteral("copilot-analyze"))->isEnabled());
    EXPECT_TRUE(isShown(page.get(), QStringLiteral("copilot-needs-test")));
    EXPECT_TRUE(isShown(page.get(), QStringLiteral("ai-doctor-hint")));
    EXPECT_FALSE(findByKey(page.get(), QStringLiteral("ai-doctor-input"))->isEnabled());
    EXPECT_FALSE(findByKey(page.get(), QStringLiteral("ai-doctor-send"))->isEnabled());

    // Context evidence opens the gate at 40 characters after trimming, not at 39.
    AiDoctorSurface *surface = chatIn(page.get());
    for (const auto &[length, open] : { std::pair { 39, false }, std::pair { 40, true } }) {
        surface->setInputs(
            { {}, &chat, {}, QStringLiteral("  ") + QString(length, QLatin1Char('x')) + QStringLiteral("\n"), {} });
        EXPECT_EQ(surface->_hasEvidenceForSend(), open) << length;
        EXPECT_EQ(findByKey(page.get(), QStringLiteral("ai-doctor-send"))->isEnabled(), open) << length;
    }
    // An attachment opens it too.
    surface->setInputs({ {}, &chat, {}, std::nullopt, {} });
    attach(page.get(), QStringLiteral("ping.log"), "ping 12 ms");
    EXPECT_TRUE(surface->_hasEvidenceForSend());
}

TEST_F(AiDoctorScreens, AnAnswerIsPlainTextAndNothingInItOpensOrLoads)
{
    const QString hostile
        = QStringLiteral("<b>x</b> <a href=\"%1/clicked\">y</a> <img src=\"%1/pixel.png\">").arg(stand.baseUrl());
    // The answer waits long enough for the busy state to be seen on a loaded machine.
    stand.answer("POST", ServiceStandIn::chatPath, [hostile](const HttpRequest &) {
        HttpResponse answer = HttpResponse::text(200, hostile.toUtf8());
        answer.delayBeforeHead = std::chrono::seconds(2);
        return answer;
    });
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showSection();
    ask(page.get(), QStringLiteral("  Why is it slow?  "));
    AiDoctorSurface *surface = chatIn(page.get());
    EXPECT_TRUE(surface->isBusy());
    EXPECT_TRUE(isShown(page.get(), QStringLiteral("ai-doctor-busy")));
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); }));
    test::settle();

    ASSERT_EQ(surface->messages().size(), 2);
    EXPECT_EQ(surface->messages()[0], (AiChatMessage { QStringLiteral("user"), QStringLiteral("Why is it slow?") }));
    auto *answer = findByKey<QLabel>(page.get(), QStringLiteral("ai-doctor-message-text-1"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->textFormat(), Qt::PlainText);
    EXPECT_EQ(answer->text(), hostile);
    EXPECT_FALSE(answer->openExternalLinks());
    EXPECT_FALSE(answer->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_TRUE(answer->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::click(answer);
    test::settle();
    // Nothing was fetched or followed from the answer.
    EXPECT_TRUE(stand.requestsTo(QStringLiteral("/pixel.png")).empty());
    EXPECT_TRUE(stand.requestsTo(QStringLiteral("/clicked")).empty());

    const Json sent { { "tests", 1 }, { "attachment", false }, { "screenshot", false }, { "context", false } };
    EXPECT_EQ(event("ai.chat_sent")->properties, sent);
    EXPECT_EQ(event("ai.chat_answered")->properties, sent);
    test::grabPng(page.get(), QStringLiteral("ai-doctor-answer"));
}

TEST_F(AiDoctorScreens, OnlyTheBubblesNearTheViewAreMade)
{
    QStringList lines;
    for (int i = 1; i <= 30; ++i)
        lines.append(QStringLiteral("Line %1 of the answer.").arg(i));
    const QString longAnswer = lines.join(QLatin1Char('\n'));
    stand.answer("POST", ServiceStandIn::chatPath,
        [longAnswer](const HttpRequest &) { return HttpResponse::text(200, longAnswer.toUtf8()); });
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showSection();
    AiDoctorSurface *surface = chatIn(page.get());
    for (int i = 0; i < 6; ++i) {
        ask(page.get(), QStringLiteral("Question %1").arg(i));
        ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); })) << i;
        ASSERT_EQ(surface->messages().size(), 2 * (i + 1));
    }
    auto *list = findByKey<LazyRowList>(page.get(), QStringLiteral("ai-doctor-messages"));
    ASSERT_NE(list, nullptr);
    QScrollBar *bar = list->verticalScrollBar();
    // After the answer the list scrolls to its end, making the last bubbles on the way.
    ASSERT_TRUE(test::spinUntil([&] { return surface->findChildren<QPropertyAnimation *>().isEmpty(); }));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    test::settle();
    EXPECT_EQ(list->count(), 12);
    const auto checkMade = [&](int expected, int absent) {
        const QList<int> made = list->madePositions();
        EXPECT_LT(made.size(), 12);
        EXPECT_TRUE(made.contains(expected)) << expected;
        EXPECT_FALSE(made.contains(absent)) << absent;
        EXPECT_EQ(findByKey(page.get(), QStringLiteral("ai-doctor-message-text-%1").arg(absent)), nullptr);
        // The made rows stand one under the other, each where the list counts it.
        for (const int position : made)
            EXPECT_EQ(list->row(position)->y(), list->rowTop(position)) << position;
        const QRect view(0, bar->value(), list->viewport()->width(), list->viewport()->height());
        EXPECT_TRUE(list->row(expected)->geometry().intersects(view)) << expected;
    };
    checkMade(11, 0);
    EXPECT_EQ(list->rowTop(12), list->widget()->height());
    EXPECT_EQ(findByKey<QLabel>(page.get(), QStringLiteral("ai-doctor-message-text-11"))->text(), longAnswer);

    // Back at the top the first bubbles are made and the last ones dropped.
    bar->setValue(0);
    test::settle();
    checkMade(0, 11);
    auto *first = findByKey<QLabel>(page.get(), QStringLiteral("ai-doctor-message-text-0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Question 0"));
    EXPECT_EQ(first->textFormat(), Qt::PlainText);
    EXPECT_EQ(surface->messages().size(), 12);
}

TEST_F(AiDoctorScreens, AFailedSendTakesTheQuestionBackAndKeepsTheAttachment)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showSection();
    AiDoctorSurface *surface = chatIn(page.get());
    attach(page.get(), QStringLiteral("router.log"), "wan0 drops 3");
    ASSERT_TRUE(surface->attachment());
    stand.answer("POST", ServiceStandIn::chatPath, [](const HttpRequest &) {
        return HttpResponse::json(503, Json { { "error", "Try again in a minute." }, { "code", "busy" } });
    });
    ask(page.get(), QStringLiteral("What now?"));
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); }));
    test::settle();
    EXPECT_TRUE(surface->messages().isEmpty());
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-error")), QStringLiteral("Try again in a minute."));
    EXPECT_TRUE(surface->attachment());
    EXPECT_EQ(findByKey<QPlainTextEdit>(page.get(), QStringLiteral("ai-doctor-input"))->toPlainText(),
        QStringLiteral("What now?"));
    EXPECT_EQ(event("ai.chat_failed")->properties,
        (Json { { "tests", 1 }, { "attachment", true }, { "screenshot", false }, { "context", false },
            { "code", "busy" } }));
    // The request carried the file under its header.
    EXPECT_EQ(stand.bodiesTo(ServiceStandIn::chatPath).back()["pastedEvidence"],
        "--- User-attached file: router.log ---\nwan0 drops 3");

    // Unreachable: one sentence. The next send clears the error line first.
    stand.answer("POST", ServiceStandIn::chatPath, [](const HttpRequest &) {
        HttpResponse gone = HttpResponse::closeWithoutAnswer();
        gone.delayBeforeHead = std::chrono::milliseconds(300);
        return gone;
    });
    ask(page.get(), QStringLiteral("And now?"));
    EXPECT_FALSE(surface->errorLine());
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); }));
    EXPECT_EQ(surface->errorLine(), appStrings(page.get()).vizAiDoctorUnreachable());
    EXPECT_EQ(event("ai.chat_failed")->properties["code"], "network");

    // A blank question sends nothing.
    const std::size_t before = stand.requestsTo(ServiceStandIn::chatPath).size();
    ask(page.get(), QStringLiteral("   "));
    EXPECT_EQ(stand.requestsTo(ServiceStandIn::chatPath).size(), before);
}

TEST_F(AiDoctorScreens, WithoutAServiceAddressEachActionSaysItIsNotSetUp)
{
    withoutServiceAddress = true;
    start({ resultAgo(clock, 60, 20.0, 250.0) });
    showSection();
    const QString notSetUp = appStrings(page.get()).vizServiceNotConfigured();
    AiDoctorSurface *surface = chatIn(page.get());
    ask(page.get(), QStringLiteral("Why is it slow?"));
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); }));
    test::settle();
    // The question stays in the field and the line says what is missing, not that the service was down.
    EXPECT_TRUE(surface->messages().isEmpty());
    EXPECT_EQ(surface->errorLine(), notSetUp);
    EXPECT_EQ(findByKey<QPlainTextEdit>(page.get(), QStringLiteral("ai-doctor-input"))->toPlainText(),
        QStringLiteral("Why is it slow?"));
    EXPECT_EQ(event("ai.chat_failed")->properties["code"], "not_configured");

    test::click(findByKey(page.get(), QStringLiteral("copilot-analyze")));
    ASSERT_TRUE(test::spinUntil([&] { return !features.assistant->isAnalyzingWithAi(); }));
    test::settle();
    EXPECT_EQ(shownText(page.get(), QStringLiteral("copilot-error")), notSetUp);
    EXPECT_TRUE(stand.requestsTo(ServiceStandIn::chatPath).empty());
    EXPECT_TRUE(stand.requestsTo(ServiceStandIn::copilotPath).empty());
}

TEST_F(AiDoctorScreens, EachAnswerIsRatedOnce)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showSection();
    AiDoctorSurface *surface = chatIn(page.get());
    ask(page.get(), QStringLiteral("Why?"));
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy(); }));
    test::settle();
    stand.answer("POST", ServiceStandIn::aiFeedbackPath, [](const HttpRequest &) {
        HttpResponse slow = HttpResponse::json(200, Json::object());
        slow.delayBeforeHead = std::chrono::milliseconds(200);
        return slow;
    });
    test::click(findByKey(page.get(), QStringLiteral("ai-feedback-1-resolved")));
    EXPECT_EQ(surface->outcomeStates().at(1), QStringLiteral("saving"));
    for (const char *outcome : { "resolved", "partially_resolved", "not_resolved" })
        EXPECT_FALSE(findByKey(page.get(), QStringLiteral("ai-feedback-1-") + QLatin1String(outcome))->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return surface->outcomeStates().at(1) == QLatin1String("saved"); }));
    test::settle();
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-feedback-1-state")), appStrings(page.get()).aiFeedbackThanks());
    EXPECT_EQ(findByKey(page.get(), QStringLiteral("ai-feedback-1-resolved")), nullptr);
    EXPECT_EQ(stand.bodiesTo(ServiceStandIn::aiFeedbackPath).back()["outcome"], "resolved");

    // A failed report shows its text and never the buttons again; a question cannot be rated.
    stand.answer("POST", ServiceStandIn::aiFeedbackPath, [](const HttpRequest &) {
        return HttpResponse::json(500, Json { { "error", "Not saved today." } });
    });
    ask(page.get(), QStringLiteral("And?"));
    ASSERT_TRUE(test::spinUntil([&] { return !surface->isBusy() && surface->messages().size() == 4; }));
    test::settle();
    surface->_reportOutcome(2, QStringLiteral("resolved"));
    EXPECT_FALSE(surface->outcomeStates().contains(2));
    test::click(findByKey(page.get(), QStringLiteral("ai-feedback-3-not_resolved")));
    ASSERT_TRUE(test::spinUntil([&] { return surface->outcomeStates().at(3) != QLatin1String("saving"); }));
    test::settle();
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-feedback-3-state")), QStringLiteral("Not saved today."));
}

TEST_F(AiDoctorScreens, AttachmentsAndTheirNotices)
{
    start({ resultAgo(clock, 60, 20.0, 40.0) });
    showSection();
    AiDoctorSurface *surface = chatIn(page.get());

    attach(page.get(), QStringLiteral("long.LOG"), QByteArray(20'000, 'a'));
    ASSERT_TRUE(surface->attachment());
    EXPECT_TRUE(surface->attachment()->truncated);
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-attachment-name")), QStringLiteral("long.LOG"));
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-attachment-note")),
        QStringLiteral("Only the first 12,000 characters were attached and will be sent for analysis."));

    // The review dialog's shorter text replaces it and the note follows.
    test::click(findByKey(page.get(), QStringLiteral("ai-doctor-attachment-review")));
    DialogLayer *layer = DialogLayer::of(page.get());
    ASSERT_EQ(layer->openCount(), 1);
    findByKey<QPlainTextEdit>(layer->topDialog(), QStringLiteral("ai-doctor-review-text"))
        ->setPlainText(QStringLiteral("short"));
    test::click(findByKey(layer->topDialog(), QStringLiteral("ai-doctor-review-attach")));
    ASSERT_TRUE(test::spinUntil([&] { return surface->attachment()->text == QLatin1String("short"); }));
    test::settle();
    EXPECT_FALSE(surface->attachment()->truncated);
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-attachment-note")),
        QStringLiteral("Its contents will be sent for analysis."));

    // A dump from the kit's writer is summarized here.
    test::MinidumpWriter writer;
    writer.timeStamp = 1714579449;
    writer.system = test::MinidumpWriter::System {};
    attach(page.get(), QStringLiteral("game.dmp"), writer.write());
    ASSERT_TRUE(surface->attachment());
    EXPECT_EQ(surface->attachment()->text, summarizeMinidump(writer.write()));
    EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-attachment-note")),
        QStringLiteral("A text summary of the dump (no memory contents) will be sent for analysis."));

    // Refusals leave the attachment as it was and say why.
    struct Case {
        QString name;
        QByteArray bytes;
        QString notice;
    };
    const Case refusals[] = {
        { QStringLiteral("bill.pdf"), "%PDF",
            QStringLiteral("DE Vodezu can read text files (.txt, .log, .md, .csv, .json, .html) and Windows crash "
                           "dumps (.dmp, .mdmp). \"bill.pdf\" is not one of those.") },
        { QStringLiteral("bad.log"), QByteArray("ok \xFF"),
            QStringLiteral("\"bad.log\" does not look like a text file DE Vodezu can read.") },
        { QStringLiteral("fake.dmp"), "hello",
            QStringLiteral("\"fake.dmp\": This is not a Windows minidump: the MDMP signature is missing.") },
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name.toStdString());
        attach(page.get(), c.name, c.bytes);
        EXPECT_EQ(surface->notice(), c.notice);
        EXPECT_EQ(shownText(page.get(), QStringLiteral("ai-doctor-notice")), c.notice);
        EXPECT_EQ(surface->attachment()->name, QStringLiteral("game.dmp"));
    }
    picked = files.filePath(QStringLiteral("missing.txt"));
    test::click(findByKey(page.get(), QStringLiteral("ai-doctor-attach")));
    EXPECT_EQ(surface->notice(), QStringLiteral("Could not read \"missing.txt\"."));
    pickFails = true;
    test::click(findByKey(page.get(), QStringLiteral("ai-doctor-attach")));
    EXPECT_EQ(surface->notice(), QStringLiteral("Could not open the file picker."));
    pickFails = false;
    picked.reset();
    test::click(findByKey(page.get(), QStringLiteral("ai-doctor-attach")));
    EXPECT_FALSE(surface->notice());

    test::click(findByKey(page.get(), QStringLiteral("ai-doctor-attachment-remove")));
    EXPECT_FALSE(surface->attachment());
    EXPECT_FALSE(isShown(page.get(), QStringLiteral("ai-doctor-attachment")));
}

} // namespace
} // namespace lagwarden
