#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArrayView>
#include <QString>

namespace lagwarden {

// A file (or its summary) attached to a chat question: its name, at most the first 12,000 characters of
// its text, and whether more followed. Made only by attachedEvidenceFromText.
struct AttachedEvidence {
    static constexpr int maximumText = 12'000; // UTF-16 code units

    QString name;
    QString text;
    bool truncated = false;
    friend bool operator==(const AttachedEvidence &, const AttachedEvidence &) = default;
};

// The file cannot be attached; message() is the sentence the chat shows.
class UnsupportedAttachmentException : public std::runtime_error {
public:
    explicit UnsupportedAttachmentException(QString message);
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The file could not be opened or read at all; message() is 'Could not read "<name>".'.
class AttachmentReadError : public std::runtime_error {
public:
    explicit AttachmentReadError(const QString &name);
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The first 12,000 UTF-16 code units of `text`, and `truncated` when it was longer.
AttachedEvidence attachedEvidenceFromText(QString name, QString text);

// Whether the name's extension (after the last full stop, any case) is a crash dump's: "dmp" or "mdmp".
bool isBinaryAttachment(const QString &name);

// The attachment made from a file's bytes: a crash dump's summary made on this machine, or the first
// 12,000 characters of a text file (strict UTF-8). Only what makes those characters is decoded: the bytes
// after them are neither read nor checked, so a file of any size costs the same, and a sequence cut at
// the end of the kept text is no decoding error. Throws UnsupportedAttachmentException for another
// extension, malformed UTF-8 in the kept text, or bytes that are no dump.
AttachedEvidence readAttachment(QByteArrayView bytes, const QString &name);

// readAttachment over the file at `path`, mapped into memory rather than read: a multi-gigabyte log or
// dump touches only the pages the reading needs. Throws AttachmentReadError when the file cannot be opened
// or mapped, and what readAttachment throws.
AttachedEvidence readAttachmentFile(const QString &path, const QString &name);

// The evidence text of a chat question: the context text trimmed, and the attached file under a header
// line; none when both are empty.
std::optional<QString> combineEvidence(
    const std::optional<QString> &context, const std::optional<AttachedEvidence> &attachment);

} // namespace lagwarden
