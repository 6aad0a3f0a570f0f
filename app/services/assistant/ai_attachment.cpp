#include "services/assistant/ai_attachment.h"

#include <QFile>
#include <QStringList>

#include "services/support/minidump_summary.h"

namespace lagwarden {

namespace {

const QStringList textExtensions { QStringLiteral("txt"), QStringLiteral("log"), QStringLiteral("md"),
    QStringLiteral("csv"), QStringLiteral("json"), QStringLiteral("html") };
const QStringList dumpExtensions { QStringLiteral("dmp"), QStringLiteral("mdmp") };

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString dotted(const QStringList &extensions)
{
    QStringList withDots;
    for (const QString &extension : extensions)
        withDots.append(QLatin1Char('.') + extension);
    return withDots.join(QStringLiteral(", "));
}

// The length in bytes of the strict UTF-8 sequence at `at`, and the UTF-16 units it decodes to; 0 when the
// bytes there are malformed (overlong forms, surrogates, values past U+10FFFF, a stray continuation byte or
// a sequence the data ends inside).
struct Sequence {
    int bytes = 0;
    int units = 0;
};

Sequence sequenceAt(QByteArrayView data, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return quint8(data[i]); };
    const quint8 lead = byte(at);
    if (lead < 0x80)
        return { 1, 1 };
    int length = 0;
    quint32 low = 0;
    quint32 value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
        value = lead & 0x07;
    } else {
        return {};
    }
    if (at + length > data.size())
        return {};
    for (int i = 1; i < length; ++i) {
        const quint8 next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (next & 0x3F);
    }
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {};
    return { length, value >= 0x10000 ? 2 : 1 };
}

} // namespace

UnsupportedAttachmentException::UnsupportedAttachmentException(QString message)
    : std::runtime_error(message.toStdString())
    , _message(std::move(message))
{
}

AttachmentReadError::AttachmentReadError(const QString &name)
    : std::runtime_error(QStringLiteral("Could not read %1.").arg(quoted(name)).toStdString())
    , _message(QStringLiteral("Could not read %1.").arg(quoted(name)))
{
}

AttachedEvidence attachedEvidenceFromText(QString name, QString text)
{
    if (text.size() > AttachedEvidence::maximumText)
        return { std::move(name), text.left(AttachedEvidence::maximumText), true };
    return { std::move(name), std::move(text), false };
}

bool isBinaryAttachment(const QString &name)
{
    return dumpExtensions.contains(extensionOf(name));
}

AttachedEvidence readAttachment(QByteArrayView bytes, const QString &name)
{
    const QString extension = extensionOf(name);
    if (dumpExtensions.contains(extension)) {
        try {
            // Over the caller's bytes without a copy: the summary reads only the parts the dump points to.
            const QByteArray dump = QByteArray::fromRawData(bytes.data(), bytes.size());
            return attachedEvidenceFromText(name, summarizeMinidump(dump));
        } catch (const MinidumpFormatException &error) {
            throw UnsupportedAttachmentException(quoted(name) + QStringLiteral(": ") + error.message());
        }
    }
    if (textExtensions.contains(extension)) {
        // Decodes until one unit more than the kept text, so that the cut is known; nothing after it.
        qsizetype at = 0;
        qsizetype units = 0;
        while (at < bytes.size() && units <= AttachedEvidence::maximumText) {
            const Sequence next = sequenceAt(bytes, at);
            if (next.bytes == 0)
                throw UnsupportedAttachmentException(
                    quoted(name) + QStringLiteral(" does not look like a text file DE Vodezu can read."));
            at += next.bytes;
            units += next.units;
        }
        AttachedEvidence evidence = attachedEvidenceFromText(name, QString::fromUtf8(bytes.first(at)));
        evidence.truncated = evidence.truncated || at < bytes.size();
        return evidence;
    }
    throw UnsupportedAttachmentException(QStringLiteral("DE Vodezu can read text files (%1) and Windows crash dumps "
                                                        "(%2). %3 is not one of those.")
                                             .arg(dotted(textExtensions), dotted(dumpExtensions), quoted(name)));
}

AttachedEvidence readAttachmentFile(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AttachmentReadError(name);
    const qint64 size = file.size();
    if (size == 0)
        return readAttachment({}, name);
    uchar *mapped = file.map(0, size);
    if (!mapped)
        throw AttachmentReadError(name);
    // Unmapped when the file closes, also when the reading throws.
    return readAttachment(QByteArrayView(reinterpret_cast<const char *>(mapped), size), name);
}

std::optional<QString> combineEvidence(
    const std::optional<QString> &context, const std::optional<AttachedEvidence> &attachment)
{
    const QString trimmed = context.value_or(QString()).trimmed();
    if (!attachment) {
        if (trimmed.isEmpty())
            return std::nullopt;
        return trimmed;
    }
    const QString header = QStringLiteral("--- User-attached file: ") + attachment->name + QStringLiteral(" ---");
    if (trimmed.isEmpty())
        return header + QLatin1Char('\n') + attachment->text;
    return trimmed + QStringLiteral("\n\n") + header + QLatin1Char('\n') + attachment->text;
}

} // namespace lagwarden
