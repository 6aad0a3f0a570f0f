#include "support/scratch_network_namespace.h"

#include <atomic>

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include "services/desktop/desktop_command_runner.h"
#include "services/desktop/system_tool_path.h"

namespace lagwarden::test {

namespace {

QString ipTool()
{
    return systemToolPath(QStringLiteral("ip"));
}

// Runs ip to its end; the error output when it failed.
std::optional<QString> runIp(const QStringList &arguments)
{
    QProcess process;
    process.start(ipTool(), arguments);
    if (!process.waitForFinished(30'000))
        return QStringLiteral("ip did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return std::nullopt;
}

class InNamespaceRunner final : public DesktopCommandRunner {
public:
    explicit InNamespaceRunner(QString name)
        : _name(std::move(name))
    {
    }

    QCoro::Task<DesktopCommandResult> run(
        QString executable, QStringList arguments, std::chrono::milliseconds timeout) const override
    {
        QStringList wrapped { QStringLiteral("netns"), QStringLiteral("exec"), _name, executable };
        wrapped << arguments;
        return _runner.run(ipTool(), std::move(wrapped), timeout);
    }

private:
    QString _name;
    ProcessDesktopCommandRunner _runner;
};

} // namespace

ScratchNetworkNamespace::ScratchNetworkNamespace(QString name)
    : _name(std::move(name))
{
}

std::unique_ptr<ScratchNetworkNamespace> ScratchNetworkNamespace::create(const QStringList &addresses, QString &whyNot)
{
    if (::geteuid() != 0) {
        whyNot = QStringLiteral("a network namespace of the test's own needs root");
        return nullptr;
    }
    if (!QFileInfo(ipTool()).isExecutable()) {
        whyNot = QStringLiteral("the ip tool (iproute2) is not installed");
        return nullptr;
    }
    static std::atomic<int> counter { 0 };
    const QString name = QStringLiteral("lw-scratch-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    if (const auto failure = runIp({ QStringLiteral("netns"), QStringLiteral("add"), name })) {
        whyNot = QStringLiteral("ip netns add failed: ") + *failure;
        return nullptr;
    }
    std::unique_ptr<ScratchNetworkNamespace> made(new ScratchNetworkNamespace(name));
    const QStringList inside { QStringLiteral("-n"), name };
    if (const auto failure = runIp(inside + QStringList { "link", "set", "lo", "up" })) {
        whyNot = QStringLiteral("loopback did not come up: ") + *failure;
        return nullptr;
    }
    for (const QString &address : addresses) {
        const QString prefix = address.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32");
        // nodad: an IPv6 address is usable at once, not after duplicate detection.
        QStringList add = inside + QStringList { "address", "add", address + prefix, "dev", "lo" };
        if (address.contains(QLatin1Char(':')))
            add << QStringLiteral("nodad");
        if (const auto failure = runIp(add)) {
            whyNot = QStringLiteral("address %1 not added: %2").arg(address, *failure);
            return nullptr;
        }
    }
    return made;
}

ScratchNetworkNamespace::~ScratchNetworkNamespace()
{
    runIp({ QStringLiteral("netns"), QStringLiteral("delete"), _name });
}

QStringList ScratchNetworkNamespace::launcher() const
{
    return { ipTool(), QStringLiteral("netns"), QStringLiteral("exec"), _name };
}

std::shared_ptr<const DesktopCommandRunner> ScratchNetworkNamespace::commandRunner() const
{
    return std::make_shared<const InNamespaceRunner>(_name);
}

} // namespace lagwarden::test
