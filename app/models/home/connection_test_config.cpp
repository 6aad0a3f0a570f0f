#include "models/home/connection_test_config.h"

namespace lagwarden {

ConnectionTestConfig ConnectionTestConfig::light()
{
    ConnectionTestConfig config;
    config.byteCapPerCounter = 157'286'400;
    config.downloadDuration = std::chrono::seconds(6);
    config.uploadDuration = std::chrono::seconds(6);
    config.combinedDuration = std::chrono::seconds(4);
    config.warmupDuration = std::chrono::milliseconds(300);
    config.downloadStreams = 8;
    config.uploadStreams = 8;
    config.adaptiveStreams = true;
    return config;
}

} // namespace lagwarden
