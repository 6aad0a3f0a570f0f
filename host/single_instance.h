#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace lagwarden {

// Keeps one Lagwarden running per user. On macOS the system does this: opening the program again while it
// runs only reopens it. Here the first process holds a lock file in the user's runtime folder and listens
// on a local socket beside it; a later process finds the lock taken, asks the running one over the socket
// to show its window, and ends. Two programs never run App against the same files.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live; the user's runtime folder unless a test names one.
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // True when this process is the one to run; it then listens for later starts. False when another
    // process runs: it has been asked to show its window. A lock that cannot be made at all (an
    // unwritable folder) does not keep the program from running.
    bool claim();

signals:
    // A later start asked for the window.
    void reopenRequested();

private:
    void _tellRunningInstance();
    void _accept();

    QString _folder;
    QLockFile _lock;
    QLocalServer _server;
};

} // namespace lagwarden
