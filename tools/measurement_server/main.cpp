// measurement-server: the stand-in of the measurement server as a program. Prints the bound port on the
// first line of standard output, then serves until SIGINT or SIGTERM, and at the end one line on standard
// error with what it refused to hold: connections closed idle, accepts that found no descriptor.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "measurement_server.h"

namespace {

[[noreturn]] void usage(const char *problem)
{
    if (problem)
        std::cerr << "measurement-server: " << problem << "\n";
    std::cerr << "usage: measurement-server [--address A] [--port N] [--threads N] [--geo-json TEXT]\n"
                 "         [--reply-delay-ms N] [--load-delay-ms N] [--rate-limit BYTES_PER_SECOND]\n"
                 "         [--cut-after BYTES] [--refuse PATH=STATUS]... [--stall PATH]...\n"
                 "         [--geo-filler BYTES] [--geo-file PATH] [--geo-head-without-end 1]\n"
                 "         [--web-socket-frame BYTES] [--web-socket-flood pings|texts]\n"
                 "         [--idle-timeout-ms N] [--accept-backoff-ms N] [--web-socket-backlog BYTES]\n";
    std::exit(2);
}

long long number(const std::string &text)
{
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        usage(("not a number: " + text).c_str());
    }
    if (used != text.size())
        usage(("not a number: " + text).c_str());
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    std::string address = "127.0.0.1";
    int port = 0;
    int threads = 4;
    lagwarden::MeasurementServerSwitches switches;
    lagwarden::MeasurementServerLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
            usage(nullptr);
        if (i + 1 >= argc)
            usage(("missing value for " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--address")
            address = value;
        else if (option == "--port")
            port = int(number(value));
        else if (option == "--threads")
            threads = int(number(value));
        else if (option == "--geo-json")
            switches.geoBody = value;
        else if (option == "--reply-delay-ms")
            switches.replyDelayMs = int(number(value));
        else if (option == "--load-delay-ms")
            switches.loadDelayMs = int(number(value));
        else if (option == "--rate-limit")
            switches.rateLimitBytesPerSecond = number(value);
        else if (option == "--cut-after")
            switches.cutAfterBytes = number(value);
        else if (option == "--geo-filler")
            switches.geoFillerBytes = number(value);
        else if (option == "--web-socket-frame")
            switches.webSocketFrameBytes = number(value);
        else if (option == "--geo-file") {
            // For answers longer than one argument may be (128 KiB).
            std::ifstream file(value, std::ios::binary);
            if (!file)
                usage(("cannot read " + value).c_str());
            switches.geoBody.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } else if (option == "--geo-head-without-end")
            switches.geoHeadWithoutEnd = number(value) != 0;
        else if (option == "--web-socket-flood") {
            if (value == "pings")
                switches.webSocketFlood = lagwarden::MeasurementServerSwitches::Flood::pings;
            else if (value == "texts")
                switches.webSocketFlood = lagwarden::MeasurementServerSwitches::Flood::texts;
            else
                usage("--web-socket-flood takes pings or texts");
        } else if (option == "--idle-timeout-ms")
            limits.idleTimeoutMs = int(number(value));
        else if (option == "--accept-backoff-ms")
            limits.acceptBackoffMs = int(number(value));
        else if (option == "--web-socket-backlog")
            limits.webSocketBacklogBytes = number(value);
        else if (option == "--stall")
            switches.stalls.insert(value);
        else if (option == "--refuse") {
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos)
                usage("--refuse takes PATH=STATUS");
            switches.refusals[value.substr(0, eq)] = int(number(value.substr(eq + 1)));
        } else
            usage(("unknown option " + option).c_str());
    }

    // Block the stop signals before the worker threads start, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    lagwarden::MeasurementServer server(switches, limits);
    try {
        server.start(address, port, threads);
    } catch (const std::exception &error) {
        std::cerr << "measurement-server: " << error.what() << "\n";
        return 1;
    }
    std::cout << server.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    const lagwarden::MeasurementServerCounters counters = server.counters();
    std::cerr << "measurement-server: " << counters.connectionsAccepted << " connections, " << counters.idleClosed
              << " closed idle, " << counters.acceptFailures << " accepts without a free descriptor\n";
    return 0;
}
