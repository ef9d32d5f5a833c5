/*
 * Reads the system-file list from JSON text into plain records and sorts out entries that must not
 * reach the disk or the store. parse checks the size, then the JSON, then each entry in turn: its
 * guid, its name and its versions one by one. An entry that passes joins the listing's files in
 * the reply's order; one that fails goes to refused with a reason, and the loop carries on with
 * the next. The small readers turn missing or wrongly typed fields into empty values, which the
 * checks then catch where a field is required.
 */
#include "briefings/sync/CRSystemFileMetadata.h"

#include "base/JSON.h"
#include "base/Localization.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "documents/model/CRPathSafety.h"

namespace corvane {

namespace {

using json = nlohmann::json;

// A string unchanged, a number or boolean in its text form, else empty.
std::string stringValue(const json& object, const char* key) {
    // Used for guids, so that a numeric one counts too: 42 becomes "42", while null, an array or
    // an object gives an empty string and is treated as missing.
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_number_integer()) return it->dump();
    if (it->is_number_float()) return it->dump();
    return {};
}

// A string unchanged, else empty.
std::string stringOnly(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t integerOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer())
        return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
    if (it->is_number_float()) {
        // Fractions are cut off, 1536.7 giving 1536. The negated comparison below also catches
        // NaN, for which both tests are false.
        const double value = it->get<double>();
        // Out-of-range floats would be undefined as integers.
        if (!(value > -9.0e18 && value < 9.0e18)) return 0;
        return static_cast<std::int64_t>(value);
    }
    return 0;
}

} // namespace

bool CRSystemFileMetadata::isPlainName(std::string_view name) { return CRPathSafety::isSafePathComponent(name); }

base::Result<CRSystemFileMetadata::Listing> CRSystemFileMetadata::parse(std::string_view text) {
    const base::Error unreadable(CRPreferences::errorDomain(), -1, base::localized("Read Metadata Error"),
                                 base::localized("JSON file could not be parsed"));
    if (text.size() > kMaxJsonBytes) return unreadable;
    auto parsed = base::parseJSON(text, kMaxJsonDepth);
    if (!parsed) return unreadable;
    Listing listing;
    // Valid JSON of another shape is no error: hasFiles stays false, and importMetadata then
    // changes nothing.
    if (!parsed->is_object()) return listing;
    auto files = parsed->find("files");
    if (files == parsed->end() || !files->is_array()) return listing;
    listing.hasFiles = true;
    for (const auto& entry : *files) {
        if (!entry.is_object()) {
            listing.refused.push_back({{}, "a system file entry is not an object"});
            continue;
        }
        File file;
        file.typeID = stringValue(entry, "guid");
        file.typeName = stringOnly(entry, "type");
        file.name = stringOnly(entry, "name");
        // Checked first because the later refusals name the entry by this id, which lets
        // importMetadata keep the matching record.
        if (file.typeID.empty()) {
            listing.refused.push_back({{}, "a system file without a guid (name \"" + file.name + "\")"});
            continue;
        }
        // The name is the local file's name: one plain component, never a
        // path that reaches elsewhere or the system-files folder itself.
        if (!isPlainName(file.name)) {
            listing.refused.push_back(
                {file.typeID, "the system file name \"" + file.name + "\" is not a plain file name"});
            continue;
        }
        std::optional<std::string> refusal;
        auto versions = entry.find("versions");
        // A file without a versions array is still taken, with an empty list.
        if (versions != entry.end() && versions->is_array()) {
            for (const auto& v : *versions) {
                if (!v.is_object()) {
                    refusal = "a version of " + file.name + " is not an object";
                    break;
                }
                Version version;
                version.versionID = stringValue(v, "guid");
                version.fileGuid = stringValue(v, "system_file_guid");
                version.fileHash = stringOnly(v, "file_hash");
                version.state = stringOnly(v, "state");
                version.fileName = stringOnly(v, "file_name");
                // An unreadable date leaves fileModifiedAt empty and does not refuse the version.
                if (auto created = v.find("created_at"); created != v.end() && created->is_string())
                    version.fileModifiedAt = CRDateFormatter::synchronizerDateFormatter(created->get<std::string>());
                version.fileSize = integerOf(v, "file_size");
                if (version.versionID.empty()) {
                    refusal = "a version of " + file.name + " has no guid";
                    break;
                }
                if (!CRPathSafety::isValidFileHash(version.fileHash)) {
                    refusal =
                        "the file hash \"" + version.fileHash + "\" of " + file.name + " is not 32 hexadecimal digits";
                    break;
                }
                file.versions.push_back(std::move(version));
            }
        }
        // One bad version refuses the whole file. Skipping just that version could leave an older
        // one last in the list, and importMetadata takes the last as the current one.
        if (refusal) {
            listing.refused.push_back({file.typeID, *refusal});
            continue;
        }
        listing.files.push_back(std::move(file));
    }
    return listing;
}

} // namespace corvane
