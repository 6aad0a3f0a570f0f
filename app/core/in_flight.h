#pragma once

#include <atomic>

namespace lagwarden {

// How many pieces of one kind of work, in the whole process, have started and not yet ended. A frame that
// still waits holds what it owns, so a test that ends a feature waits for none to be left before it ends.
class InFlightCount {
public:
    int value() const { return _count.load(); }
    void add() { _count.fetch_add(1); }
    void remove() { _count.fetch_sub(1); }

    // Counts one piece of work from its start to its end, however it ends.
    class Scope {
    public:
        explicit Scope(InFlightCount &count)
            : _count(count)
        {
            _count.add();
        }
        ~Scope() { _count.remove(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        InFlightCount &_count;
    };

private:
    std::atomic<int> _count { 0 };
};

} // namespace lagwarden
