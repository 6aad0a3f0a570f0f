#pragma once

#include <memory>
#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

class DesktopCommandRunner;

// The file manager could not be asked to show a file; what() says why.
class FileRevealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows a file or folder selected in the system's file manager. The running platform's one is chosen
// by forTarget; the controller holds it for the storage view's reveal action.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // `path` is absolute. Throws when the file manager cannot be reached; what it then does is its own.
    virtual QCoro::Task<void> reveal(QString path) const = 0;

    // macOS: "/usr/bin/open" "-R"; elsewhere the desktop's file manager over the session bus.
    static std::shared_ptr<const FileRevealer> forTarget(std::shared_ptr<const DesktopCommandRunner> runner);
};

// macOS: runs "/usr/bin/open" "-R" and the path through the command runner and waits for it; its exit
// status is not looked at. Throws DesktopCommandUnavailable when open cannot be started.
class OpenCommandFileRevealer final : public FileRevealer {
public:
    explicit OpenCommandFileRevealer(std::shared_ptr<const DesktopCommandRunner> runner);
    QCoro::Task<void> reveal(QString path) const override;

private:
    std::shared_ptr<const DesktopCommandRunner> _runner;
};

// Linux desktops: org.freedesktop.FileManager1 ShowItems on the session bus, with the file's URI; no
// program is started. Throws FileRevealError when there is no session bus or no file manager answers.
class FreedesktopFileRevealer final : public FileRevealer {
public:
    QCoro::Task<void> reveal(QString path) const override;
};

} // namespace lagwarden
