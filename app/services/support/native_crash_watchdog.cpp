#include "services/support/native_crash_watchdog.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include "core/atomic_file.h"
#include "models/app/build_info.h"

namespace lagwarden {

namespace {

int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the signal to the event loop.
    const int saved = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

QString textOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return QStringLiteral("unknown");
    if (it->is_string())
        return json::toQString(it->get_ref<const std::string &>());
    return json::toQString(it->dump());
}

std::optional<Instant> timeOf(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    return parseIsoInstant(
        it->is_string() ? json::toQString(it->get_ref<const std::string &>()) : json::toQString(it->dump()));
}

} // namespace

bool UncleanShutdown::acrossUpgrade() const
{
    return previousBuild != BuildInfo::buildNumber() && previousBuild != QStringLiteral("unknown")
        && previousBuild != QStringLiteral("0") && !previousBuild.isEmpty();
}

bool UncleanShutdown::worthReporting() const
{
    if (!faultDetail)
        return true;
    const auto it = faultDetail->find(QStringLiteral("faultLookup"));
    return it == faultDetail->end() || it->second != QStringLiteral("no_event");
}

Json UncleanShutdown::toContext() const
{
    Json context { { "reason", "unclean_shutdown" }, { "previousVersion", previousVersion.toStdString() },
        { "previousBuild", previousBuild.toStdString() }, { "acrossUpgrade", acrossUpgrade() },
        { "survivedSeconds", survivedForMicroseconds() / 1'000'000 }, { "lastActivity", lastActivity.toStdString() } };
    if (faultDetail) {
        for (const auto &[key, value] : *faultDetail)
            context[key.toStdString()] = value.toStdString();
    }
    return context;
}

NativeCrashWatchdog::NativeCrashWatchdog(
    AppDirectories directories, const Clock &clock, std::function<void(int)> exitProcess, QObject *parent)
    : QObject(parent)
    , _directories(std::move(directories))
    , _clock(clock)
    , _exitProcess(exitProcess ? std::move(exitProcess) : [](int code) { QCoreApplication::exit(code); })
{
}

NativeCrashWatchdog::~NativeCrashWatchdog() = default;

QString NativeCrashWatchdog::markerPath() const
{
    return _directories.supportFile(QStringLiteral("session-liveness.json"));
}

QCoro::Task<std::optional<UncleanShutdown>> NativeCrashWatchdog::takePreviousCrash()
{
    if (!QDir().mkpath(_directories.applicationSupport()))
        throw StoreError(_directories.applicationSupport(), QStringLiteral("cannot create the folder"));
    const QString path = markerPath();
    const JsonFileRead read = readJsonFile(path);
    if (read.status == FileReadStatus::missing)
        co_return std::nullopt;
    // A marker is reported at most once, whatever it held.
    QFile::remove(path);
    if (read.status != FileReadStatus::ok || !read.value.is_object())
        co_return std::nullopt;
    const auto startedAt = timeOf(read.value, "startedAt");
    if (!startedAt)
        co_return std::nullopt;
    UncleanShutdown shutdown;
    shutdown.startedAt = *startedAt;
    shutdown.heartbeatAt = timeOf(read.value, "heartbeatAt").value_or(*startedAt);
    shutdown.previousVersion = textOf(read.value, "appVersion");
    shutdown.previousBuild = textOf(read.value, "buildNumber");
    shutdown.lastActivity = textOf(read.value, "activity");
    co_return shutdown;
}

QCoro::Task<void> NativeCrashWatchdog::begin()
{
    _activity = QStringLiteral("starting");
    _ended = false;
    _write();
    co_return;
}

QCoro::Task<void> NativeCrashWatchdog::heartbeat()
{
    _activity = QStringLiteral("running");
    _write();
    co_return;
}

QCoro::Task<void> NativeCrashWatchdog::end()
{
    _ended = true;
    _remove();
    co_return;
}

void NativeCrashWatchdog::_write()
{
    if (_ended)
        return;
    const Instant now = _clock.now();
    if (!_startedAt)
        _startedAt = now;
    const Json marker { { "pid", qint64(QCoreApplication::applicationPid()) },
        { "startedAt", formatIsoLocal(*_startedAt).toStdString() },
        { "heartbeatAt", formatIsoLocal(now).toStdString() }, { "appVersion", BuildInfo::version().toStdString() },
        { "buildNumber", BuildInfo::buildNumber().toStdString() }, { "activity", _activity.toStdString() } };
    try {
        writeFileAtomically(markerPath(), json::dump(marker));
    } catch (const StoreError &) {
        // Swallowed: without a marker an unclean exit merely goes unnoticed.
    }
}

void NativeCrashWatchdog::_remove()
{
    QFile::remove(markerPath());
}

void NativeCrashWatchdog::watchForTermination()
{
    if (_signalNotifier)
        return;
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // a platform that refuses is skipped without error
    _signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(_signalNotifier, &QSocketNotifier::activated, this, &NativeCrashWatchdog::_onSignal);
    for (int signalNumber : { SIGTERM, SIGINT }) {
        struct sigaction action { };
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void NativeCrashWatchdog::_onSignal()
{
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
    _ended = true;
    _remove();
    _exitProcess(0);
}

} // namespace lagwarden
