// verdicts-over-time --program LAGWARDEN --observer MODULE --iperf3 IPERF3 --measurement-server SERVER
//                    [--out FOLDER] [--minutes-scale X] [--steady-minutes N [--every M]]
//
// On the network test bed (root): a chain of three routers to a target with the measurement-server stand-in
// in it, and the release program started in the client with the observer module preloaded
// (verdict_observer.cpp). A private session bus carries the program's notifications to a stand-in of the
// desktop's notification service here, which writes each down. Then the script of the done-when
// run, one phase after another (minutes from the program's first start; --minutes-scale shortens them):
//
//    0  the program starts; the observer traces the path to the target
//    4  a five-minute queue at hop 3: the link between routers 2 and 3 drains at 4 Mbit/s and holds up to
//       600 ms, and iperf3 fills it with 8 Mbit/s of UDP toward the target
//    9  the queue drains and the shaping goes
//   11  the target stops answering anything the client sends (a silent target)
//   13  kill -9 of the program while its live incident is open and the monitor runs
//   13.5 a restart; the observer presses "Resume monitoring"
//   15  the target answers again
//   19  a normal quit (SIGTERM), and at 19.5 a restart that resumes again
//   22  the end (SIGTERM)
//
// Every minute the bed pings router 3 from the client (what the queue did). At the end it prints, minute by
// minute, what Home, Investigate and Watch said (the observer's notes, every 30 s), the notifications
// shown, and what the bed did, as a Markdown table; the raw notes are kept in FOLDER.
//
// --steady-minutes N runs none of that script: the program starts, the observer starts the monitor on the
// target, and the path stays idle for N minutes, then a normal quit. Once the monitor runs and every M minutes (10)
// the bed writes down the program's processor share over the minutes since the row before (its utime and
// stime ticks in /proc/PID/stat over the wall time), its resident memory (VmRSS, RssAnon), its threads, the
// size of its saved path runs and the machine's load average, as FOLDER/resources.md (rewritten at each
// row) and FOLDER/resources.jsonl (a line a row).

#include <csignal>
#include <iostream>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include "../support/process_reading.h"
#include "support/network_test_bed.h"

using namespace lagwarden;

namespace {

// The desktop's notification service, as much of it as the program asks for: every notification is
// written down with the time it came.
class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown;

public Q_SLOTS:
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &, int)
    {
        shown.append(QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral("\t") + summary
            + QStringLiteral(" — ") + body);
        return uint(shown.size());
    }
};

void waitFor(qint64 milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50), QThread::msleep(20);
}

struct Options {
    QString program;
    QString observer;
    QString iperf3 = QStringLiteral("/usr/bin/iperf3");
    QString measurementServer;
    QString out;
    double scale = 1.0;
    double steadyMinutes = 0; // 0: the script
    double everyMinutes = 10;
};

// The bytes of the saved path runs under `home` (the store keeps its file and the copies it writes through).
qint64 pathRunBytes(const QString &home)
{
    qint64 bytes = 0;
    for (QDirIterator files(home, { QStringLiteral("path-runs*") }, QDir::Files, QDirIterator::Subdirectories);
         files.hasNext();)
        bytes += files.nextFileInfo().size();
    return bytes;
}

// What Investigate said last (its running line, else its status sentence), from the observer's notes.
QString lastInvestigateSaid(const QString &log)
{
    QFile notes(log);
    if (!notes.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = notes.readAll().trimmed().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QJsonObject entry = QJsonDocument::fromJson(*line).object();
        if (entry.contains(QStringLiteral("investigate"))) {
            const QString busy = entry.value(QStringLiteral("investigateBusy")).toString();
            return busy.isEmpty() ? entry.value(QStringLiteral("investigate")).toString() : busy;
        }
    }
    return QString();
}

// The steady run's rows: the program's processor share since the row before and its memory.
class ResourceRows {
public:
    ResourceRows(const QString &out, const QString &home, const QString &log)
        : _markdown(out + QStringLiteral("/resources.md"))
        , _lines(out + QStringLiteral("/resources.jsonl"))
        , _home(home)
        , _log(log)
    {
        QFile::remove(_lines);
        _table = QStringLiteral("| min | cpu % | user % | kernel % | VmRSS MB | RssAnon MB | threads | path runs KB | "
                                "load 1/5/15 | Investigate says |\n|---|---|---|---|---|---|---|---|---|---|\n");
    }

