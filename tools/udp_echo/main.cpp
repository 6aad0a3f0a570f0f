// udp-echo: answers every UDP datagram with the same bytes, from the address it was sent to. Prints the
// bound port on the first line of standard output, then serves until it is killed. A stand-in for the
// UDP peers of the path tools (a resolver, a game server) in the network test bed.
//
// usage: udp-echo [--address A] [--port N]

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::string address = "0.0.0.0";
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--address")
            address = argv[i + 1];
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: udp-echo [--address A] [--port N]\n");
            return 2;
        }
    }
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(std::uint16_t(port));
    if (server < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1
        || ::bind(server, reinterpret_cast<sockaddr *>(&bound), sizeof(bound)) != 0) {
        std::fprintf(stderr, "udp-echo: cannot bind %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof(bound);
    ::getsockname(server, reinterpret_cast<sockaddr *>(&bound), &length);
    std::printf("%d\n", ntohs(bound.sin_port));
    std::fflush(stdout);
    char buffer[65536];
    for (;;) {
        sockaddr_in peer {};
        socklen_t peerLength = sizeof(peer);
        const ssize_t size
            = ::recvfrom(server, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&peer), &peerLength);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return 1;
        ::sendto(server, buffer, size_t(size), 0, reinterpret_cast<sockaddr *>(&peer), peerLength);
    }
}
