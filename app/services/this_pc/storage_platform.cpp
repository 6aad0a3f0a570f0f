#include "services/this_pc/storage_platform.h"

#include "services/this_pc/storage_file_system.h"

namespace lagwarden {

DeviceLookup StoragePlatform::nativeDeviceOf(const QString &path)
{
    DeviceLookup lookup;
    lookup.device = storage::deviceOfPath(path, &lookup.error);
    return lookup;
}

} // namespace lagwarden
