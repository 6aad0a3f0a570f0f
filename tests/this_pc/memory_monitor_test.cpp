#include "services/this_pc/memory_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/this_pc/memory_reader.h"
#include "services/this_pc/proc_files.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/kernel_files.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const MemoryApp &app, std::ostream *out)
{
    *out << app.key.toStdString() << " (" << app.name.toStdString() << ", " << app.residentBytes << " B, "
         << app.processCount << " processes)";
}

namespace {

using namespace std::chrono_literals;

QString recorded(const char *name)
{
    return test::recordedOutput(QStringLiteral("macos/memory/") + QLatin1String(name));
}

// -- Parsing macOS output --

TEST(MacMemoryReaderParse, ReadsTheRecordedOutputs)
{
    const Instant at = Instant::fromMilliseconds(1'767'225'600'000);
    const MemorySample sample = MacMemoryReader::parse(recorded("memsize.txt"), recorded("pressure-level.txt"),
        recorded("swapusage.txt"), recorded("vm-stat.txt"), recorded("ps-rss.txt"), at);
    EXPECT_EQ(sample.at, at);
    EXPECT_EQ(sample.pressure, MemoryPressure::elevated);
    EXPECT_EQ(sample.physicalBytes, 17'179'869'184);
    EXPECT_EQ(sample.compressorBytes, 318'602LL * 16'384);
    EXPECT_EQ(sample.swapOutBytes, 1'437'962LL * 16'384);
    EXPECT_EQ(sample.swapUsedBytes, 1'610'612'736); // "used = 1536.00M"
    EXPECT_TRUE(sample.appsMeasured);
    // The bundle's three processes, helpers in bundles of their own inside it included, are one application.
    const QList<MemoryApp> expected {
        { QStringLiteral("/Applications/Editor.app"), QStringLiteral("Editor"), (409'600 + 204'800 + 102'400) * 1024LL,
            3 },
        { QStringLiteral("/System/Library/CoreServices/WindowServer"), QStringLiteral("WindowServer"), 81'920 * 1024LL,
            1 },
        { QStringLiteral("/usr/local/bin/node"), QStringLiteral("node"), 51'200 * 1024LL, 1 },
        { QStringLiteral("/sbin/launchd"), QStringLiteral("launchd"), 24'576 * 1024LL, 1 },
        { QStringLiteral("/usr/libexec/logd"), QStringLiteral("logd"), 10'240 * 1024LL, 1 },
        { QStringLiteral("/bin/zsh"), QStringLiteral("zsh"), 2'048 * 1024LL, 1 },
    };
    EXPECT_EQ(sample.apps, expected);
}

TEST(MacMemoryReaderParse, NoOutputsGiveAnEmptySample)
{
    const MemorySample sample
        = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Instant());
    EXPECT_EQ(sample, MemorySample::unreadable(Instant()));
}

TEST(MacMemoryReaderParse, ReadsEachFigureOnItsOwn)
{
    struct Case {
        const char *memsize;
        const char *level;
        const char *swap;
        std::optional<qint64> physical;
        MemoryPressure pressure;
        std::optional<qint64> swapUsed;
    };
    const Case cases[] = {
        { "17179869184\n", "1\n", "total = 1024.00M  used = 0.00M  free = 1024.00M", 17'179'869'184,
            MemoryPressure::normal, 0 },
        { "0\n", "4", "used = 1.50G", std::nullopt, MemoryPressure::critical, 1'610'612'736 },
        { "-5", "3", "used = 512.50K", std::nullopt, MemoryPressure::unknown, 524'800 },
        { "lots", "", "used = 12.25M (encrypted)", std::nullopt, MemoryPressure::unknown, 12'845'056 },
        { "  8589934592  ", " 2 ", "total = 0.00M  used = ", 8'589'934'592, MemoryPressure::elevated, std::nullopt },
        { "", "elevated", "used = 3T", std::nullopt, MemoryPressure::unknown, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.memsize) + " | " + c.level + " | " + c.swap);
        const MemorySample sample = MacMemoryReader::parse(QString::fromLatin1(c.memsize), QString::fromLatin1(c.level),
            QString::fromLatin1(c.swap), std::nullopt, std::nullopt, Instant());
        EXPECT_EQ(sample.physicalBytes, c.physical);
        EXPECT_EQ(sample.pressure, c.pressure);
        EXPECT_EQ(sample.swapUsedBytes, c.swapUsed);
    }
}

TEST(MacMemoryReaderParse, PageCountsNeedThePageSize)
{
    const QString withoutSize = QStringLiteral("Pages occupied by compressor:   10.\nSwapouts:   20.\n");
    MemorySample sample
        = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, withoutSize, std::nullopt, {});
    EXPECT_EQ(sample.compressorBytes, std::nullopt);
    EXPECT_EQ(sample.swapOutBytes, std::nullopt);

    const QString withoutSwapouts
        = QStringLiteral("Statistics: (page size of 4096 bytes)\nPages occupied by compressor: 10.\n");
    sample = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, withoutSwapouts, std::nullopt, {});
    EXPECT_EQ(sample.compressorBytes, 40'960);
    EXPECT_EQ(sample.swapOutBytes, std::nullopt);
}

TEST(MacMemoryReaderParse, CountsEachProcessOnce)
{
    // A repeated line of one process id, a line that is no process and a process without a bundle.
    const QString ps = QStringLiteral("  10 100 /Applications/Tool.app/Contents/MacOS/Tool\n"
                                      "  10 100 /Applications/Tool.app/Contents/MacOS/Tool\n"
                                      "  PID RSS COMMAND\n"
                                      "  11 300 /usr/sbin/daemon --flag\n"
                                      "  12 50\n");
    const MemorySample sample = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, std::nullopt, ps, {});
    const QList<MemoryApp> expected {
        { QStringLiteral("/usr/sbin/daemon --flag"), QStringLiteral("daemon --flag"), 300 * 1024, 1 },
        { QStringLiteral("/Applications/Tool.app"), QStringLiteral("Tool"), 100 * 1024, 1 },
    };
    EXPECT_EQ(sample.apps, expected);
    EXPECT_TRUE(sample.appsMeasured);

    const MemorySample none
        = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("\n"), {});
    EXPECT_TRUE(none.apps.isEmpty());
    EXPECT_FALSE(none.appsMeasured);
}

TEST(MemoryApps, AbsurdFiguresSaturateInsteadOfOverflowing)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    struct Case {
        const char *name;
        QList<MemoryProcess> processes;
        qint64 residentBytes;
    };
    const Case cases[] = {
        { "one process past the range in bytes", { { 1, most / 1024 + 1, QStringLiteral("/bin/a") } }, most },
        { "the largest count of kibibytes", { { 1, most, QStringLiteral("/bin/a") } }, most },
        { "two that overflow only together",
            { { 1, most / 1024, QStringLiteral("/bin/a") }, { 2, most / 1024, QStringLiteral("/bin/a") } }, most },
        { "ordinary figures add up", { { 1, 10, QStringLiteral("/bin/a") }, { 2, 20, QStringLiteral("/bin/a") } },
            30 * 1024 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MemoryApp> apps = groupMemoryApps(c.processes);
        ASSERT_EQ(apps.size(), 1);
        EXPECT_EQ(apps.first().residentBytes, c.residentBytes);
    }

    // Through the readers: ps and vm_stat figures as large as a qint64.
    const QString ps = QStringLiteral("  10 9223372036854775807 /bin/huge\n");
    const QString vmStat = QStringLiteral("Statistics: (page size of 16384 bytes)\n"
                                          "Pages occupied by compressor: 9223372036854775807.\n");
    const MemorySample sample = MacMemoryReader::parse(std::nullopt, std::nullopt, std::nullopt, vmStat, ps, {});
    ASSERT_EQ(sample.apps.size(), 1);
    EXPECT_EQ(sample.apps.first().residentBytes, most);
    EXPECT_EQ(sample.compressorBytes, most);
}

TEST(MemoryApps, KeepsTheTwelveLargest)
{
    QList<MemoryProcess> processes;
    for (int index = 1; index <= 15; ++index)
        processes.append({ index, index * 10, QStringLiteral("/bin/p%1").arg(index) });
    const QList<MemoryApp> apps = groupMemoryApps(processes);
    ASSERT_EQ(apps.size(), 12);
    EXPECT_EQ(apps.first().name, QStringLiteral("p15"));
    EXPECT_EQ(apps.last().name, QStringLiteral("p4"));
}

// -- Reading macOS through the command runner --

TEST(MacMemoryReader, RunsTheFiveToolsAndKeepsWhatSucceeded)
{
    test::FakeClock clock;
    auto runner = std::make_shared<test::FakeCommandRunner>();
    const QString sysctl = QStringLiteral("/usr/sbin/sysctl");
    runner->script(sysctl, { QStringLiteral("-n"), QStringLiteral("hw.memsize") },
        test::FakeCommandResponse::exits(0, recorded("memsize.txt")));
    runner->script(sysctl, { QStringLiteral("-n"), QStringLiteral("kern.memorystatus_vm_pressure_level") },
        test::FakeCommandResponse::exits(1, QStringLiteral("4\n")));
    runner->script(
        sysctl, { QStringLiteral("-n"), QStringLiteral("vm.swapusage") }, test::FakeCommandResponse::timesOut());
    runner->script(
        QStringLiteral("/usr/bin/vm_stat"), {}, test::FakeCommandResponse::exits(0, recorded("vm-stat.txt")));
    runner->script(QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid=,rss=,comm=") },
        test::FakeCommandResponse::unavailable());

    const MacMemoryReader reader(runner, clock);
    const MemorySample sample = test::waitFor(reader.read());
    EXPECT_EQ(sample.at, clock.now());
    EXPECT_EQ(sample.physicalBytes, 17'179'869'184);
    EXPECT_EQ(sample.pressure, MemoryPressure::unknown); // exit code 1 counts as no output
    EXPECT_EQ(sample.swapUsedBytes, std::nullopt);
    EXPECT_EQ(sample.compressorBytes, 318'602LL * 16'384);
    EXPECT_FALSE(sample.appsMeasured);
    const QList<test::FakeCommandCall> calls = runner->calls();
    ASSERT_EQ(calls.size(), 5);
    for (const test::FakeCommandCall &call : calls)
        EXPECT_EQ(call.timeout, 3000ms);
}

// -- The Linux reader --

using test::KernelFiles;

TEST(LinuxMemoryReader, ReadsTheKernelsFiles)
{
    KernelFiles proc;
    proc.write(QStringLiteral("meminfo"),
        "MemTotal:       16314784 kB\nMemFree:         1234567 kB\nSwapCached:        1024 kB\n"
        "SwapTotal:       2097148 kB\nSwapFree:        1048572 kB\n");
    proc.write(QStringLiteral("vmstat"), "pswpin 12\npswpout 300\npgfault 99\n");
    proc.write(QStringLiteral("pressure/memory"),
        "some avg10=12.50 avg60=3.00 avg300=1.00 total=123\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=45\n");
    // A program, two of its processes started by path, one without a readable executable, one known only
    // by its cut name and a kernel thread without memory of its own.
    proc.writeProcess(100, "editor-with-a-l", 400);
    proc.link(QStringLiteral("100/exe"), QStringLiteral("/opt/editor/bin/editor-with-a-long-name"));
    proc.writeProcess(101, "editor-with-a-l", 100);
    proc.link(QStringLiteral("101/exe"), QStringLiteral("/opt/editor/bin/editor-with-a-long-name (deleted)"));
    proc.writeProcess(102, "python3", 50);
    proc.write(QStringLiteral("102/cmdline"), QByteArray("/usr/bin/python3\0-m\0server\0", 27));
    proc.writeProcess(103, "worker-of-a-lo", 20);
    proc.writeProcess(2, "kthreadd", 0);
    proc.write(QStringLiteral("self/stat"), "1 (me) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 1 1\n");

    test::FakeClock clock;
    const MemorySample sample = LinuxMemoryReader(proc.root(), 4096, clock).readNow();
    EXPECT_EQ(sample.at, clock.now());
    EXPECT_EQ(sample.physicalBytes, 16'314'784LL * 1024);
    EXPECT_EQ(sample.swapUsedBytes, 1'048'576LL * 1024);
    EXPECT_EQ(sample.swapOutBytes, 300 * 4096);
    EXPECT_EQ(sample.compressorBytes, std::nullopt);
    EXPECT_EQ(sample.pressure, MemoryPressure::elevated);
    const QList<MemoryApp> expected {
        { QStringLiteral("/opt/editor/bin/editor-with-a-long-name"), QStringLiteral("editor-with-a-long-name"),
            500 * 4096, 2 },
        { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3"), 50 * 4096, 1 },
        { QStringLiteral("worker-of-a-lo"), QStringLiteral("worker-of-a-lo"), 20 * 4096, 1 },
    };
    EXPECT_EQ(sample.apps, expected);
    EXPECT_TRUE(sample.appsMeasured);
}

TEST(LinuxMemoryReader, MissingOrBrokenFilesGiveAbsentFigures)
{
    KernelFiles proc;
    proc.write(QStringLiteral("meminfo"), "MemTotal: many kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n");
    proc.write(QStringLiteral("pressure/memory"), "some total=5\n");
    test::FakeClock clock;
    const MemorySample sample = LinuxMemoryReader(proc.root(), 4096, clock).readNow();
    EXPECT_EQ(sample, MemorySample::unreadable(clock.now()));

    const MemorySample nothing = LinuxMemoryReader(proc.root() + QStringLiteral("/absent"), 4096, clock).readNow();
    EXPECT_EQ(nothing, MemorySample::unreadable(clock.now()));
}

TEST(LinuxMemoryReader, ReadsEachFigureFromTheFirstLineNamedForIt)
{
    struct Case {
        const char *meminfo;
        std::optional<qint64> totalKiB;
    };
    const Case cases[] = {
        { "MemTotal: 8 kB", 8 }, // no newline at the end
        { "MemFree: 1 kB\r\nMemTotal:\t\t16 kB\r\n", 16 },
        { "\nMemTotal: 7\n", 7 },
        { "MemTotalHigh: 3 kB\nMemTotal: 5 kB\n", 5 },
        { "MemTotal: x kB\nMemTotal: 4 kB\n", std::nullopt }, // the first line named decides
        { "  MemTotal: 6 kB\n", std::nullopt }, // not at the start of its line
        { "MemTotal:\nMemFree: 2 kB\n", std::nullopt },
        { "MemTotal: -4 kB\n", std::nullopt },
        { "MemTotal: 9kB\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meminfo);
        KernelFiles proc;
        proc.write(QStringLiteral("meminfo"), c.meminfo);
        proc.write(QStringLiteral("vmstat"), "pswpin 12\npswpout_x 5\npswpout 300");
        test::FakeClock clock;
        const MemorySample sample = LinuxMemoryReader(proc.root(), 4096, clock).readFiguresNow();
        EXPECT_EQ(sample.physicalBytes, c.totalKiB ? std::optional<qint64>(*c.totalKiB * 1024) : std::nullopt);
        EXPECT_EQ(sample.swapOutBytes, 300 * 4096);
    }
}

TEST(LinuxMemoryReader, AbsurdFiguresSaturate)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    KernelFiles proc;
    proc.write(QStringLiteral("meminfo"),
        "MemTotal: 9223372036854775807 kB\nSwapTotal: 9223372036854775807 kB\nSwapFree: 0 kB\n");
    proc.write(QStringLiteral("vmstat"), "pswpout 9223372036854775807\n");
    proc.writeProcess(100, "huge", 9223372036854775807);
    test::FakeClock clock;
    const MemorySample sample = LinuxMemoryReader(proc.root(), 4096, clock).readNow();
    EXPECT_EQ(sample.physicalBytes, most);
    EXPECT_EQ(sample.swapUsedBytes, most);
    EXPECT_EQ(sample.swapOutBytes, most);
    ASSERT_EQ(sample.apps.size(), 1);
    // The page count in bytes saturates, and the kibibytes of that back in bytes.
    EXPECT_EQ(sample.apps.first().residentBytes, most / 1024 * 1024);
}

TEST(ProcFiles, ReadWholeFilesAndOnlyTheProcessFolders)
{
    KernelFiles proc;
    // Longer than one read of the kernel's file, and with the zero bytes of a command line.
    QByteArray arguments;
    for (int i = 0; i < 2000; ++i)
        arguments += QByteArray("arg\0", 4);
    proc.write(QStringLiteral("77/cmdline"), arguments);
    proc.write(QStringLiteral("empty"), "");
    proc.write(QStringLiteral("9/comm"), "nine\n");
    proc.write(QStringLiteral("10/comm"), "ten\n");
    // A file with a number for a name, and folders that are not processes.
    proc.write(QStringLiteral("12"), "not a process");
    proc.write(QStringLiteral("self/comm"), "me\n");
    proc.write(QStringLiteral("0/comm"), "none\n");
    proc.write(QStringLiteral("4x/comm"), "none\n");

    EXPECT_EQ(readKernelFile(proc.root() + QStringLiteral("/77/cmdline")), arguments);
    EXPECT_EQ(readKernelFile(proc.root() + QStringLiteral("/empty")), QByteArray(""));
    EXPECT_EQ(readKernelFile(proc.root() + QStringLiteral("/absent")), std::nullopt);
    // A folder cannot be read as a file.
    EXPECT_EQ(readKernelFile(proc.root() + QStringLiteral("/9")), std::nullopt);
    // In ascending order of the number, as ps lists them.
    EXPECT_EQ(processIdsUnder(proc.root()), (std::vector<qint64> { 9, 10, 77 }));
    EXPECT_EQ(processIdsUnder(proc.root() + QStringLiteral("/absent")), std::nullopt);

    // Relative to an open folder: a record read stops at a read that does not fill its buffer only.
    proc.link(QStringLiteral("9/exe"), QStringLiteral("/opt/nine"));
    const int folder = ::open(QFile::encodeName(proc.root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(readKernelRecordAt(folder, "77/cmdline"), arguments);
    EXPECT_EQ(readKernelRecordAt(folder, "9/comm"), QByteArray("nine\n"));
    EXPECT_EQ(readKernelFileAt(folder, "10/comm"), QByteArray("ten\n"));
    EXPECT_EQ(readLinkAt(folder, "9/exe"), QByteArray("/opt/nine"));
    EXPECT_EQ(readLinkAt(folder, "9/comm"), std::nullopt);
    EXPECT_EQ(processIdsIn(folder), (std::vector<qint64> { 9, 10, 77 }));
    // The folder's own descriptor was not moved by the listing: it lists the same again.
    EXPECT_EQ(processIdsIn(folder), (std::vector<qint64> { 9, 10, 77 }));
    ::close(folder);
}

TEST(LinuxMemoryReader, ReadsThisMachine)
{
    test::FakeClock clock;
    const MemorySample sample = test::waitFor(LinuxMemoryReader(clock).read());
    ASSERT_TRUE(sample.physicalBytes);
    EXPECT_GT(*sample.physicalBytes, 0);
    EXPECT_TRUE(sample.swapUsedBytes);
    EXPECT_TRUE(sample.appsMeasured);
    if (QFile::exists(QStringLiteral("/proc/pressure/memory"))) {
        EXPECT_NE(sample.pressure, MemoryPressure::unknown);
    }
    // This test's own process is listed under its executable's whole path, unless larger ones push it out.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    bool found = false;
    for (const MemoryApp &app : sample.apps)
        found = found || app.key == self;
    EXPECT_TRUE(found || sample.apps.size() == 12) << self.toStdString();
}

// -- The monitor --

// Answers each reading with the next scripted sample (then repeats the last), stamped with the clock's
// time unless the script gave one; a null entry throws.
class ScriptedReader final : public MemoryReader {
public:
    explicit ScriptedReader(const Clock &clock)
        : _clock(clock)
    {
    }
    QList<std::optional<MemorySample>> script;
    mutable int reads = 0;
    // Readings wait for this many event-loop turns.
    int turns = 0;

    QCoro::Task<MemorySample> read() const override
    {
        const int index = std::min<int>(reads, int(script.size()) - 1);
        ++reads;
        for (int turn = 0; turn < turns; ++turn)
            co_await test::nextEventLoopTurn();
        if (index < 0 || !script[index])
            throw std::runtime_error("reading failed");
        MemorySample sample = *script[index];
        if (sample.at == Instant())
            sample.at = _clock.now();
        co_return sample;
    }
    // The sampling timer's readings, which may share a recent walk of the process table.
    mutable int periodicReads = 0;
    QCoro::Task<MemorySample> readPeriodic() const override
    {
        ++periodicReads;
        return read();
    }
    // The readings that left the applications out.
    mutable int readsWithoutApps = 0;
    QCoro::Task<MemorySample> readWithoutApps() const override
    {
        ++readsWithoutApps;
        return read();
    }

private:
    const Clock &_clock;
};

MemorySample sampleWith(MemoryPressure pressure, std::optional<qint64> swapOut = std::nullopt)
{
    MemorySample sample;
    sample.pressure = pressure;
    sample.swapOutBytes = swapOut;
    return sample;
}

class MemoryMonitorTest : public ::testing::Test {
protected:
    MemoryMonitorTest()
    {
        auto scripted = std::make_unique<ScriptedReader>(clock);
        reader = scripted.get();
        reader->script = { sampleWith(MemoryPressure::normal) };
        monitor = std::make_unique<MemoryMonitor>(
            std::move(scripted), [this]() -> QCoro::Task<bool> { co_return opened++ >= 0; }, clock, 20ms);
    }

    // Takes readings at the given offsets in seconds from now, with the given pressures.
    void readAt(const QList<std::pair<double, MemorySample>> &readings)
    {
        const Instant start = clock.now();
        for (const auto &[seconds, sample] : readings) {
            clock.set(start.addMicroseconds(qint64(seconds * 1e6)));
            reader->script = { sample };
            test::waitFor(monitor->refresh());
        }
    }

    // The same on a monitor of its own.
    void readFreshAt(const QList<std::pair<double, MemorySample>> &readings)
    {
        auto fresh = std::make_unique<ScriptedReader>(clock);
        reader = fresh.get();
        monitor = std::make_unique<MemoryMonitor>(std::move(fresh), SystemMonitorOpener(), clock, 20ms);
        readAt(readings);
    }

    test::FakeClock clock;
    ScriptedReader *reader;
    int opened = 0;
    std::unique_ptr<MemoryMonitor> monitor;
};

TEST_F(MemoryMonitorTest, SamplesWhileClaimed)
{
    int notices = 0;
    QObject::connect(monitor.get(), &MemoryMonitor::changed, [&] { ++notices; });
    monitor->acquire();
    EXPECT_TRUE(monitor->isSampling());
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() >= 1; }));
    monitor->acquire();
    monitor->release();
    EXPECT_TRUE(monitor->isSampling());
    // The one claim left keeps the timer reading.
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() >= 3; }));
    monitor->release();
    EXPECT_FALSE(monitor->isSampling());
    monitor->release();
    EXPECT_EQ(monitor->claimCount(), 0);
    const qsizetype kept = monitor->history().size();
    test::spinFor(100ms);
    EXPECT_EQ(monitor->history().size(), kept);
    EXPECT_GE(notices, 3);

    // Claimed again: the same history goes on, with a reading at once.
    reader->turns = 0;
    monitor->acquire();
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() == kept + 1; }));
    monitor->release();

    // The readings at a claim are of now; only the timer's may share a recent walk.
    EXPECT_EQ(reader->reads - reader->periodicReads, 2);
    EXPECT_GE(reader->periodicReads, 2);
}

TEST_F(MemoryMonitorTest, ReadsTheAppsOnlyWhileAClaimAsksForThem)
{
    using Claim = MemoryMonitor::Claim;
    const auto withApps = [&] { return reader->reads - reader->readsWithoutApps; };
    // Home's banner alone: every reading, the claim's and the timer's, leaves the apps out.
    monitor->acquire(Claim::withoutApps);
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() >= 3; }));
    EXPECT_EQ(withApps(), 0);

    // The memory view shown beside it: a reading with them at once, then the timer's.
    monitor->acquire();
    EXPECT_EQ(withApps(), 1);
    EXPECT_EQ(reader->periodicReads, 0);
    ASSERT_TRUE(test::spinUntil([&] { return reader->periodicReads >= 2; }));

    // The view gone: the readings leave them out again. A second banner changes nothing.
    monitor->release();
    monitor->acquire(Claim::withoutApps);
    const int whole = withApps();
    const int without = reader->readsWithoutApps;
    ASSERT_TRUE(test::spinUntil([&] { return reader->readsWithoutApps >= without + 2; }));
    EXPECT_EQ(withApps(), whole);
    monitor->release(Claim::withoutApps);
    monitor->release(Claim::withoutApps);
    EXPECT_FALSE(monitor->isSampling());

    // A reading nobody claims is whole.
    test::waitFor(monitor->refresh());
    EXPECT_EQ(withApps(), whole + 1);
}

