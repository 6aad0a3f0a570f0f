#include <csignal>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/instant.h"
#include "services/app_data/local_data.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// The real program, started on the offscreen platform with its own home, data and runtime folders.
class AppProcess {
public:
    explicit AppProcess(const QString &serviceUrl = QString(), const QString &appKey = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), _root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _root.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _root.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _root.path() + QStringLiteral("/run"));
        // Only a local stand-in, if any, is configured as the service: nothing may leave the machine.
        environment.insert(QStringLiteral("LAGWARDEN_SERVICE_URL"), serviceUrl);
        environment.insert(QStringLiteral("LAGWARDEN_APP_KEY"), appKey);
        environment.insert(QStringLiteral("LAGWARDEN_MEASUREMENT_SERVER_URL"), QString());
        // No session bus: the secure store fails and the identity falls back to its file.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~AppProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    QString supportFile(const QString &name) const
    {
        return _root.path() + QStringLiteral("/data/com.lagwarden.app/") + name;
    }
    QProcess &process() { return _process; }
    void start() { _process.start(QStringLiteral(LAGWARDEN_PROGRAM), {}); }
    // Another run of the program over the same folders.
    void restart()
    {
        _process.waitForFinished(30000);
        start();
    }

private:
    QTemporaryDir _root;
    QProcess _process;
};

