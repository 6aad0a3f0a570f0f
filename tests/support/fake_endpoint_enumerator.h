#pragma once

#include <QHash>
#include <QList>

#include "core/async.h"
#include "services/gaming/game_endpoint_enumerator.h"

namespace lagwarden::test {

// A scripted endpoint enumerator: a snapshot per process id (the empty one for an id without), answered
// from the event loop. A held process id's readings wait until it is released.
class FakeEndpointEnumerator final : public GameEndpointEnumerator {
public:
    // Takes effect for readings that begin from now on.
    void answer(qint64 pid, GameSocketSnapshot snapshot) { _snapshots.insert(pid, std::move(snapshot)); }
    void hold(qint64 pid);
    void release(qint64 pid);

    // The process ids read, in the order the readings began.
    QList<qint64> readings() const { return _readings; }
    int inFlight() const { return _inFlight; }
    // The most readings that were under way at one moment.
    int mostAtOnce() const { return _mostAtOnce; }

    QCoro::Task<GameSocketSnapshot> snapshotFor(qint64 pid) const override;

private:
    QHash<qint64, GameSocketSnapshot> _snapshots;
    QHash<qint64, Completion<void>> _gates;
    mutable QList<qint64> _readings;
    mutable int _inFlight = 0;
    mutable int _mostAtOnce = 0;
};

} // namespace lagwarden::test
