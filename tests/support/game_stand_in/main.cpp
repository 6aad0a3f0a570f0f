// A program that stands in for a running game in tests: started under a game's name, it holds the sockets
// it is told to open until its standard input closes (so it never outlives the test that started it).
//
//   game_stand_in [--listen ADDRESS:PORT] [--tcp ADDRESS:PORT] [--udp ADDRESS:PORT] [anything else]
//
// --listen listens on TCP without ever accepting, so the connections it receives stay out of its own
// sockets; --tcp connects (to a listener that must exist); --udp connects a UDP socket, which sends
// nothing. ADDRESS is dotted decimal or an IPv6 address in brackets. Other arguments are ignored: they
// give the command line a game's words. Prints "ready" once every socket is in place; exits 2 when one
// cannot be made.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool parseEndpoint(const std::string &text, sockaddr_storage &address, socklen_t &length)
{
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const int number = std::atoi(port.c_str());
    if (number < 1 || number > 65535)
        return false;
    std::memset(&address, 0, sizeof address);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(number));
        length = sizeof(sockaddr_in);
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(number));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int openSocket(const std::string &kind, const std::string &endpoint)
{
    sockaddr_storage address {};
    socklen_t length = 0;
    if (!parseEndpoint(endpoint, address, length)) {
        std::fprintf(stderr, "game_stand_in: not an endpoint: %s\n", endpoint.c_str());
        return -1;
    }
    const int type = kind == "--udp" ? SOCK_DGRAM : SOCK_STREAM;
    const int fd = ::socket(address.ss_family, type, 0);
    if (fd < 0)
        return -1;
    const auto *target = reinterpret_cast<const sockaddr *>(&address);
    if (kind == "--listen") {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, target, length) != 0 || ::listen(fd, 16) != 0)
            return -1;
    } else if (::connect(fd, target, length) != 0) {
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sockets;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if ((argument == "--listen" || argument == "--tcp" || argument == "--udp") && index + 1 < argc) {
            const int fd = openSocket(argument, argv[++index]);
            if (fd < 0) {
                std::fprintf(
                    stderr, "game_stand_in: %s %s failed: %s\n", argument.c_str(), argv[index], std::strerror(errno));
                return 2;
            }
            sockets.push_back(fd);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