    bool taken() const { return _clock.isValid(); }

    void take(qint64 pid)
    {
        const bench::Ticks ticks = bench::ticksOf(pid);
        const qint64 now = _clock.isValid() ? _clock.elapsed() : 0;
        const double seconds = double(now - _lastAt) / 1000.0;
        const double tick = double(sysconf(_SC_CLK_TCK));
        const auto share = [&](long long ticksNow, long long ticksBefore) {
            return seconds > 0 ? double(ticksNow - ticksBefore) / tick / seconds * 100.0 : 0.0;
        };
        const bool first = !_clock.isValid();
        const QJsonObject row { { QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODate) },
            { QStringLiteral("minute"), double(now) / 60'000.0 }, { QStringLiteral("seconds"), seconds },
            { QStringLiteral("userTicks"), ticks.user - _last.user },
            { QStringLiteral("systemTicks"), ticks.system - _last.system },
            { QStringLiteral("cpuPercent"), share(ticks.total(), _last.total()) },
            { QStringLiteral("userPercent"), share(ticks.user, _last.user) },
            { QStringLiteral("systemPercent"), share(ticks.system, _last.system) },
            { QStringLiteral("vmRssKb"), bench::statusValue(pid, "VmRSS") },
            { QStringLiteral("rssAnonKb"), bench::statusValue(pid, "RssAnon") },
            { QStringLiteral("threads"), bench::statusValue(pid, "Threads") },
            { QStringLiteral("pathRunBytes"), pathRunBytes(_home) },
            { QStringLiteral("load"), QString::fromStdString(bench::loadAverages()) },
            { QStringLiteral("investigate"), lastInvestigateSaid(_log) } };
        if (first)
            _clock.start();
        _last = ticks;
        _lastAt = now;
        QFile lines(_lines);
        if (lines.open(QIODevice::Append))
            lines.write(QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n');
        const auto percent = [&](const char *key) {
            return first ? QStringLiteral("–") : QString::number(row.value(key).toDouble(), 'f', 2);
        };
        const auto mb = [&](const char *key) { return QString::number(row.value(key).toDouble() / 1024.0, 'f', 1); };
        _table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |\n")
                      .arg(QString::number(row.value("minute").toDouble(), 'f', 1), percent("cpuPercent"),
                          percent("userPercent"), percent("systemPercent"), mb("vmRssKb"), mb("rssAnonKb"),
                          QString::number(row.value("threads").toInteger()),
                          QString::number(row.value("pathRunBytes").toDouble() / 1024.0, 'f', 1),
                          row.value("load").toString(), row.value("investigate").toString().left(80));
        QFile markdown(_markdown);
        if (markdown.open(QIODevice::WriteOnly))
            markdown.write(_table.toUtf8());
        std::cerr << qPrintable(_table.section(QLatin1Char('\n'), -2, -2)) << std::endl;
    }

private:
    QString _markdown;
    QString _lines;
    QString _home;
    QString _log;
    QString _table;
    QElapsedTimer _clock;
    qint64 _lastAt = 0;
    bench::Ticks _last;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--program")
            options.program = args[i + 1];
        else if (args[i] == "--observer")
            options.observer = args[i + 1];
        else if (args[i] == "--iperf3")
            options.iperf3 = args[i + 1];
        else if (args[i] == "--measurement-server")
            options.measurementServer = args[i + 1];
        else if (args[i] == "--out")
            options.out = args[i + 1];
        else if (args[i] == "--minutes-scale")
            options.scale = args[i + 1].toDouble();
        else if (args[i] == "--steady-minutes")
            options.steadyMinutes = args[i + 1].toDouble();
        else if (args[i] == "--every")
            options.everyMinutes = args[i + 1].toDouble();
    }
    if (options.program.isEmpty() || options.observer.isEmpty() || options.measurementServer.isEmpty()) {
        std::cerr << "usage: verdicts-over-time --program P --observer M --measurement-server S [--out F]\n";
        return 2;
    }
    if (const auto reason = test::NetworkTestBed::unavailableReason()) {
        std::cerr << "no test bed here: " << reason->toStdString() << std::endl;
        return 2;
    }
    QTemporaryDir scratch;
    const QString out = options.out.isEmpty() ? scratch.path() : options.out;
    QDir().mkpath(out);
    const QString log = out + QStringLiteral("/observed.jsonl");
    QFile::remove(log);

