#pragma once

#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>

namespace lagwarden::test {

// Sets environment variables for as long as it lives; each gets its earlier value, or is unset again,
// when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    ~ScopedEnvironment()
    {
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

    // `name` must outlive this object (a literal does).
    void set(const char *name, const QByteArray &value)
    {
        _saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }

private:
    std::vector<std::pair<const char *, std::optional<QByteArray>>> _saved;
};

// Runs what follows in a time zone of its own ("Europe/Berlin", or a POSIX rule) and gives the process its
// own zone back when it goes. Local times are read and written in that zone meanwhile.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray &zone)
    {
        _environment.emplace();
        _environment->set("TZ", zone);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;
    ~ScopedTimeZone()
    {
        _environment.reset(); // TZ as it was
        tzset();
    }

private:
    std::optional<ScopedEnvironment> _environment;
};

} // namespace lagwarden::test
