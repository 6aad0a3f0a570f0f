#pragma once

#include <optional>

#include <QString>

#include "core/app_directories.h"
#include "core/json.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// The content of a record file: one JSON object, kept as it is.
struct JsonRecordCodec {
    using Value = Json;
    static const Json &encode(const Json &object) { return object; }
    static std::optional<Json> decode(const Json &content, bool &)
    {
        return content.is_object() ? std::optional<Json>(content) : std::nullopt;
    }
};

// One JSON object in a file of the "lagwarden" folder of application support (the folder is made when
// the file is written). Owned by the record controller that keeps its state there (the change ledger's
// "changes.json"), which loads it once and then saves it after every change; a missing file reads as an
// empty object.
class FileJsonRecordStore final : public JsonFileStore<JsonRecordCodec> {
public:
    FileJsonRecordStore(const AppDirectories &directories, const QString &name, const Clock &clock)
        : JsonFileStore(directories.lagwardenFile(name), clock)
    {
    }
};

} // namespace lagwarden
