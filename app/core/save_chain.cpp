#include "core/save_chain.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/atomic_file.h"
#include "core/temporary_files.h"

namespace lagwarden {

SaveChain::SaveChain()
    : SaveChain(0644, 0755)
{
}

SaveChain::SaveChain(int fileMode, int folderMode)
    : _fileMode(fileMode)
    , _folderMode(folderMode)
{
    _last.set();
}

QCoro::Task<void> SaveChain::write(QString path, QByteArray bytes)
{
    return write(std::move(path), [bytes = std::move(bytes)](const TextSink &sink) { sink(bytes); });
}

QCoro::Task<void> SaveChain::write(QString path, ContentWriter write)
{
    Completion<void> previous = _last;
    Completion<void> mine;
    _last = mine;
    return _writeAfter(previous, mine, std::move(path), std::move(write), _fileMode, _folderMode);
}

QCoro::Task<void> SaveChain::remove(QString path)
{
    Completion<void> previous = _last;
    Completion<void> mine;
    _last = mine;
    return _writeAfter(previous, mine, std::move(path), ContentWriter(), _fileMode, _folderMode);
}

QCoro::Task<void> SaveChain::_writeAfter(
    Completion<void> previous, Completion<void> mine, QString path, ContentWriter write, int fileMode, int folderMode)
{
    try {
        co_await previous.wait();
    } catch (...) {
        // An earlier write's failure belongs to its own caller.
    }
    // The exception travels back as a value: the thread pool's own exception transport is not relied on.
    auto job = [path, write = std::move(write), fileMode, folderMode]() -> std::exception_ptr {
        try {
            if (write) {
                writeFileAtomically(path, write, fileMode, folderMode);
            } else {
                removeTemporaryFiles(path);
                removeFileIfPresent(path);
            }
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> running = QtConcurrent::run(std::move(job));
    const std::exception_ptr failure = co_await running;
    mine.set();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace lagwarden