// The memory view shown while the banner's reading, which leaves the apps out, still runs: the view's
// reading is not dropped with it but follows it at once, before the timer's next.
TEST_F(MemoryMonitorTest, AClaimWithTheAppsDuringAReadingWithoutThemReadsThemNext)
{
    reader->turns = 3;
    monitor->acquire(MemoryMonitor::Claim::withoutApps);
    ASSERT_EQ(reader->readsWithoutApps, 1);
    monitor->acquire();
    ASSERT_TRUE(test::spinUntil([&] { return reader->reads - reader->readsWithoutApps >= 1; }));
    EXPECT_EQ(reader->periodicReads, 0);
    EXPECT_EQ(reader->readsWithoutApps, 1);
    monitor->release();
    monitor->release(MemoryMonitor::Claim::withoutApps);
}

TEST_F(MemoryMonitorTest, DropsARefreshWhileOneRuns)
{
    reader->turns = 3;
    auto first = monitor->refresh();
    test::waitFor(monitor->refresh());
    test::waitFor(std::move(first));
    EXPECT_EQ(reader->reads, 1);
    EXPECT_EQ(monitor->history().size(), 1);
}

TEST_F(MemoryMonitorTest, AFailedReadingIsASampleWithoutFigures)
{
    reader->script = { std::nullopt };
    int notices = 0;
    QObject::connect(monitor.get(), &MemoryMonitor::changed, [&] { ++notices; });
    test::waitFor(monitor->refresh());
    ASSERT_TRUE(monitor->latest());
    EXPECT_EQ(*monitor->latest(), MemorySample::unreadable(clock.now()));
    EXPECT_EQ(notices, 1);
    // And the next reading is taken as usual.
    reader->script = { sampleWith(MemoryPressure::critical) };
    test::waitFor(monitor->refresh());
    EXPECT_EQ(monitor->latest()->pressure, MemoryPressure::critical);
}

