#include "state/measurement_coordinator.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lagwarden {

MeasurementCoordinator::Lease::Lease(MeasurementCoordinator *owner, std::uint64_t ticket)
    : _owner(owner)
    , _ticket(ticket)
{
}

MeasurementCoordinator::Lease::Lease(Lease &&other) noexcept
    : _owner(std::exchange(other._owner, nullptr))
    , _ticket(std::exchange(other._ticket, 0))
{
}

MeasurementCoordinator::Lease &MeasurementCoordinator::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        release();
        _owner = std::exchange(other._owner, nullptr);
        _ticket = std::exchange(other._ticket, 0);
    }
    return *this;
}

MeasurementCoordinator::Lease::~Lease()
{
    release();
}

void MeasurementCoordinator::Lease::release()
{
    if (_owner && _ticket != 0)
        _owner->_release(_ticket);
    _owner = nullptr;
    _ticket = 0;
}

MeasurementCoordinator::MeasurementCoordinator(QObject *parent)
    : QObject(parent)
{
}

MeasurementCoordinator::~MeasurementCoordinator()
{
    // An await on a signal of a deleted sender is never resumed in QCoro 0.8; a completion always is.
    const QList<Ticket> waiting = std::exchange(_waiting, {});
    for (const Ticket &ticket : waiting) {
        Completion<void> turn = ticket.turn;
        turn.setException(std::make_exception_ptr(std::runtime_error("the measurements' coordinator has gone")));
    }
}

QCoro::Task<MeasurementCoordinator::Lease> MeasurementCoordinator::acquire(LoadedMeasurement kind)
{
    const Ticket ticket { ++_lastTicket, kind, {} };
    // Taken before the first suspension: a measurement that finds the line free starts in this turn.
    if (!_holder && _waiting.isEmpty()) {
        _holder = ticket;
        emit changed();
        co_return Lease(this, ticket.number);
    }
    _waiting.append(ticket);
    emit changed();
    QPointer<MeasurementCoordinator> self(this);
    const Completion<void> turn = ticket.turn;
    co_await turn.wait(); // throws when the coordinator went first
    if (!self) // it went after handing over the line: there is nothing left to hold
        throw std::runtime_error("the measurements' coordinator has gone");
    co_return Lease(this, ticket.number);
}

std::optional<LoadedMeasurement> MeasurementCoordinator::holder() const
{
    return _holder ? std::optional(_holder->kind) : std::nullopt;
}

std::optional<LoadedMeasurement> MeasurementCoordinator::waitingFor(LoadedMeasurement kind) const
{
    for (const Ticket &waiting : _waiting)
        if (waiting.kind == kind)
            return holder();
    return std::nullopt;
}

bool MeasurementCoordinator::userMeasurementPending() const
{
    if (_holder && _holder->kind != LoadedMeasurement::backgroundCheck)
        return true;
    for (const Ticket &waiting : _waiting)
        if (waiting.kind != LoadedMeasurement::backgroundCheck)
            return true;
    return false;
}

bool MeasurementCoordinator::holdsOrWaits(LoadedMeasurement kind) const
{
    if (_holder && _holder->kind == kind)
        return true;
    for (const Ticket &waiting : _waiting)
        if (waiting.kind == kind)
            return true;
    return false;
}

void MeasurementCoordinator::_release(std::uint64_t ticket)
{
    if (!_holder || _holder->number != ticket)
        return;
    _holder.reset();
    emit changed();
    if (_waiting.isEmpty())
        return;
    // On the next turn, so that the waiter's measurement does not start inside the one that just ended.
    QMetaObject::invokeMethod(this, &MeasurementCoordinator::_handOver, Qt::QueuedConnection);
}

void MeasurementCoordinator::_handOver()
{
    const std::optional<std::uint64_t> next = _next();
    if (_holder || !next)
        return;
    const auto it = std::find_if(
        _waiting.begin(), _waiting.end(), [&](const Ticket &waiting) { return waiting.number == *next; });
    Ticket ticket = *it;
    _waiting.erase(it);
    _holder = ticket;
    emit changed();
    ticket.turn.set();
}

std::optional<std::uint64_t> MeasurementCoordinator::_next() const
{
    for (const Ticket &waiting : _waiting)
        if (waiting.kind != LoadedMeasurement::backgroundCheck)
            return waiting.number;
    if (!_waiting.isEmpty())
        return _waiting.first().number;
    return std::nullopt;
}

} // namespace lagwarden
