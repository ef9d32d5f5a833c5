// fuzz-deps: corvane_peersync_chat_model platform_docstore
// What a peer hands the chat: a document's JSON read into a room and a
// message, its dates, and the bytes of an attachment decoded as a JPEG. The
// first byte picks which. Checks that reading never fails, that a room with
// unacceptable collection names is known as such, and that a decoded picture
// has exactly the bytes its size says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peersync/chat/model/CRDittoChatCollections.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatMessage.h"
#include "peersync/chat/model/CRDittoChatPicture.h"
#include "peersync/chat/model/CRDittoChatRoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const base::Date now = base::Date::fromTimeIntervalSince1970(1772373909);
    switch (data[0] % 3) {
    case 0: {
        auto value = docstore::Value::fromJson(input, {1 << 20, 16});
        if (!value.ok() || !value->asMap()) return 0;
        const CRDittoChatRoom room = CRDittoChatRoom::fromValue(*value->asMap(), now);
        if (room.hasAcceptableCollections() &&
            !CRDittoChatCollections::isAcceptableMessagesCollection(room.messagesId))
            std::abort();
        (void)CRDittoChatMessage::fromValue(*value->asMap(), now).docDictionary();
        (void)CRDittoChatRoom::fromJson(room.toJson());
        break;
    }
    case 1:
        if (auto d = CRDittoChatDate::parse(input))
            if (CRDittoChatDate::parse(CRDittoChatDate::format(*d)) != d) std::abort();
        break;
    default: {
        auto picture = CRDittoChatJpeg::decode(input);
        if (picture.ok() && picture->rgb.size() != std::size_t(picture->width) * 3 * std::size_t(picture->height))
            std::abort();
        break;
    }
    }
    return 0;
}
