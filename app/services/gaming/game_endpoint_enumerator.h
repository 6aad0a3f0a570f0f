#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/gaming/game_endpoint.h"

namespace lagwarden {

class DesktopCommandRunner;

// Reads which remote endpoints a process has open.
class GameEndpointEnumerator {
public:
    virtual ~GameEndpointEnumerator() = default;
    // The public remote endpoints the process has open; the empty snapshot when they cannot be read.
    // Never throws.
    virtual QCoro::Task<GameSocketSnapshot> snapshotFor(qint64 pid) const = 0;
};

// Reads a process's internet sockets with lsof through the command runner. lsof prints them alike on the
// Mac and on Linux, so this one reader serves both. It never reports local ports.
class MacosEndpointEnumerator final : public GameEndpointEnumerator {
public:
    static constexpr std::chrono::seconds timeLimit { 10 };

    explicit MacosEndpointEnumerator(std::shared_ptr<const DesktopCommandRunner> runner);

    // lsof -nP -a -p <pid> -i, its output read whatever its exit status (it exits 1 when it found
    // nothing); a tool that is missing, too slow or writes undecodable output gives the empty snapshot.
    QCoro::Task<GameSocketSnapshot> snapshotFor(qint64 pid) const override;

    // The connected TCP and UDP sockets of lsof's listing, each remote end once, in the order of first
    // appearance. Listening and unconnected sockets, and peers that are not public addresses, are left out.
    static QList<GameEndpoint> parseLsof(const QString &output);

private:
    static QCoro::Task<GameSocketSnapshot> _snapshotFor(std::shared_ptr<const DesktopCommandRunner> runner, qint64 pid);

    std::shared_ptr<const DesktopCommandRunner> _runner;
};

// The enumerator of the running platform over the program's command runner.
std::unique_ptr<GameEndpointEnumerator> gameEndpointEnumeratorFor(std::shared_ptr<const DesktopCommandRunner> runner);

} // namespace lagwarden
