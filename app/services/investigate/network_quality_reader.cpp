#include "services/investigate/network_quality_reader.h"

#include "core/clock.h"
#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

NetworkQualityReader::NetworkQualityReader(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock)
    : _runner(std::move(runner))
    , _clock(clock)
{
}

QCoro::Task<NetworkQualityResult> NetworkQualityReader::run() const
{
    NetworkQualityFailure failure = NetworkQualityFailure::failed;
    // Built outside the co_await: GCC 12 cannot initialise a string literal's array inside one.
    const QString tool = QStringLiteral("/usr/bin/networkQuality");
    const QStringList arguments { QStringLiteral("-c") };
    try {
        const DesktopCommandResult result = co_await _runner->run(tool, arguments, limit);
        if (result.exitCode == 0)
            co_return parseNetworkQuality(result.stdout, _clock.now());
    } catch (const DesktopCommandUnavailable &) {
        failure = NetworkQualityFailure::unsupported;
    } catch (const DesktopCommandTimeout &) {
        failure = NetworkQualityFailure::timedOut;
    } catch (...) {
        // Output that is not UTF-8, or anything else the runner reports: no usable result.
        failure = NetworkQualityFailure::failed;
    }
    co_return NetworkQualityResult::failedWith(_clock.now(), failure);
}

} // namespace lagwarden
