#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden {

class BinaryMessenger;

// The platform's secure store could not be reached, read or written. The text comes from the store and
// never holds the secret.
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The secure store gave no answer within its time limit, as when the keyring waits for an unlock prompt
// that nobody sees: unavailable for now. It says nothing of the item, which may well be there, so it is
// never read as "no item"; a later call asks again.
class SecureStorageTimeout final : public SecureStorageError {
public:
    explicit SecureStorageTimeout(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return _limit; }

private:
    std::chrono::milliseconds _limit;
};

// Text secrets kept by the platform (the Keychain on macOS, the Secret Service on Linux), one item per key.
// Tests replace it; the program uses one MethodChannelSecureStorage for the whole process.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // The item's text, or nothing when there is no such item. Throws SecureStorageError, and
    // SecureStorageTimeout when the store did not answer in time.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the item. Throws SecureStorageError, and SecureStorageTimeout when the store did
    // not answer in time (the write may still land later).
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// The platform secure store as the host's secure-storage plugin serves it, on "lagwarden/plugins/secure_storage":
// "read" {key} answers the text or null, "write" {key, value} answers null. The host keeps no plain-file
// fallback, so a secret is never written in the clear behind the caller's back. Every failure of the call
// (the store's error answer, a host without the plugin, an answer that is no text) is a SecureStorageError;
// a call the host has not answered within `callLimit` is a SecureStorageTimeout.
class MethodChannelSecureStorage final : public SecureStorage {
public:
    static constexpr char channelName[] = "lagwarden/plugins/secure_storage";
    // Long enough for a keyring to unlock on the prompt it shows the user; a store that waits longer is
    // taken as out of reach for now.
    static constexpr std::chrono::milliseconds defaultCallLimit { 10'000 };

    // `messenger` is App's end; it outlives the store and every call made on it.
    explicit MethodChannelSecureStorage(
        BinaryMessenger &messenger, std::chrono::milliseconds callLimit = defaultCallLimit);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

    // Reads and writes whose answer has not come yet, over every instance; a call that timed out counts
    // until its late answer comes, which is then dropped. A call still waiting when the messenger goes is
    // never answered, so a test that ends the host waits for none to be left.
    static int callsInFlight();

private:
    MethodChannel _channel;
    std::chrono::milliseconds _callLimit;
};

} // namespace lagwarden
