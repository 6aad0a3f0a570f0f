#include "support/fake_endpoint_enumerator.h"

#include <algorithm>
#include <optional>

#include "support/wait_for.h"

namespace lagwarden::test {

void FakeEndpointEnumerator::hold(qint64 pid)
{
    if (!_gates.contains(pid))
        _gates.insert(pid, Completion<void>());
}

void FakeEndpointEnumerator::release(qint64 pid)
{
    if (auto it = _gates.find(pid); it != _gates.end()) {
        it->set();
        _gates.erase(it);
    }
}

QCoro::Task<GameSocketSnapshot> FakeEndpointEnumerator::snapshotFor(qint64 pid) const
{
    _readings.append(pid);
    ++_inFlight;
    _mostAtOnce = std::max(_mostAtOnce, _inFlight);
    const GameSocketSnapshot snapshot = _snapshots.value(pid);
    std::optional<Completion<void>> gate;
    if (const auto it = _gates.constFind(pid); it != _gates.constEnd())
        gate = *it;
    co_await nextEventLoopTurn();
    if (gate)
        co_await gate->wait();
    --_inFlight;
    co_return snapshot;
}

} // namespace lagwarden::test
