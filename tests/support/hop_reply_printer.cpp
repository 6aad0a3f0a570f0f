#include "support/hop_reply_printer.h"

namespace lagwarden {

void PrintTo(HopReplyKind kind, std::ostream *out)
{
    switch (kind) {
    case HopReplyKind::echoReply:
        *out << "echoReply";
        return;
    case HopReplyKind::timeExceeded:
        *out << "timeExceeded";
        return;
    case HopReplyKind::unreachable:
        *out << "unreachable";
        return;
    case HopReplyKind::timeout:
        *out << "timeout";
        return;
    case HopReplyKind::failed:
        *out << "failed";
        return;
    }
}

void PrintTo(const HopReply &reply, std::ostream *out)
{
    *out << "{";
    PrintTo(reply.kind, out);
    if (reply.address)
        *out << " from " << reply.address->toStdString();
    if (reply.rttMs)
        *out << " in " << *reply.rttMs << " ms";
    if (reply.error)
        *out << " error \"" << reply.error->toStdString() << "\"";
    if (reply.quotedTos)
        *out << " quotedTos " << *reply.quotedTos;
    if (reply.replyTos)
        *out << " replyTos " << *reply.replyTos;
    *out << "}";
}

} // namespace lagwarden
