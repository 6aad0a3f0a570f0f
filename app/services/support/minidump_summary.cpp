#include "services/support/minidump_summary.h"

#include <array>
#include <optional>
#include <vector>

#include <QStringList>

#include "core/instant.h"

namespace lagwarden {

MinidumpFormatException::MinidumpFormatException()
    : std::runtime_error("This is not a Windows minidump: the MDMP signature is missing.")
{
}

namespace {

constexpr quint32 signature = 0x504d444d; // "MDMP" read little-endian
constexpr qsizetype headerBytes = 32;
constexpr quint32 directoryEntryCap = 64;
constexpr quint32 directoryEntryBytes = 12;
constexpr quint32 moduleCap = 2048;
constexpr quint32 moduleBytes = 108;
constexpr quint32 parameterCap = 15;
constexpr quint32 stringByteCap = 4096;
constexpr int modulesListed = 80;

enum StreamType : quint32 {
    threadList = 3,
    moduleList = 4,
    exception = 6,
    systemInfo = 7,
    miscInfo = 15,
};

// Little-endian reads that test first that they lie inside the data. Offsets and lengths are added in 64
// bits, so a 32-bit offset from the dump plus a length can never wrap around past the test.
class MinidumpReader {
public:
    explicit MinidumpReader(const QByteArray &bytes)
        : _data(reinterpret_cast<const uchar *>(bytes.constData()))
        , _size(quint64(bytes.size()))
    {
    }

    bool fits(quint64 offset, quint64 length) const { return offset <= _size && length <= _size - offset; }

    std::optional<quint64> read(quint64 offset, int bytes) const
    {
        if (!fits(offset, quint64(bytes)))
            return std::nullopt;
        quint64 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | _data[offset + quint64(i)];
        return value;
    }
    std::optional<quint32> u32(quint64 offset) const
    {
        const auto value = read(offset, 4);
        return value ? std::optional<quint32>(quint32(*value)) : std::nullopt;
    }
    std::optional<quint64> u64(quint64 offset) const { return read(offset, 8); }
    // Only for reads whose span the caller has already tested.
    quint64 at(quint64 offset, int bytes) const { return read(offset, bytes).value_or(0); }

    // A length-prefixed UTF-16LE string; empty when any part of it is outside the data or it is too long.
    QString string(quint32 offset) const
    {
        if (offset == 0)
            return {};
        const auto length = u32(offset);
        if (!length || *length > stringByteCap || !fits(quint64(offset) + 4, *length))
            return {};
        QString text;
        text.reserve(int(*length / 2));
        for (quint64 i = 0; i + 1 < *length; i += 2)
            text.append(QChar(char16_t(at(quint64(offset) + 4 + i, 2))));
        return text;
    }

private:
    const uchar *_data;
    quint64 _size;
};

struct MinidumpLocation {
    quint32 offset = 0;
};

struct MinidumpException {
    quint32 threadId = 0;
    quint32 code = 0;
    quint64 address = 0;
    std::vector<quint64> parameters;
};

struct MinidumpModule {
    QString name;
    quint64 base = 0;
    quint32 size = 0;
    QString version;

