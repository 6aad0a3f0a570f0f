#pragma once

#include <memory>

#include <QString>
#include <QStringList>

namespace lagwarden {
class DesktopCommandRunner;
}

namespace lagwarden::test {

// A network namespace of the test's own with nothing in it but its loopback interface, which carries the
// addresses it is given: a process inside can reach "public" addresses (documentation ranges) that lie
// entirely on this machine, and no packet leaves it. Root only. Removed when this goes.
class ScratchNetworkNamespace {
public:
    // Loopback up with `addresses` on it ("203.0.113.9", "2001:db8::9"). None, with the reason in `whyNot`,
    // where it cannot be made (not root, no ip tool, namespaces refused).
    static std::unique_ptr<ScratchNetworkNamespace> create(const QStringList &addresses, QString &whyNot);
    ~ScratchNetworkNamespace();
    ScratchNetworkNamespace(const ScratchNetworkNamespace &) = delete;
    ScratchNetworkNamespace &operator=(const ScratchNetworkNamespace &) = delete;

    const QString &name() const { return _name; }
    // What starts a program inside: "ip netns exec <name>", which then becomes the program.
    QStringList launcher() const;
    // A command runner whose every program runs inside. Tools see the sockets of a namespace only from
    // within it.
    std::shared_ptr<const DesktopCommandRunner> commandRunner() const;

private:
    explicit ScratchNetworkNamespace(QString name);
    QString _name;
};

} // namespace lagwarden::test
