#include "services/platform/file_revealer.h"

#include <chrono>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

std::shared_ptr<const FileRevealer> FileRevealer::forTarget(std::shared_ptr<const DesktopCommandRunner> runner)
{
#if defined(Q_OS_MACOS)
    return std::make_shared<OpenCommandFileRevealer>(std::move(runner));
#else
    Q_UNUSED(runner);
    return std::make_shared<FreedesktopFileRevealer>();
#endif
}

OpenCommandFileRevealer::OpenCommandFileRevealer(std::shared_ptr<const DesktopCommandRunner> runner)
    : _runner(std::move(runner))
{
}

QCoro::Task<void> OpenCommandFileRevealer::reveal(QString path) const
{
    // The path is absolute, so open cannot read it as an option.
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const QStringList arguments { QStringLiteral("-R"), path };
    co_await runner->run(QStringLiteral("/usr/bin/open"), arguments, std::chrono::seconds(30));
}

QCoro::Task<void> FreedesktopFileRevealer::reveal(QString path) const
{
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw FileRevealError("no session bus to reach the file manager on");
    QDBusMessage message = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
    // The URIs to show, and a start-up id (none: the file manager raises its own window).
    message << QStringList { QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) } << QString();
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError())
        throw FileRevealError(watcher.error().message().toStdString());
}

} // namespace lagwarden
