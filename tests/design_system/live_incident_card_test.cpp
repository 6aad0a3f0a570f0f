#include "ui/desktop/watch/live_incident_card.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/json.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/live_incident_store.h"
#include "support/fake_clock.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/text/text_view.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using test::findByKey;

const QString target = QStringLiteral("8.8.8.8");
const QString network = QStringLiteral("wifi:true:1");

// The card in a window over a real monitor whose history is the store file in a temporary folder.
class LiveIncidentCardTest : public ::testing::Test {
protected:
    ~LiveIncidentCardTest() override
    {
        window.reset();
        if (monitor)
            test::waitFor(monitor->saved());
        test::drainBackgroundWork();
    }

    // Writes the store file with these incidents (oldest first) before the monitor restores it.
    void storeIncidents(const std::vector<LiveIncident> &incidents, bool includeActivity = false)
    {
        Json list = Json::array();
        for (const LiveIncident &incident : incidents)
            list.push_back(incident.toJson());
        dirs.writeSupportFile(FileLiveIncidentStore::fileName,
            json::dump(Json { { "incidents", list }, { "includeActivity", includeActivity } }));
    }
    LiveIncident stored(qint64 minutesAgo, const QString &level, qint64 failedProbes,
        std::optional<QString> interruption = std::nullopt) const
    {
        LiveIncident incident;
        incident.startedAt = clock.now().addSeconds(-60 * minutesAgo).addMicroseconds(512'000);
        incident.id = QStringLiteral("live-%1-%2").arg(incident.startedAt.microsecondsSinceEpoch()).arg(minutesAgo);
        incident.target = target;
        incident.networkKey = network;
        incident.connectionKind = QStringLiteral("wifi");
        incident.baselineMs = 12.0;
        incident.lastBadAt = incident.startedAt.addSeconds(5);
        incident.endedAt = incident.startedAt.addSeconds(40);
        incident.level = level;
        incident.interruption = std::move(interruption);
        incident.samples = 40;
        incident.badSamples = 6;
        incident.failedProbes = failedProbes;
        if (failedProbes < incident.badSamples)
            incident.peakMs = 240.0;
        incident.log(incident.startedAt, QStringLiteral("Latency spike observed"));
        return incident;
    }
    void start(LiveIncidentMonitor::Capture capture = {})
    {
        monitor = std::make_unique<LiveIncidentMonitor>(
            std::move(capture), std::make_shared<FileLiveIncidentStore>(dirs.directories(), clock), clock);
        test::waitFor(monitor->restore());
        window = std::make_unique<QWidget>();
        card = new LiveIncidentCard(monitor.get(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(card);
        layout->addStretch();
        test::showAt(window.get(), QSize(720, 1000));
    }
    void sample(qint64 seconds, double latency)
    {
        PingDataPoint point;
        point.at = clock.now().addSeconds(seconds);
        point.success = latency >= 0;
        point.latencyMs = point.success ? latency : 0;
        monitor->record(point, QStringLiteral("wifi"), network, true, false, target);
        test::settle();
    }
    QString text(const QString &key) const
    {
        auto *view = findByKey<TextView>(window.get(), key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view ? view->text() : QString();
    }
    bool shown(const QString &key) const { return test::isShownIn(window.get(), key); }
    // The shown rows' keys, top to bottom.
    QStringList rowKeys() const
    {
        static const QRegularExpression rowKey(QStringLiteral(R"(^live-incident-live-\d+-\d+$)"));
        QList<QWidget *> rows;
        for (QWidget *child : window->findChildren<QWidget *>())
            if (rowKey.match(child->objectName()).hasMatch() && child->isVisibleTo(window.get()))
                rows.append(child);
        std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        QStringList keys;
        for (QWidget *row : rows)
            keys.append(row->objectName());
        return keys;
    }
    Json storedFile() const
    {
        return Json::parse(dirs.readSupportFile(FileLiveIncidentStore::fileName).toStdString(), nullptr, false);
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    std::unique_ptr<LiveIncidentMonitor> monitor;
    std::unique_ptr<QWidget> window;
    LiveIncidentCard *card = nullptr;
};

TEST_F(LiveIncidentCardTest, WithoutIncidentsItExplainsWhatItRecords)
{
    start();
    EXPECT_EQ(text("live-incident-card-title"), "Live incident log");
    EXPECT_EQ(text("live-incident-card-status"), "Enable connection monitoring to record live incidents.");
    card->setProps({ true, false });
    EXPECT_EQ(text("live-incident-card-status"), "Watching latency while Lookout is running.");
    EXPECT_TRUE(text("live-incident-card-explainer").startsWith("Single spikes are logged quietly."));
    auto *snapshots = findByKey<ToggleWithConsequence>(window.get(), "live-incident-card-snapshots");
    ASSERT_NE(snapshots, nullptr);
    EXPECT_EQ(snapshots->labelView()->text(), "Include app and connection snapshots");
    EXPECT_FALSE(snapshots->isChecked());
    EXPECT_EQ(text("live-incident-card-empty"),
        "No incidents recorded. Relative spike detection needs 20 healthy baseline samples; failed probes can be "
        "recorded immediately.");
    EXPECT_TRUE(shown("live-incident-card-empty"));
    for (const char *key : { "live-incident-card-note", "live-incident-card-scroll", "live-incident-card-clear",
             "live-incident-card-storage-failed" })
        EXPECT_FALSE(shown(key)) << key;
    test::grabPng(window.get(), QStringLiteral("live_incident_card_empty"));
}

TEST_F(LiveIncidentCardTest, TheNewestTenAreListedWithTheirLevelAndHowTheyEnded)
{
    std::vector<LiveIncident> incidents;
    for (qint64 minutes = 120; minutes > 20; minutes -= 10)
        incidents.push_back(stored(minutes, QStringLiteral("isolated"), 0)); // ten old ones
    incidents.push_back(stored(15, QStringLiteral("sustained"), 0, QStringLiteral("Monitoring stopped")));
    incidents.push_back(stored(12, QStringLiteral("unresponsive"), 6));
    incidents.push_back(stored(10, QStringLiteral("bursty"), 2)); // a level this build does not know
    storeIncidents(incidents);
    start();
    // A live one opens: twenty healthy samples, then a spike.
    for (qint64 second = 1; second <= 20; ++second)
        sample(second, 12);
    sample(21, 300);
    ASSERT_EQ(monitor->incidents().size(), 14u);

    const QStringList rows = rowKeys();
    ASSERT_EQ(rows.size(), 10) << "only the newest ten; the others stay in the monitor";
    const auto newest = monitor->incidents();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rows[i], "live-incident-" + newest[size_t(i)]->id) << i;

    struct Case {
        size_t index;
        const char *title;
        const char *state;
    };
    const Case cases[] = {
        { 0, "Isolated latency spike", "Ongoing" },
        { 1, "Isolated probe failure", "Recovered" },
        { 2, "Probe target not responding", "Recovered" },
        { 3, "Sustained high latency", "Interrupted" },
        { 4, "Isolated latency spike", "Recovered" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const LiveIncident &incident = *newest[c.index];
        const QString key = "live-incident-" + incident.id;
        EXPECT_EQ(text(key + "-title"), c.title);
        // The local start as the page's other rows write it: the short weekday and the clock.
        const QDateTime local = incident.startedAt.toDateTimeLocal();
        EXPECT_EQ(text(key + "-subtitle"),
            QLocale(QLocale::English).dayName(local.date().dayOfWeek(), QLocale::ShortFormat) + " "
                + local.toString("HH:mm") + " · " + c.state);
    }
    EXPECT_EQ(text("live-incident-card-note"),
        "Latest 10 incidents shown. Up to 100 retained locally for seven days. Review app names and remote "
        "addresses before sharing a copied report.");
    auto *scroll = findByKey<QScrollArea>(window.get(), "live-incident-card-scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(scroll->height(), LiveIncidentCard::listMaxHeight);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "ten rows scroll within the list";
    EXPECT_TRUE(shown("live-incident-card-clear"));
    test::grabPng(window.get(), QStringLiteral("live_incident_card_list"));
}

TEST_F(LiveIncidentCardTest, ARowOpensToItsReportWhichCopiesAndClearingEmptiesTheHistory)
{
    storeIncidents({ stored(30, QStringLiteral("repeated"), 1) }, true);
    start();
    const auto incident = monitor->incidents().front();
    const QString key = "live-incident-" + incident->id;
    EXPECT_FALSE(shown(key + "-report"));
    EXPECT_FALSE(shown(key + "-copy"));
    test::click(findByKey(window.get(), key + "-header"));
    ASSERT_TRUE(shown(key + "-report"));
    auto *report = findByKey<QLabel>(window.get(), key + "-report");
    EXPECT_EQ(report->text(), incident->describe());
    EXPECT_TRUE(report->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::grabPng(window.get(), QStringLiteral("live_incident_card_expanded"));

    QGuiApplication::clipboard()->clear();
    test::click(findByKey<ActionButton>(window.get(), key + "-copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), incident->describe());
    MessageBar *bar = MessageBar::of(window.get());
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(), "Report copied. Review it before sharing.");

    // Closing it again hides the report; the row stays.
    test::click(findByKey(window.get(), key + "-header"));
    EXPECT_FALSE(shown(key + "-report"));
    EXPECT_TRUE(shown(key));

    test::click(findByKey<ActionButton>(window.get(), "live-incident-card-clear"));
    test::settle();
    EXPECT_TRUE(monitor->incidents().empty());
    EXPECT_TRUE(rowKeys().isEmpty());
    EXPECT_TRUE(shown("live-incident-card-empty"));
    EXPECT_FALSE(shown("live-incident-card-clear"));
    EXPECT_TRUE(findByKey<ToggleWithConsequence>(window.get(), "live-incident-card-snapshots")->isChecked())
        << "clearing leaves the snapshot switch as it was";
    test::waitFor(monitor->saved());
    const Json file = storedFile();
    EXPECT_EQ(file["incidents"], Json::array());
    EXPECT_EQ(file["includeActivity"], true);
}

TEST_F(LiveIncidentCardTest, TheSnapshotSwitchTurnsOffAndOnWhetherOrNotMonitoringRuns)
{
    start();
    auto *snapshots = findByKey<ToggleWithConsequence>(window.get(), "live-incident-card-snapshots");
    ASSERT_NE(snapshots, nullptr);
    for (const bool monitoring : { false, true }) {
        SCOPED_TRACE(monitoring);
        card->setProps({ monitoring, false });
        test::click(snapshots);
        EXPECT_TRUE(monitor->includeActivity());
        EXPECT_TRUE(snapshots->isChecked());
        test::waitFor(monitor->saved());
        EXPECT_EQ(storedFile()["includeActivity"], true);
        test::click(snapshots);
        EXPECT_FALSE(monitor->includeActivity());
        EXPECT_FALSE(snapshots->isChecked());
        test::waitFor(monitor->saved());
        EXPECT_EQ(storedFile()["includeActivity"], false);
    }
}

QCoro::Task<Json> oversizedSnapshot()
{
    // One snapshot larger than the whole file may be: the history cannot be saved.
    co_return Json { { "capturedAt", "2026-01-01T00:00:00" }, { "completedAt", "2026-01-01T00:00:01" },
        { "apps", Json::array({ Json { { "name", std::string(600'000, 'x') }, { "endpoints", Json::array() } } }) },
        { "note", "" } };
}

TEST_F(LiveIncidentCardTest, AFailedSaveIsSaidAndTheIncidentsStayListed)
{
    start([] { return oversizedSnapshot(); });
    test::click(findByKey(window.get(), "live-incident-card-snapshots"));
    sample(1, -1);
    ASSERT_TRUE(
        test::spinUntil([&] { return monitor->storageFailed() && !monitor->incidents().front()->activity.empty(); }));
    test::waitFor(monitor->saved());
    test::settle();
    EXPECT_TRUE(shown("live-incident-card-storage-failed"));
    EXPECT_EQ(text("live-incident-card-storage-failed"),
        "History could not be saved. This session\u2019s evidence remains in memory.");
    EXPECT_EQ(rowKeys().size(), 1);
    test::grabPng(window.get(), QStringLiteral("live_incident_card_storage_failed"));
}

} // namespace
} // namespace lagwarden
