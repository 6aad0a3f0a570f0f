#include "support/fake_process_lister.h"

#include "support/wait_for.h"

namespace lagwarden::test {

void FakeProcessLister::hold()
{
    if (!_gate)
        _gate.emplace();
}

void FakeProcessLister::release()
{
    if (_gate) {
        _gate->set();
        _gate.reset();
    }
}

QCoro::Task<std::optional<QList<RunningProcess>>> FakeProcessLister::list() const
{
    ++_listings;
    ++_inFlight;
    const FakeListing listing = _queued.isEmpty() ? _standing : _queued.takeFirst();
    const std::optional<Completion<void>> gate = _gate;
    co_await nextEventLoopTurn();
    if (gate)
        co_await gate->wait();
    --_inFlight;
    co_return listing.processes;
}

QCoro::Task<std::optional<QString>> FakeProcessLister::commandLineFor(qint64 pid) const
{
    _commandLineRequests.append(pid);
    const std::optional<QString> commandLine = _commandLines.value(pid);
    co_await nextEventLoopTurn();
    co_return commandLine;
}

} // namespace lagwarden::test