    bool contains(quint64 address) const { return address >= base && address - base < size; }
};

QString hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

const char *exceptionName(quint32 code)
{
    switch (code) {
    case 0x40010006:
        return "debugger output string, not a crash";
    case 0x80000003:
        return "breakpoint, typically a deliberate abort in the program (EXCEPTION_BREAKPOINT)";
    case 0x80000004:
        return "single step";
    case 0xc0000005:
        return "access violation (EXCEPTION_ACCESS_VIOLATION)";
    case 0xc0000006:
        return "in-page error, usually a failed read from disk or a mapped file (EXCEPTION_IN_PAGE_ERROR)";
    case 0xc0000008:
        return "invalid handle (STATUS_INVALID_HANDLE)";
    case 0xc000001d:
        return "illegal instruction, often a CPU feature the binary assumed (EXCEPTION_ILLEGAL_INSTRUCTION)";
    case 0xc0000025:
        return "non-continuable exception (EXCEPTION_NONCONTINUABLE_EXCEPTION)";
    case 0xc000008c:
        return "array bounds exceeded";
    case 0xc000008e:
        return "floating-point divide by zero";
    case 0xc0000094:
        return "integer divide by zero (EXCEPTION_INT_DIVIDE_BY_ZERO)";
    case 0xc0000096:
        return "privileged instruction";
    case 0xc00000fd:
        return "stack overflow (EXCEPTION_STACK_OVERFLOW)";
    case 0xc0000135:
        return "a required DLL was not found (STATUS_DLL_NOT_FOUND)";
    case 0xc0000142:
        return "DLL initialization failed (STATUS_DLL_INIT_FAILED)";
    case 0xc0000374:
        return "heap corruption detected (STATUS_HEAP_CORRUPTION)";
    case 0xc0000409:
        return "stack buffer overrun or fail-fast abort (STATUS_STACK_BUFFER_OVERRUN)";
    case 0xc0000417:
        return "invalid C runtime parameter (STATUS_INVALID_CRUNTIME_PARAMETER)";
    case 0xc0000420:
        return "assertion failure (STATUS_ASSERTION_FAILURE)";
    case 0xc0000602:
        return "fail-fast exception (STATUS_FAIL_FAST_EXCEPTION)";
    case 0xe0434352:
        return "unhandled .NET exception (CLR)";
    case 0xe06d7363:
        return "unhandled C++ exception (MSVC throw)";
    default:
        return nullptr;
    }
}

QString describeException(quint32 code)
{
    if (const char *name = exceptionName(code))
        return QString::fromUtf8(name) + QStringLiteral(", code ") + hex(code);
    return QStringLiteral("code ") + hex(code) + QStringLiteral(" (not a commonly named code)");
}

QString architectureName(quint32 architecture)
{
    switch (architecture) {
    case 0:
        return QStringLiteral("x86 (32-bit)");
    case 5:
        return QStringLiteral("ARM (32-bit)");
    case 9:
        return QStringLiteral("x64");
    case 12:
        return QStringLiteral("ARM64");
    default:
        return QStringLiteral("architecture ") + QString::number(architecture);
    }
}

std::optional<QString> systemLine(const MinidumpReader &reader, MinidumpLocation stream)
{
    const quint64 at = stream.offset;
    if (!reader.fits(at, 28))
        return std::nullopt;
    const quint64 processors = reader.at(at + 6, 1);
    QString line = QStringLiteral("OS: Windows %1.%2 build %3")
                       .arg(reader.at(at + 8, 4))
                       .arg(reader.at(at + 12, 4))
                       .arg(reader.at(at + 16, 4));
    const QString servicePack = reader.string(quint32(reader.at(at + 24, 4)));
    if (!servicePack.isEmpty())
        line += QStringLiteral(" (") + servicePack + QLatin1Char(')');
    line += QStringLiteral(", ") + architectureName(quint32(reader.at(at, 2))) + QStringLiteral(", ")
        + QString::number(processors) + QStringLiteral(" logical processor");
    if (processors != 1)
        line += QLatin1Char('s');
    return line;
}

std::optional<MinidumpException> readException(const MinidumpReader &reader, MinidumpLocation stream)
{
    const quint64 at = stream.offset;
    if (!reader.fits(at, 160))
        return std::nullopt;
    MinidumpException exception;
    exception.threadId = quint32(reader.at(at, 4));
    exception.code = quint32(reader.at(at + 8, 4));
    exception.address = reader.at(at + 24, 8);
    const quint32 count = std::min(quint32(reader.at(at + 32, 4)), parameterCap);
    for (quint32 i = 0; i < count; ++i)
        exception.parameters.push_back(reader.at(at + 40 + quint64(i) * 8, 8));
    return exception;
}

QString versionText(quint32 mostSignificant, quint32 leastSignificant)
{
    if (mostSignificant == 0 && leastSignificant == 0)
        return QStringLiteral("(no version)");
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mostSignificant >> 16)
        .arg(mostSignificant & 0xffff)
        .arg(leastSignificant >> 16)
        .arg(leastSignificant & 0xffff);
}

std::vector<MinidumpModule> readModules(const MinidumpReader &reader, MinidumpLocation stream)
{
    std::vector<MinidumpModule> modules;
    const auto count = reader.u32(stream.offset);
    if (!count)
        return modules;
    const quint32 wanted = std::min(*count, moduleCap);
    for (quint32 i = 0; i < wanted; ++i) {
        const quint64 at = quint64(stream.offset) + 4 + quint64(i) * moduleBytes;
        if (!reader.fits(at, moduleBytes))
            break;
        MinidumpModule module;
        module.base = reader.at(at, 8);
        module.size = quint32(reader.at(at + 8, 4));
        const QString path = reader.string(quint32(reader.at(at + 20, 4)));
        module.name = path.mid(std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
        module.version = versionText(quint32(reader.at(at + 32, 4)), quint32(reader.at(at + 36, 4)));
        modules.push_back(std::move(module));
    }
    return modules;
}

std::optional<QString> accessLine(const MinidumpException &exception)
{
    if ((exception.code != 0xc0000005 && exception.code != 0xc0000006) || exception.parameters.size() < 2)
        return std::nullopt;
    QString access;
    switch (exception.parameters[0]) {
    case 0:
        access = QStringLiteral("read from");
        break;
    case 1:
        access = QStringLiteral("write to");
        break;
    case 8:
        access = QStringLiteral("execute (DEP violation) at");
        break;
    default:
        access = QStringLiteral("access");
        break;
    }
    const quint64 address = exception.parameters[1];
    QString line = QStringLiteral("Attempted to ") + access + QLatin1Char(' ') + hex(address);
    if (address <= 0xffff)
        line += QStringLiteral(" — a near-null address, almost always a null pointer dereference");
    return line + QLatin1Char('.');
}

} // namespace

QString summarizeMinidump(const QByteArray &dump)
{
    const MinidumpReader reader(dump);
    if (dump.size() < headerBytes || reader.u32(0) != signature)
        throw MinidumpFormatException();

    // The first directory entry of each stream type counts; the walk stops at the first entry that is not
    // wholly inside the data.
    std::array<std::optional<MinidumpLocation>, 16> streams;
    const quint32 entries = std::min(quint32(reader.at(8, 4)), directoryEntryCap);
    const quint64 directory = reader.at(12, 4);
    for (quint32 i = 0; i < entries; ++i) {
        const quint64 at = directory + quint64(i) * directoryEntryBytes;
        if (!reader.fits(at, directoryEntryBytes))
            break;
        const quint64 type = reader.at(at, 4);
        if (type < streams.size() && !streams[type])
            streams[type] = MinidumpLocation { quint32(reader.at(at + 8, 4)) };
    }

    QStringList lines { QStringLiteral("Windows minidump summary") };
    if (const quint64 stamp = reader.at(20, 4))
        lines << QStringLiteral("Captured: ")
                + formatIsoUtc(Instant::fromMicroseconds(qint64(stamp) * 1'000'000), IsoFraction::milliseconds);
    if (const auto misc = streams[miscInfo];
        misc && reader.fits(misc->offset, 12) && (reader.at(misc->offset + 4, 4) & 1))
        lines << QStringLiteral("Process id: %1").arg(reader.at(quint64(misc->offset) + 8, 4));
    if (const auto system = streams[systemInfo])
        if (const auto line = systemLine(reader, *system))
            lines << *line;
    if (const auto threads = streams[threadList])
        if (const auto count = reader.u32(threads->offset))
            lines << QStringLiteral("Threads: %1").arg(*count);
    lines << QString();

    const std::vector<MinidumpModule> modules
        = streams[moduleList] ? readModules(reader, *streams[moduleList]) : std::vector<MinidumpModule> {};
    const std::optional<MinidumpException> fault
        = streams[exception] ? readException(reader, *streams[exception]) : std::nullopt;
    if (!fault) {
        lines << QStringLiteral("No exception record: this dump was written without a crash (a hang dump, or one "
                                "taken manually), so there is no faulting instruction to point at.");
    } else {
        lines << QStringLiteral("Exception: ") + describeException(fault->code)
              << QStringLiteral("Exception address: ") + hex(fault->address)
              << QStringLiteral("Faulting thread id: %1").arg(fault->threadId);
        if (const auto access = accessLine(*fault))
            lines << *access;
        const auto faulting = std::find_if(modules.begin(), modules.end(),
            [&](const MinidumpModule &module) { return module.contains(fault->address); });
        if (faulting == modules.end())
            lines << QStringLiteral("Faulting module: none — the address is outside every loaded module (typical "
                                    "of a jump through a corrupted pointer or JIT-compiled code).");
        else
            lines << QStringLiteral("Faulting module: %1 (offset %2, version %3)")
                         .arg(faulting->name, hex(fault->address - faulting->base), faulting->version);
    }
    lines << QString();

    if (modules.empty()) {
        lines << QStringLiteral("Loaded modules: not recorded in this dump.");
    } else {
        lines << QStringLiteral("Loaded modules (%1):").arg(modules.size());
        const int listed = std::min(int(modules.size()), modulesListed);
        for (int i = 0; i < listed; ++i)
            lines << QStringLiteral("- ") + modules[size_t(i)].name + QLatin1Char(' ') + modules[size_t(i)].version;
        if (int(modules.size()) > modulesListed)
            lines << QStringLiteral("- … %1 more not listed").arg(int(modules.size()) - modulesListed);
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace lagwarden
