#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// What the benches that watch another process read of it from /proc: its processor time, a line of its
// status, and the machine's load average beside it.
namespace lagwarden::bench {

// A process's processor time in ticks (sysconf(_SC_CLK_TCK) a second): in user space and in the kernel.
struct Ticks {
    long long user = 0;
    long long system = 0;
    long long total() const { return user + system; }
};

inline Ticks ticksOf(long long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are plain.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    Ticks ticks;
    // Fields 3 onward; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            ticks.user = std::stoll(field);
        if (index == 15)
            ticks.system = std::stoll(field);
    }
    return ticks;
}

// The number a line of /proc/PID/status starts with after `key` ("VmRSS", "RssAnon": kB; "Threads"), or -1
// when the process or the line is not there.
inline long long statusValue(long long pid, const std::string &key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = key + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return -1;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg writes them ("16.2 15.8 14.1").
inline std::string loadAverages()
{
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace lagwarden::bench
