#include "services/support/crash_log_service.h"

namespace lagwarden {

QCoro::Task<GameExitType> CrashLogService::detectExitType(QString) const
{
    co_return GameExitType::clean;
}

QCoro::Task<SystemContext> CrashLogService::collectSystemContext() const
{
    co_return SystemContext {};
}

QCoro::Task<std::optional<GameCrashLog>> CrashLogService::collectGameCrashLog(QString) const
{
    co_return std::nullopt;
}

QCoro::Task<QList<EventLogEntry>> CrashLogService::collectEventLogs() const
{
    co_return QList<EventLogEntry> {};
}

} // namespace lagwarden
