/*
 * Turns protocol messages into JSON text and back. On the way out, makeProtocolMessage gathers
 * ids, status, properties and an optional Base64 payload with its MD5 hash. On the way in,
 * convertToProtocolMessage checks the length, parses within a depth limit, reads members leniently
 * and refuses bad sizes, payloads or hashes with an error of one domain. replyStatusForRefusal
 * turns such an error into the status to answer with, and protocolMessageDictionary flattens an
 * accepted message into a dictionary. The anonymous helpers convert between JSON values and
 * base::Value, and the manager's methods shown here keep no state between calls.
 */
#include "transfer/model/CRProtocolMessageManager.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/AsciiCase.h"
#include "base/Base64.h"
#include "base/JSON.h"
#include "base/UUID.h"
#include "core/services/CRPreferences.h"
#include "core/services/DataExtensions.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

// Room for the members around "Data": ids, status, module, custom properties.
constexpr std::size_t kEnvelopeBytes = 256 * 1024;

struct FileTypeRow {
    std::string_view extension;
    std::string_view mimeType;
};

// Looked up in both directions; the first matching row wins, so "zip" and
// "xml" answer their first rows and the later ones are reached only from
// their MIME types.
constexpr std::array<FileTypeRow, 18> kFileTypes{{
    {"unknown", "application/octet-stream"},
    {"mp4", "video/mp4"},
    {"xml", "text/plain"},
    {"epub", "application/epub+zip"},
    {"zip", "application/zip"},
    {"pdf", "application/pdf"},
    {"zip", "application/corvane.html+zip"},
    {"xml", "text/html"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"mpeg", "audio/mpeg"},
    {"gif", "image/gif"},
}};

// The enum value travels as the error's numeric code, and replyStatusForRefusal casts it back, so
// both must keep using the same enum and domain.
base::Error refusal(CRProtocolMessageRefusal code, std::string reason) {
    return base::Error(kCRProtocolMessageErrorDomain, static_cast<long>(code), "Protocol message refused",
                       std::move(reason));
}

// A double's integer part, clamped to the 64-bit range (a cast outside it
// is undefined).
std::int64_t clampedInteger(double value) {
    // NaN compares false with both bounds below and would otherwise reach the cast.
    if (std::isnan(value)) {
        return 0;
    }
    // As a double this literal is exactly 2^63, one more than the largest 64-bit integer, so the
    // test has to be >= and not >.
    if (value >= 9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9.2233720368547758e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t numberValue(const Json& value) {
    // The unsigned case comes first because is_number_integer is also true for unsigned numbers.
    // Read as signed, 9223372036854775808 would turn negative; here it becomes the largest signed
    // value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return clampedInteger(value.get<double>());
}

// "Status" and "Version": a number's integer part, a numeric text's number,
// true 1 and false 0; anything else 0.
std::int64_t lenientInteger(const Json* value) {
    if (!value) {
        return 0;
    }
    if (value->is_number()) {
        return numberValue(*value);
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_string()) {
        return base::Value::integerFromString(value->get_ref<const std::string&>());
    }
    return 0;
}

// Texts read leniently: a number as its decimal text, a boolean as
// "true"/"false"; anything else (null, missing, containers) empty.
std::string lenientText(const Json* value) {
    if (!value) {
        return {};
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? "true" : "false";
    }
    if (value->is_number_integer() || value->is_number_unsigned()) {
        return value->dump();
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Whole numbers below 1e15 lose their fraction, so 3.0 reads as "3" where dump would give
        // "3.0". 2.5 fails the floor test and stays "2.5". The bound also keeps the cast within
        // range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<std::int64_t>(d));
        }
        return value->dump();
    }
    return {};
}

// Returns null only for a missing key; a member that is present but JSON null gives a pointer to
// that null value. The pointer refers into the parsed document and must not outlive it.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The parse has already bounded the depth, so this recursion is bounded too.
base::Value plainValue(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return base::Value(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        // Unsigned numbers above the signed range are clamped here, not wrapped.
        return base::Value(numberValue(value));
    case Json::value_t::number_float:
        return base::Value(value.get<double>());
    case Json::value_t::string:
        return base::Value(value.get<std::string>());
    case Json::value_t::array: {
        base::ValueArray array;
        array.reserve(value.size());
        for (const auto& element : value) {
            array.push_back(plainValue(element));
        }
        return base::Value(std::move(array));
    }
    case Json::value_t::object: {
        base::ValueDictionary dictionary;
        for (const auto& [key, element] : value.items()) {
            dictionary.insert_or_assign(key, plainValue(element));
        }
        return base::Value(std::move(dictionary));
    }
    // JSON null ends up here and becomes a default Value, so a property set to null keeps its key
    // in the dictionary.
    default:
        return base::Value();
    }
}

// The counterpart of plainValue, but not an exact inverse: dates and binary data become JSON
// strings, and reading the message back yields texts for them.
Json jsonValue(const base::Value& value) {
    switch (value.type()) {
    case base::Value::Type::String:
        return *value.asString();
    case base::Value::Type::Integer:
        return *value.asInteger();
    case base::Value::Type::Real:
        // JSON has no NaN or infinity; the library writes such a number as null when the message
        // is dumped.
        return *value.asReal();
    case base::Value::Type::Boolean:
        return *value.asBool();
    case base::Value::Type::Date:
        // Dates travel as texts; the senders format them before they get here.
        return value.debugDescription();
    case base::Value::Type::Data:
        return base::Base64::encode(*value.asData());
    case base::Value::Type::Array: {
        Json array = Json::array();
        for (const auto& element : *value.asArray()) {
            array.push_back(jsonValue(element));
        }
        return array;
    }
    case base::Value::Type::Dictionary: {
        Json object = Json::object();
        for (const auto& [key, element] : *value.asDictionary()) {
            object[key] = jsonValue(element);
        }
        return object;
    }
    case base::Value::Type::Null:
        break;
    }
    return nullptr;
}

// Removes the space character only, so "my file.pdf" becomes "myfile.pdf" while tabs and line
// breaks stay.
std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

} // namespace