TEST(AppProcess, ATerminationSignalEndsCleanlyAndRemovesTheLivenessMarker)
{
    for (int signalNumber : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signalNumber);
        AppProcess app;
        app.start();
        ASSERT_TRUE(app.process().waitForStarted(10000));
        const QString marker = app.supportFile(QStringLiteral("session-liveness.json"));
        ASSERT_TRUE(test::spinUntil([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(60)));

        ::kill(pid_t(app.process().processId()), signalNumber);
        ASSERT_TRUE(app.process().waitForFinished(30000));
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process().exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

int abnormalExitsReported(const test::ServiceStandIn &service)
{
    int count = 0;
    for (const Json &body : service.bodiesTo(test::ServiceStandIn::telemetryIngestPath)) {
        for (const Json &error : body.value("errors", Json::array())) {
            if (error.value("type", "") == "AbnormalExit")
                ++count;
        }
    }
    return count;
}

TEST(AppProcess, AKilledRunIsReportedOnceByTheNextStart)
{
    test::ServiceStandIn service;
    AppProcess app(service.baseUrl(), test::ServiceStandIn::appKey());
    const QString marker = app.supportFile(QStringLiteral("session-liveness.json"));
    auto startAndWaitForMarker = [&] {
        ASSERT_TRUE(app.process().waitForStarted(10000));
        ASSERT_TRUE(test::spinUntil([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(60)));
        // Launch telemetry has gone out once "app.launched" arrived.
        ASSERT_TRUE(
            test::spinUntil([&] { return service.requestsTo(test::ServiceStandIn::telemetryIngestPath).size() > 0; },
                std::chrono::seconds(60)));
    };

    app.start();
    startAndWaitForMarker();
    EXPECT_EQ(abnormalExitsReported(service), 0); // a first start has nothing to report
    app.process().kill();
    app.restart();
    startAndWaitForMarker();
    ASSERT_TRUE(test::spinUntil([&] { return abnormalExitsReported(service) == 1; }, std::chrono::seconds(60)));

    ::kill(pid_t(app.process().processId()), SIGTERM);
    app.restart(); // after an orderly end nothing is reported
    startAndWaitForMarker();
    test::spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(abnormalExitsReported(service), 1);
    ::kill(pid_t(app.process().processId()), SIGTERM);
    EXPECT_TRUE(app.process().waitForFinished(30000));
}

// A stored file nested this deep, within any size limit, ended every start inside the parse: a crash loop,
// since the file was never kept aside. The program refuses it, keeps it aside and starts.
TEST(AppProcess, StartsWithEveryStoredFileNestedWithoutBound)
{
    const QByteArray nested = "{\"version\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"b\":1}";
    AppProcess app;
    QStringList written;
    for (const LocalDataFile &file : localDataFiles()) {
        if (!file.name.endsWith(QStringLiteral(".json")) || file.name.contains(u'*'))
            continue;
        writeFileAtomically(app.supportFile(file.name), nested);
        written.append(file.name);
    }
    ASSERT_FALSE(written.isEmpty());
    app.start();
    ASSERT_TRUE(app.process().waitForStarted(10000));
    const QString marker = app.supportFile(QStringLiteral("session-liveness.json"));
    // The crash watchdog writes its marker anew once the program runs.
    const auto keptAside = [&](const QString &name) {
        const QFileInfo file(app.supportFile(name));
        return !QDir(file.path())
                    .entryList({ file.fileName() + QStringLiteral(".unreadable-*") }, QDir::Files)
                    .isEmpty();
    };
    // The history and the live incidents go aside as they are read at start; the others before their
    // first write, so until then each is as it was.
    const QStringList asideAtStart
        = { QStringLiteral("connection_history.json"), QStringLiteral("live-incidents.json") };
    for (const QString &name : asideAtStart) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(test::spinUntil([&] { return keptAside(name); }, std::chrono::seconds(60)));
    }
    ASSERT_TRUE(test::spinUntil(
        [&] { return json::parse(readWholeFile(marker).bytes).has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(app.process().state(), QProcess::Running);
    ::kill(pid_t(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(30000));
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    // Nothing the files held is lost: each is as it was, or kept aside.
    for (const QString &name : written) {
        SCOPED_TRACE(name.toStdString());
        if (name == QStringLiteral("session-liveness.json"))
            continue; // the program's own marker, read once and removed
        EXPECT_TRUE(readWholeFile(app.supportFile(name)).bytes == nested || keptAside(name));
    }
}

// The local trial measures this machine and nothing else: the test goes to the stand-in it started, which
// answers, and the live pings to 127.0.0.1 in place of a public resolver that answers nothing offline.
TEST(LocalTrial, PointsTheTestAndTheLivePingsAtThisMachine)
{
    QProcess trial;
    trial.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LAGWARDEN_LIVE_PING_ADDRESS"));
    environment.remove(QStringLiteral("LAGWARDEN_MEASUREMENT_SERVER_URL"));
    trial.setProcessEnvironment(environment);
    // What the program would be given, and the stand-in's first answer at that address.
    const QString probe = QStringLiteral(
        "printf '%s\\n' \"$LAGWARDEN_LIVE_PING_ADDRESS\" \"$LAGWARDEN_MEASUREMENT_SERVER_URL\"; "
        "port=${LAGWARDEN_MEASUREMENT_SERVER_URL##*:}; exec 3<>/dev/tcp/127.0.0.1/$port; "
        "printf 'GET /__geo HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n' >&3; head -n1 <&3");
    trial.start(QStringLiteral(LAGWARDEN_SOURCE_DIR "/scripts/local-trial"),
        { QStringLiteral("--stand-in"), QStringLiteral(LAGWARDEN_STAND_IN), QStringLiteral("bash"),
            QStringLiteral("-c"), probe });
    ASSERT_TRUE(trial.waitForFinished(60000));
    EXPECT_EQ(trial.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(trial.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("http://127.0.0.1:"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("HTTP/1.1 200"))) << lines[2].toStdString();
}

// A run killed while an incident was open left its liveness marker and the incident open in its file. The
// next start closes the incident at that marker's last heartbeat, not at its own start, and saves it so.
TEST(AppProcess, AnIncidentAKilledRunLeftOpenEndsAtThatRunsLastHeartbeat)
{
    AppProcess app;
    const QDateTime now = QDateTime::currentDateTime();
    const QString opened = formatIsoUtc(Instant::fromDateTime(now.addSecs(-3 * 3600)));
    const Instant lastBeat = Instant::fromDateTime(now.addSecs(-2 * 3600));
    const QString incidents = app.supportFile(QStringLiteral("incidents.json"));
    const QString marker = app.supportFile(QStringLiteral("session-liveness.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(incidents).path()));
    writeFileAtomically(incidents,
        QStringLiteral(R"([{"id":"incident-3","startedAt":"%1","endedAt":null,"kinds":["connectionUnreachable"],)"
                       R"("truncated":false,"contextBefore":[],"samplesDuring":[],"systemEvents":[]}])")
            .arg(opened)
            .toUtf8());
    writeFileAtomically(marker,
        QStringLiteral(R"({"pid":1,"startedAt":"%1","heartbeatAt":"%2","appVersion":"","buildNumber":"",)"
                       R"("activity":"running"})")
            .arg(formatIsoLocal(Instant::fromDateTime(now.addSecs(-4 * 3600))), formatIsoLocal(lastBeat))
            .toUtf8());

    app.start();
    ASSERT_TRUE(app.process().waitForStarted(10000));
    JsonFileRead stored;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            stored = readJsonFile(incidents);
            return stored.status == FileReadStatus::ok && stored.value.is_array() && stored.value.size() == 1
                && stored.value[0]["endedAt"].is_string();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(parseIsoInstant(QString::fromStdString(stored.value[0]["endedAt"].get<std::string>())), lastBeat);
    EXPECT_EQ(stored.value[0]["endedWithProgram"], true);
    EXPECT_EQ(stored.value[0]["truncated"], false);
    ::kill(pid_t(app.process().processId()), SIGTERM);
    EXPECT_TRUE(app.process().waitForFinished(30000));
}

} // namespace
} // namespace lagwarden