TEST_F(MemoryMonitorTest, SustainedPressureNeedsThreeReadingsOverEightToTwentySeconds)
{
    const MemorySample elevated = sampleWith(MemoryPressure::elevated);
    const MemorySample critical = sampleWith(MemoryPressure::critical);
    const MemorySample normal = sampleWith(MemoryPressure::normal);
    struct Case {
        const char *name;
        QList<std::pair<double, MemorySample>> readings;
        bool sustained;
    };
    const Case cases[] = {
        { "10 s", { { 0, elevated }, { 5, elevated }, { 10, critical } }, true },
        { "7 s", { { 0, elevated }, { 3.5, elevated }, { 7, elevated } }, false },
        { "6 s", { { 0, elevated }, { 3, elevated }, { 6, elevated } }, false },
        { "8.9 s counts as 8", { { 0, elevated }, { 4, elevated }, { 8.9, elevated } }, true },
        { "20.9 s counts as 20", { { 0, elevated }, { 10, elevated }, { 20.9, elevated } }, true },
        { "21 s", { { 0, elevated }, { 10, elevated }, { 21, elevated } }, false },
        { "one normal", { { 0, elevated }, { 5, normal }, { 10, elevated } }, false },
        { "two readings", { { 0, elevated }, { 10, elevated } }, false },
        { "only the last three", { { 0, normal }, { 5, elevated }, { 10, elevated }, { 15, critical } }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        readFreshAt(c.readings);
        EXPECT_EQ(monitor->sustainedPressure(), c.sustained);
    }
}

TEST_F(MemoryMonitorTest, SwapRateBetweenTheLastTwoReadings)
{
    const MemoryPressure p = MemoryPressure::normal;
    struct Case {
        const char *name;
        QList<std::pair<double, MemorySample>> readings;
        std::optional<double> rate;
    };
    const Case cases[] = {
        { "5 s apart", { { 0, sampleWith(p, 1'000'000) }, { 5, sampleWith(p, 3'000'000) } }, 400'000.0 },
        { "unchanged", { { 0, sampleWith(p, 1'000'000) }, { 5, sampleWith(p, 1'000'000) } }, 0.0 },
        { "went down", { { 0, sampleWith(p, 3'000'000) }, { 5, sampleWith(p, 1'000'000) } }, std::nullopt },
        { "25 s apart", { { 0, sampleWith(p, 1'000'000) }, { 25, sampleWith(p, 3'000'000) } }, std::nullopt },
        { "20 s apart", { { 0, sampleWith(p, 1'000'000) }, { 20, sampleWith(p, 3'000'000) } }, 100'000.0 },
        { "same time", { { 0, sampleWith(p, 1'000'000) }, { 0, sampleWith(p, 3'000'000) } }, std::nullopt },
        { "no counter", { { 0, sampleWith(p) }, { 5, sampleWith(p, 3'000'000) } }, std::nullopt },
        { "one reading", { { 0, sampleWith(p, 1'000'000) } }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        readFreshAt(c.readings);
        EXPECT_EQ(monitor->swapOutBytesPerSecond(), c.rate);
    }
}

TEST_F(MemoryMonitorTest, KeepsTheLastSixtyReadingsAndTheBaseline)
{
    monitor->markBaseline();
    EXPECT_FALSE(monitor->baseline());
    for (int index = 0; index < 61; ++index) {
        clock.advanceSeconds(5);
        test::waitFor(monitor->refresh());
        if (index == 0)
            monitor->markBaseline();
    }
    const QList<MemorySample> history = monitor->history();
    ASSERT_EQ(history.size(), 60);
    EXPECT_EQ(history.last().at, clock.now());
    EXPECT_EQ(history.first().at, clock.now().addSeconds(-5 * 59));
    // The baseline outlives the sample it was taken from.
    ASSERT_TRUE(monitor->baseline());
    EXPECT_EQ(monitor->baseline()->at, clock.now().addSeconds(-5 * 60));
}

TEST_F(MemoryMonitorTest, OpensTheSystemMonitorOnlyWhereMemoryIsRead)
{
    EXPECT_TRUE(test::waitFor(monitor->openActivityMonitor()));
    EXPECT_EQ(opened, 1);
    MemoryMonitor unsupported(
        nullptr, [this]() -> QCoro::Task<bool> { co_return ++opened > 0; }, clock);
    EXPECT_FALSE(unsupported.isSupported());
    EXPECT_FALSE(test::waitFor(unsupported.openActivityMonitor()));
    unsupported.acquire();
    EXPECT_FALSE(unsupported.isSampling());
    test::waitFor(unsupported.refresh());
    EXPECT_TRUE(unsupported.history().isEmpty());
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace lagwarden
