#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/async.h"

namespace lagwarden {

// The measurements that load the line. Two of them at once would each measure the other's traffic.
enum class LoadedMeasurement {
    connectionTest,
    backgroundCheck,
    queueLocator,
    ecnCheck,
    routerCheck,
    checkUp,
    networkQuality
};

// Owns the rule that no two loaded measurements run at once: a measurement takes the line with `acquire`
// and holds it until its lease ends; one that asks while another holds it waits. The user's measurements
// wait in the order they asked, ahead of a background check that waits, which goes only when none of
// the user's is left. Owned by the controller, which every loaded measurement passes through; the
// controller keeps the background monitor suspended while a measurement of the user's holds or waits.
class MeasurementCoordinator : public QObject {
    Q_OBJECT

public:
    // The line, held from `acquire` until `release` or the end of the lease, whichever comes first.
    class Lease {
    public:
        Lease() = default;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        void release();

    private:
        friend class MeasurementCoordinator;
        Lease(MeasurementCoordinator *owner, std::uint64_t ticket);

        QPointer<MeasurementCoordinator> _owner;
        std::uint64_t _ticket = 0;
    };

    explicit MeasurementCoordinator(QObject *parent = nullptr);
    // Every measurement still waiting hears that the line is gone (its acquire throws).
    ~MeasurementCoordinator() override;

    // Yields once `kind` holds the line: at once, without suspending, when the line is free and nobody
    // waits. Throws when the coordinator goes while the measurement waits.
    QCoro::Task<Lease> acquire(LoadedMeasurement kind);

    // The measurement that holds the line; none when it is free.
    std::optional<LoadedMeasurement> holder() const;
    // What a waiting measurement of `kind` waits for (the holder); none when no `kind` waits.
    std::optional<LoadedMeasurement> waitingFor(LoadedMeasurement kind) const;
    // A measurement of the user's (any but the background check) holds the line or waits for it.
    bool userMeasurementPending() const;
    // A measurement of `kind` holds the line or waits for it.
    bool holdsOrWaits(LoadedMeasurement kind) const;

signals:
    // The holder or the waiters changed.
    void changed();

private:
    struct Ticket {
        std::uint64_t number;
        LoadedMeasurement kind;
        // Each waiter's own: set when its turn comes, failed when the coordinator goes. It outlives the
        // coordinator in the waiter's frame, so a wait always ends.
        Completion<void> turn;
    };

    void _release(std::uint64_t ticket);
    // Gives the free line to the waiter whose turn it is.
    void _handOver();
    // The waiter whose turn comes next: the first of the user's, else the first background check.
    std::optional<std::uint64_t> _next() const;

    std::optional<Ticket> _holder;
    QList<Ticket> _waiting;
    std::uint64_t _lastTicket = 0;
};

} // namespace lagwarden