    // The session bus the program's notifications take.
    QProcess bus;
    const QString socket = out + QStringLiteral("/session-bus");
    QFile::remove(socket);
    bus.start(QStringLiteral("/usr/bin/dbus-daemon"),
        { "--session", "--nofork", "--print-address", "--address=unix:path=" + socket });
    if (!bus.waitForReadyRead(10'000)) {
        std::cerr << "no session bus\n";
        return 1;
    }
    const QString busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, QStringLiteral("stand-in"));
    NotificationStandIn notifications;
    if (!connection.registerService(QStringLiteral("org.freedesktop.Notifications"))
        || !connection.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots)) {
        std::cerr << "no notification stand-in\n";
        return 1;
    }

    QStringList bedDid; // "<ISO time>\t<what>"
    const auto did = [&bedDid](const QString &what) {
        bedDid.append(QDateTime::currentDateTime().toString(Qt::ISODate) + QStringLiteral("\t") + what);
        std::cerr << qPrintable(bedDid.last()) << std::endl;
    };
    try {
        test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
        auto server = bed.startProcess(bed.target(), options.measurementServer, { "--address", "0.0.0.0" });
        const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress(), server->readLine());
        auto iperfServer = bed.startProcess(bed.target(), options.iperf3, { "-s" });
        const QString target = bed.targetAddress();

        const QString home = out + QStringLiteral("/home");
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
        qputenv("LAGWARDEN_MEASUREMENT_SERVER_URL", baseUrl.toUtf8());
        qputenv("LAGWARDEN_LIVE_PING_ADDRESS", target.toUtf8());
        qputenv("LAGWARDEN_SERVICE_URL", "");
        qputenv("LAGWARDEN_OBSERVE_LOG", log.toUtf8());
        qputenv("LAGWARDEN_OBSERVE_TARGET", target.toUtf8());
        qputenv("LAGWARDEN_OBSERVE_RESUME", "1");
        qputenv("LAGWARDEN_OBSERVE_PERIOD_MS", QByteArray::number(qint64(30'000 * options.scale)));
        int starts = 0;
        std::unique_ptr<test::BedProcess> lagwarden;
        const auto start = [&] {
            // A lock of its own each time: a killed program leaves its lock behind.
            const QString runtime = home + QStringLiteral("/run-%1").arg(++starts);
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
            qputenv("LD_PRELOAD", options.observer.toUtf8());
            lagwarden = bed.startProcess(bed.client(), options.program, {});
            qunsetenv("LD_PRELOAD");
            did(QStringLiteral("Lagwarden started (start %1)").arg(starts));
        };
        const auto stop = [&](int signal, const QString &how) {
            if (!lagwarden || lagwarden->process().state() == QProcess::NotRunning) {
                did(how + QStringLiteral(": the program had ended already"));
                lagwarden.reset();
                return;
            }
            ::kill(pid_t(lagwarden->process().processId()), signal);
            lagwarden->process().waitForFinished(30'000);
            did(how + QStringLiteral(": exit code %1").arg(lagwarden->process().exitCode()));
            lagwarden.reset();
        };
        const auto pingRouter3 = [&] {
            try {
                const QString answer = bed.run(bed.client(), QStringLiteral("/bin/ping"),
                    { "-n", "-q", "-c", "3", "-i", "0.3", "-W", "2", bed.routerAddress(3) }, {},
                    std::chrono::seconds(20));
                const QString summary = answer.section(QLatin1Char('\n'), -2).trimmed();
                did(QStringLiteral("ping router 3: ") + summary);
            } catch (const std::exception &error) {
                did(QStringLiteral("ping router 3 failed: ") + QString::fromUtf8(error.what()).left(80));
            }
            try {
                const QString answer = bed.run(bed.client(), QStringLiteral("/bin/ping"),
                    { "-n", "-q", "-c", "2", "-W", "1", target }, {}, std::chrono::seconds(20));
                did(QStringLiteral("ping target: ") + answer.section(QLatin1Char('\n'), -3, -3).trimmed());
            } catch (const std::exception &) {
                did(QStringLiteral("ping target: no answer"));
            }
        };

        // A silent target: it drops whatever the client sends (echoes, the TCP and UDP probes, the live
        // pings), so nothing of it answers.
        const auto silence = [&](bool silent) {
            QString rules = QStringLiteral("table ip verdicts_bench\ndelete table ip verdicts_bench\n");
            if (silent)
                rules += QStringLiteral("table ip verdicts_bench {\n  chain input { type filter hook input priority 0; "
                                        "policy accept; ip saddr %1 drop; }\n}\n")
                             .arg(bed.clientAddress());
            bed.run(bed.target(), QStringLiteral("/usr/sbin/nft"), { QStringLiteral("-f"), QStringLiteral("-") },
                rules.toUtf8());
        };

        // The script, in minutes from the first start.
        struct Step {
            double minute;
            std::function<void()> action;
        };
        std::unique_ptr<test::BedProcess> flood;
        std::vector<Step> script {
            { 0, [&] { start(); } },
            { 4,
                [&] {
                    bed.shapeLink(2, test::LinkDirection::towardTarget, { "4mbit", 3000, 600 });
                    const QString seconds = QString::number(int(300 * options.scale));
                    flood = bed.startProcess(
                        bed.client(), options.iperf3, { "-c", target, "-u", "-b", "8M", "-l", "1000", "-t", seconds });
                    did(QStringLiteral("queue at hop 3: tbf 4 Mbit/s, 600 ms, filled by 8 Mbit/s of UDP"));
                } },
            { 9,
                [&] {
                    flood.reset();
                    bed.unshapeLink(2, test::LinkDirection::towardTarget);
                    did(QStringLiteral("queue drained and removed"));
                } },
            { 11,
                [&] {
                    silence(true);
                    did(QStringLiteral("target silent (drops all the client sends)"));
                } },
            { 13, [&] { stop(SIGKILL, QStringLiteral("kill -9 of Lagwarden")); } },
            { 13.5, [&] { start(); } },
            { 15,
                [&] {
                    silence(false);
                    did(QStringLiteral("target answers again"));
                } },
            { 19, [&] { stop(SIGTERM, QStringLiteral("normal quit (SIGTERM)")); } },
            { 19.5, [&] { start(); } },
            { 22, [&] { stop(SIGTERM, QStringLiteral("end (SIGTERM)")); } },
        };
        std::optional<ResourceRows> rows;
        if (options.steadyMinutes > 0) {
            options.scale = 1;
            rows.emplace(out, home, log);
            script = {
                { 0, [&] { start(); } },
                { options.steadyMinutes,
                    [&] {
                        // The last row, at the end itself, unless the program ended before.
                        if (lagwarden && lagwarden->process().state() != QProcess::NotRunning)
                            rows->take(lagwarden->process().processId());
                        stop(SIGTERM, QStringLiteral("end (SIGTERM)"));
                    } },
            };
        }
        QElapsedTimer clock;
        clock.start();
        double nextPing = 0.5;
        double nextRow = 0;
        for (const Step &step : script) {
            const qint64 due = qint64(step.minute * 60'000 * options.scale);
            while (clock.elapsed() < due) {
                if (clock.elapsed() >= qint64(nextPing * 60'000 * options.scale)) {
                    pingRouter3();
                    nextPing += 1;
                }
                // The first row once the observer has started the monitor (its first note), the minutes from it.
                const bool begun = rows && (rows->taken() || QFile::exists(log) || clock.elapsed() >= 120'000);
                if (rows && lagwarden && begun && clock.elapsed() >= qint64(nextRow * 60'000)) {
                    if (lagwarden->process().state() == QProcess::NotRunning)
                        break;
                    if (!rows->taken())
                        nextRow = double(clock.elapsed()) / 60'000.0;
                    rows->take(lagwarden->process().processId());
                    nextRow += options.everyMinutes;
                }
                waitFor(200);
            }
            step.action();
        }
    } catch (const std::exception &error) {
        std::cerr << "verdicts-over-time: " << error.what() << std::endl;
        return 1;
    }
    bus.kill();
    bus.waitForFinished();

    // The table: one row a minute.
    QFile notes(log);
    notes.open(QIODevice::ReadOnly);
    QList<QJsonObject> observed;
    for (const QByteArray &line : notes.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            observed.append(QJsonDocument::fromJson(line).object());
    const auto timeOf = [](const QString &iso) { return QDateTime::fromString(iso.section('\t', 0, 0), Qt::ISODate); };
    QDateTime first = bedDid.isEmpty() ? QDateTime::currentDateTime() : timeOf(bedDid.first());
    const auto minuteOf = [&](const QDateTime &at) { return int(first.secsTo(at) / 60); };
    const int minutes = bedDid.isEmpty() ? 0 : minuteOf(timeOf(bedDid.last())) + 1;
    QFile table(out + QStringLiteral("/table.md"));
    table.open(QIODevice::WriteOnly);
    const auto cell = [](QString text) { return text.replace('|', '/').replace('\n', ' ').simplified(); };
    QString markdown = QStringLiteral("| min | what the bed did | Investigate | Home | Watch | notifications |\n"
                                      "|---|---|---|---|---|---|\n");
    for (int minute = 0; minute < minutes; ++minute) {
        QStringList bedCell, investigate, homeCell, watch, shown;
        for (const QString &entry : bedDid)
            if (minuteOf(timeOf(entry)) == minute)
                bedCell.append(entry.section('\t', 1));
        for (const QJsonObject &entry : observed) {
            if (minuteOf(QDateTime::fromString(entry.value("at").toString(), Qt::ISODate)) != minute)
                continue;
            if (entry.contains("did")) {
                investigate.append(QStringLiteral("(observer %1)").arg(entry.value("did").toString()));
                continue;
            }
            QString said = entry.value("investigate").toString();
            // The callout repeats the sentence as its title, upper-cased: only what it says beyond it.
            QString callout = entry.value("investigateVerdict").toString();
            if (callout.startsWith(said, Qt::CaseInsensitive))
                callout = callout.mid(said.size()).trimmed();
            if (!callout.isEmpty())
                said += QStringLiteral(" <") + callout + QStringLiteral(">");
            // The running line only where it says more than that the monitor runs.
            const QString busy = entry.value("investigateBusy").toString();
            if (!busy.isEmpty() && !busy.startsWith(QStringLiteral("Monitoring ")))
                said += QStringLiteral(" [") + busy + QStringLiteral("]");
            if (!entry.value("investigateNotice").toString().isEmpty())
                said += QStringLiteral(" {") + entry.value("investigateNotice").toString() + QStringLiteral("}");
            const QJsonArray hops = entry.value("investigateHops").toArray();
            if (hops.size() >= 3)
                said += QStringLiteral(" [hop ") + hops.at(2).toString() + QStringLiteral("; hop ")
                    + hops.last().toString() + QStringLiteral("]");
            if (entry.contains("pressed"))
                said += QStringLiteral(" (pressed ") + entry.value("pressed").toString() + QStringLiteral(")");
            investigate.append(said);
            QString homeSaid = entry.value("home").toString();
            if (!entry.value("homePathCard").toString().isEmpty())
                homeSaid += QStringLiteral(" {") + entry.value("homePathCard").toString() + QStringLiteral("}");
            homeCell.append(homeSaid);
            watch.append(entry.value("watch").toString() + QStringLiteral(" · ") + entry.value("watchStatus").toString()
                + QStringLiteral(" · ") + entry.value("watchLive").toString().left(200));
        }
        for (const QString &entry : notifications.shown)
            if (minuteOf(timeOf(entry)) == minute)
                shown.append(entry.section('\t', 1));
        investigate.removeDuplicates();
        homeCell.removeDuplicates();
        watch.removeDuplicates();
        markdown += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                        .arg(minute)
                        .arg(cell(bedCell.join("; ")), cell(investigate.join(" → ")), cell(homeCell.join(" → ")),
                            cell(watch.join(" → ")), cell(shown.join("; ")));
    }
    table.write(markdown.toUtf8());
    std::cout << markdown.toStdString() << std::flush;
    return 0;
}

#include "verdicts_over_time.moc"
