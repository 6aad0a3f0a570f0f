#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "core/async.h"
#include "services/this_pc/process_lister.h"

namespace lagwarden::test {

// One answer of the fake lister: the processes, or none for a listing that failed.
struct FakeListing {
    std::optional<QList<RunningProcess>> processes;

    static FakeListing of(QList<RunningProcess> processes) { return FakeListing { std::move(processes) }; }
    static FakeListing failed() { return FakeListing { std::nullopt }; }
};

// A scripted process lister. Listings answer in turn from the queue, then with the standing answer (an
// empty list unless set); every answer arrives from the event loop, never inside the call. While held, a
// listing waits (with the answer it drew when it was asked) until release().
class FakeProcessLister final : public ProcessLister {
public:
    void answer(FakeListing listing) { _standing = std::move(listing); }
    void queue(FakeListing listing) { _queued.append(std::move(listing)); }
    void hold();
    void release();

    // Unset process ids have no command line.
    void setCommandLine(qint64 pid, std::optional<QString> commandLine) { _commandLines.insert(pid, commandLine); }

    int listings() const { return _listings; }
    // Listings asked for and not answered yet.
    int listingsInFlight() const { return _inFlight; }
    QList<qint64> commandLineRequests() const { return _commandLineRequests; }

    QCoro::Task<std::optional<QList<RunningProcess>>> list() const override;
    QCoro::Task<std::optional<QString>> commandLineFor(qint64 pid) const override;

private:
    // list() is const, as the real lister keeps no state; the fake's script and record are its own.
    mutable QList<FakeListing> _queued;
    FakeListing _standing = FakeListing::of({});
    std::optional<Completion<void>> _gate;
    QHash<qint64, std::optional<QString>> _commandLines;
    mutable int _listings = 0;
    mutable int _inFlight = 0;
    mutable QList<qint64> _commandLineRequests;
};

} // namespace lagwarden::test