CRProtocolMessageLimits CRProtocolMessageLimits::fromPreferences(const CRPreferences& preferences) {
    CRProtocolMessageLimits limits;
    if (const auto value = preferences.objectForKey("protocolMessageMaxPayloadBytes")) {
        const std::int64_t cap = value->integerValue();
        // A zero or negative preference is ignored and the default cap stays in force.
        if (cap > 0) {
            limits.maxPayloadBytes = cap;
        }
    }
    return limits;
}

std::size_t CRProtocolMessageLimits::maxMessageBytes() const {
    const auto payload = static_cast<std::size_t>(maxPayloadBytes > 0 ? maxPayloadBytes : 0);
    // Base64 writes 4 characters for every started group of 3 bytes, so the division must round up
    // before the multiplication. A cap of 10 bytes gives 12 / 3 * 4 = 16 characters, plus 262144
    // for the envelope, 262160 in all.
    return (payload + 2) / 3 * 4 + kEnvelopeBytes;
}

std::string CRProtocolMessageManager::makeProtocolMessage(CRProtocolStatus status,
                                                          const std::optional<base::Data>& data,
                                                          const std::optional<std::string>& module,
                                                          const std::optional<std::string>& fileName,
                                                          std::optional<std::int64_t> size,
                                                          base::ValueDictionary customProperties,
                                                          const std::optional<std::string>& dataHash) const {
    Json message = Json::object();
    message["InstanceID"] = base::UUID::random().uuidString();
    message["Version"] = version();
    message["MessageId"] = base::UUID::random().uuidString();
    message["Status"] = static_cast<std::int64_t>(status);
    message["Module"] = module ? Json(*module) : Json(nullptr);
    // The size is whatever the caller announces, 0 when none is given; it is not derived from the
    // payload.
    message["Size"] = size.value_or(0);

    // An explicit file name wins over a "FileName" already among the properties. With neither, or
    // with a property that has no text form, the name is empty, but the key is still written.
    std::string name;
    if (fileName) {
        name = *fileName;
    } else if (const auto it = customProperties.find("FileName"); it != customProperties.end()) {
        name = it->second.stringValue().value_or(std::string());
    }
    customProperties.insert_or_assign("FileName", withoutSpaces(std::move(name)));
    Json properties = Json::object();
    for (const auto& [key, value] : customProperties) {
        properties[key] = jsonValue(value);
    }
    message["CustomProperties"] = std::move(properties);

    // With a payload the hash is computed from the raw bytes, before Base64, and the caller's
    // dataHash is ignored. Without one, the caller's hash is passed on in lowercase to describe
    // bytes sent separately.
    if (data) {
        message["Data"] = base::Base64::encode(*data);
        message["DataHash"] = md5HexString(base::ByteView(*data));
    } else {
        message["Data"] = nullptr;
        message["DataHash"] = dataHash ? Json(base::asciiLowercase(*dataHash)) : Json(nullptr);
    }
    // The replace handler puts U+FFFD in place of invalid UTF-8, for example in a file name; the
    // default handler would throw. An indent of -1 keeps the message on one line.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Result<CRProtocolMessage>
CRProtocolMessageManager::convertToProtocolMessage(base::ByteView bytes, const CRProtocolMessageLimits& limits) const {
    // Tested before parsing, so an oversized message costs no parse or decode work.
    if (bytes.size() > limits.maxMessageBytes()) {
        return refusal(CRProtocolMessageRefusal::messageTooLarge,
                       "The message is longer than the largest allowed payload.");
    }
    base::JSONRefusal why;
    auto parsed = base::parseJSON(base::textView(bytes), limits.maxDepth, &why);
    if (!parsed) {
        if (why.kind == base::JSONRefusal::Kind::TooDeep) {
            return refusal(CRProtocolMessageRefusal::tooDeep, "The message nests too deep.");
        }
        return refusal(CRProtocolMessageRefusal::notJSON, "The message is not JSON.");
    }
    const Json& json = *parsed;
    if (!json.is_object()) {
        return refusal(CRProtocolMessageRefusal::notAnObject, "The message is not a JSON object.");
    }

    CRProtocolMessage message;
    message.instanceID = lenientText(member(json, "InstanceID"));
    message.messageID = lenientText(member(json, "MessageId"));
    message.version = lenientInteger(member(json, "Version"));
    const std::int64_t status = lenientInteger(member(json, "Status"));
    // A number outside the enum's range becomes close, so the cast never yields an undeclared
    // status from beyond its ends. A missing or unreadable status has already been read as 0 and
    // takes the first branch.
    message.protocolStatus = status >= 0 && status <= kCRProtocolStatusLast ? static_cast<CRProtocolStatus>(status)
                                                                            : CRProtocolStatus::close;
    // Stricter than Version and Status: a numeric text such as "12" is not converted and leaves
    // the size at 0.
    if (const Json* size = member(json, "Size")) {
        if (size->is_number()) {
            message.size = numberValue(*size);
        } else if (size->is_boolean()) {
            message.size = size->get<bool>() ? 1 : 0;
        }
    }
    if (message.size < 0 || message.size > limits.maxPayloadBytes) {
        return refusal(CRProtocolMessageRefusal::sizeTooLarge, "The announced size is out of range.");
    }
    // Anything but an object leaves the properties empty without refusing the message.
    if (const Json* properties = member(json, "CustomProperties"); properties && properties->is_object()) {
        base::Value value = plainValue(*properties);
        if (auto* dictionary = value.asDictionary()) {
            message.customProperties = std::move(*dictionary);
        }
    }
    message.module = lenientText(member(json, "Module"));
    // From here on dataHash holds a value, possibly an empty text, which is why the hash check
    // below dereferences it without testing for presence.
    message.dataHash = lenientText(member(json, "DataHash"));

    // A missing, null or non-text "Data" means a message without payload, not an error; only text
    // that fails to decode is refused.
    if (const Json* data = member(json, "Data"); data && data->is_string()) {
        const auto& text = data->get_ref<const std::string&>();
        auto decoded = base::Base64::decode(text);
        if (!decoded) {
            return refusal(CRProtocolMessageRefusal::badData, "The payload is not Base64.");
        }
        // The announced size is a separate number that need not match the payload, so the decoded
        // length is measured too. The message limit alone is not enough, because its envelope
        // allowance could be filled by payload.
        if (static_cast<std::int64_t>(decoded->size()) > limits.maxPayloadBytes) {
            return refusal(CRProtocolMessageRefusal::sizeTooLarge, "The payload is larger than allowed.");
        }
        message.data = std::move(*decoded);
    }
    if (!message.dataHash->empty() && message.data) {
        // Without a payload the hash belongs to raw bytes still to come: the
        // receiver checks it once they have arrived.
        if (base::asciiLowercase(*message.dataHash) != md5HexString(base::ByteView(*message.data))) {
            return refusal(CRProtocolMessageRefusal::hashMismatch, "The payload does not match its hash.");
        }
    }
    return message;
}

// Only refusals that concern the payload or its size are answered, with fileRejected. Text that is
// not JSON, not an object or nested too deep gets no reply status. The domain is compared first
// because another domain's codes could have the same numbers.
std::optional<CRProtocolStatus> CRProtocolMessageManager::replyStatusForRefusal(const base::Error& error) {
    if (error.domain() != kCRProtocolMessageErrorDomain) {
        return std::nullopt;
    }
    switch (static_cast<CRProtocolMessageRefusal>(error.code())) {
    case CRProtocolMessageRefusal::sizeTooLarge:
    case CRProtocolMessageRefusal::badData:
    case CRProtocolMessageRefusal::hashMismatch:
    case CRProtocolMessageRefusal::messageTooLarge:
        return CRProtocolStatus::fileRejected;
    default:
        return std::nullopt;
    }
}

base::ValueDictionary CRProtocolMessageManager::protocolMessageDictionary(const CRProtocolMessage& message) const {
    // A property that is missing or has no text form gives an empty string, so "OriginFileType"
    // and "FileName" are present in every dictionary.
    const auto propertyText = [&](const char* key) {
        const auto it = message.customProperties.find(key);
        return it == message.customProperties.end() ? std::string()
                                                    : it->second.stringValue().value_or(std::string());
    };
    base::ValueDictionary dictionary;
    dictionary.emplace("InstanceID", message.instanceID);
    dictionary.emplace("Size", message.size);
    dictionary.emplace("Status", static_cast<std::int64_t>(message.protocolStatus));
    dictionary.emplace("CustomProperties", message.customProperties);
    dictionary.emplace("Version", message.version);
    dictionary.emplace("OriginFileType", propertyText("OriginFileType"));
    dictionary.emplace("FileName", propertyText("FileName"));
    dictionary.emplace("MessageId", message.messageID);
    dictionary.emplace("Module", message.module);
    // The hash goes in only together with the payload. For a message that announces raw bytes to
    // come, neither key exists and the hash must be read from the message itself.
    if (message.data) {
        dictionary.emplace("Data", *message.data);
        if (message.dataHash) {
            dictionary.emplace("DataHash", *message.dataHash);
        }
    }
    return dictionary;
}

// The comparison is exact and case-sensitive: "pdf" is found, while "PDF" or ".pdf" gives an empty
// string.
std::string CRProtocolMessageManager::mimeTypeForFileExtension(std::string_view extension) const {
    for (const auto& row : kFileTypes) {
        if (row.extension == extension) {
            return std::string(row.mimeType);
        }
    }
    return {};
}

// Not a strict inverse of the lookup above: "text/html" gives "xml", and "xml" leads back to
// "text/plain". A type with parameters after it, such as a charset, matches no row.
std::string CRProtocolMessageManager::fileExtensionForMimeType(std::string_view mimeType) const {
    for (const auto& row : kFileTypes) {
        if (row.mimeType == mimeType) {
            return std::string(row.extension);
        }
    }
    return {};
}

// Works on a copy, so the viewed bytes stay untouched and the result is one byte longer.
// makeProtocolMessage does not add this byte itself.
base::Data CRProtocolMessageManager::appendingEndOfTransmission(base::ByteView bytes) {
    base::Data out(bytes.begin(), bytes.end());
    out.push_back(kEndOfTransmission);
    return out;
}

} // namespace corvane
