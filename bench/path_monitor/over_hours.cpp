// path_monitor_over_hours [--minutes N] [--routers N] [--every N] [--programs DIR] [--time-scale F]
//
// On the network test bed (root): runs the path-monitor program in the client against the target behind N
// routers (default 15) for N minutes (default 120) at its real intervals (a round a second, a save of its runs
// every 30 s into a folder of its own), and every N minutes (default 10) prints a line of the table: the minute,
// the monitor's processor share over the minutes since the line before (per cent of one core, from its ticks in
// /proc/PID/stat), the rounds it finished meanwhile (from its progress lines) and its processor milliseconds per
// round (all, and those in user space: the kernel's part holds the bed's forwarding of the probes through its
// routers, which the kernel charges to the monitor or elsewhere as the machine's load goes), its resident memory
// (VmRSS), the size of its saved runs, and the share, the milliseconds per round and the memory as ratios to
// those of the line at the end of the first hour (the reference: a run is meant to cost the same from there on).
// A round that waits for a probe's limit holds back the next, so the share alone also follows how many rounds
// the bed let finish. The machine's load average is printed beside each line. --programs takes path-monitor,
// measurement-server and udp-echo from DIR in place of the build's (a copy, so that the build can go on
// meanwhile). --time-scale F runs the monitor's clock and its intervals (the round, the save, the rediscovery) F
// times as fast, so that the hours pass in 1/F of the time (minutes in the table are the monitor's); a share is
// then F times that of the real run.

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "../support/process_reading.h"
#include "core/json.h"
#include "services/investigate/path_run_store.h"
#include "support/network_test_bed.h"

using namespace lagwarden;
using bench::Ticks;
using bench::ticksOf;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 120;
    int routers = 15;
    int every = 10;
    double scale = 1.0;
    QString monitorProgram = QStringLiteral(LAGWARDEN_PATH_MONITOR);
    QString serverProgram = QStringLiteral(LAGWARDEN_MEASUREMENT_SERVER);
    QString echoProgram = QStringLiteral(LAGWARDEN_UDP_ECHO);
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--minutes")
            minutes = args[i + 1].toInt();
        else if (args[i] == "--routers")
            routers = args[i + 1].toInt();
        else if (args[i] == "--every")
            every = args[i + 1].toInt();
        else if (args[i] == "--time-scale")
            scale = args[i + 1].toDouble();
        else if (args[i] == "--programs") {
            monitorProgram = args[i + 1] + QStringLiteral("/path-monitor");
            serverProgram = args[i + 1] + QStringLiteral("/measurement-server");
            echoProgram = args[i + 1] + QStringLiteral("/udp-echo");
        }
    }
    if (const auto reason = test::NetworkTestBed::unavailableReason()) {
        std::cerr << "no test bed here: " << reason->toStdString() << std::endl;
        return 2;
    }
    try {
        QTemporaryDir support;
        test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(routers));
        auto echo = bed.startProcess(bed.target(), echoProgram, {});
        const QString echoPort = echo->readLine();
        auto server = bed.startProcess(bed.target(), serverProgram, { "--address", "0.0.0.0" });
        const QString serverPort = server->readLine();
        QStringList monitorArgs { "--target", bed.targetAddress(), "--seconds",
            QString::number(int((minutes * 60 + 60) / scale) + 1), "--tcp-port", serverPort, "--dns-port", echoPort,
            "--support-dir", support.path(), "--progress" };
        if (scale != 1.0) {
            const auto scaled = [scale](int ms) { return QString::number(qint64(ms / scale)); };
            monitorArgs << "--time-scale" << QString::number(scale) << "--interval-ms" << scaled(1000)
                        << "--persistence-ms" << scaled(30'000) << "--rediscovery-ms" << scaled(300'000);
        }
        auto monitor = bed.startProcess(bed.client(), monitorProgram, monitorArgs);
        // The table starts with the first round.
        monitor->readLine(std::chrono::seconds(120));
        const qint64 pid = monitor->process().processId();
        const long tick = sysconf(_SC_CLK_TCK);
        const QString file = support.filePath(FilePathRunStore::fileName);
        std::printf("%d routers, a line every %d minutes; ratios to the line at minute 60\n", routers, every);
        std::printf("%7s %9s %7s %9s %9s %9s %11s %10s %10s %8s %6s\n", "minute", "cpu %", "rounds", "ms/round",
            "user ms", "rss MB", "file bytes", "cpu ratio", "ms ratio", "rss ratio", "load");
        std::fflush(stdout);
        Ticks lastTicks = ticksOf(pid);
        QByteArray pending;
        long long rounds = 0;
        long long lastRounds = 0;
        double referencePerRound = 0;
        double referenceShare = 0;
        double referenceResident = 0;
        for (int minute = every; minute <= minutes; minute += every) {
            // The monitor prints a line a round; reading them keeps its pipe from filling.
            const auto until
                = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(every * 60'000 / scale));
            while (std::chrono::steady_clock::now() < until) {
                monitor->process().waitForReadyRead(1000);
                pending += monitor->process().readAllStandardOutput();
                // The last whole progress line tells how many rounds every hop has had.
                const qsizetype end = pending.lastIndexOf('\n');
                if (end < 0)
                    continue;
                const qsizetype begin = pending.lastIndexOf('\n', end - 1) + 1;
                if (const auto line = json::parse(pending.mid(begin, end - begin)); line && line->contains("rounds"))
                    rounds = line->at("rounds").get<long long>();
                pending.remove(0, end + 1);
            }
            const Ticks ticks = ticksOf(pid);
            const double seconds = double(ticks.total() - lastTicks.total()) / double(tick);
            const double userSeconds = double(ticks.user - lastTicks.user) / double(tick);
            const double share = seconds / (every * 60.0 / scale) * 100.0;
            lastTicks = ticks;
            const double resident = double(bench::statusValue(pid, "VmRSS")) / 1024.0;
            const long long roundsDone = rounds - lastRounds;
            lastRounds = rounds;
            const double perRound = roundsDone > 0 ? seconds * 1000.0 / double(roundsDone) : 0;
            const double userPerRound = roundsDone > 0 ? userSeconds * 1000.0 / double(roundsDone) : 0;
            if (minute == 60) {
                referencePerRound = perRound;
                referenceShare = share;
                referenceResident = resident;
            }
            const auto ratio = [](double value, double reference) {
                return reference > 0 ? QString::number(value / reference, 'f', 2).toStdString() : std::string("-");
            };
            const std::string loads = bench::loadAverages();
            const std::string oneMinuteLoad = loads.substr(0, loads.find(' '));
            std::printf("%7d %9.3f %7lld %9.3f %9.3f %9.1f %11lld %10s %10s %8s %6s\n", minute, share, roundsDone,
                perRound, userPerRound, resident, qint64(QFileInfo(file).size()), ratio(share, referenceShare).c_str(),
                ratio(perRound, referencePerRound).c_str(), ratio(resident, referenceResident).c_str(),
                oneMinuteLoad.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
