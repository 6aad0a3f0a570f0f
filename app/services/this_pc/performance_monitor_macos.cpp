#include "services/this_pc/performance_monitor.h"

#include <mach/mach.h>

namespace lagwarden {

std::optional<qint64> selfResidentBytes()
{
    mach_task_basic_info_data_t info {};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, task_info_t(&info), &count) != KERN_SUCCESS)
        return std::nullopt;
    return qint64(info.resident_size);
}

} // namespace lagwarden
