/*
 * Describes the news and message entities to the store's model: the class that stands for each,
 * its attributes, its indexes and its relationships. Two pairs of entities are tied together, news
 * items with their versions and messages with their attachments. Each pair is declared from both
 * ends, and each end names the other's relationship, so a rename has to be made in both places and
 * in the entity's class.
 */
#include "news/model/NewsModel.h"

#include "documents/model/BaseItem.h"
#include "news/model/CRNews.h"
#include "news/model/CRNewsVersion.h"
#include "news/model/Message.h"
#include "news/model/MessageAttachment.h"
#include "store/ManagedObjectModel.h"

namespace corvane {

// CRNews names BaseItem as its parent entity but does not add it, so the model needs that
// declaration as well. Its "lastVersion" names no inverse, unlike "newsVersion": it points at a
// version without the version pointing back through it.
void declareNewsEntities(store::ManagedObjectModel& model) {
    using store::AttributeType;
    using store::EntityDescription;
    // Short names for the two commonest types keep the tables below readable.
    constexpr auto S = AttributeType::String;
    constexpr auto D = AttributeType::Date;

    // The synchroniser deletes versions itself; a news item's versions go with it.
    model.addEntity(EntityDescription(CRNews::kEntityName, BaseItem::kEntityName)
                        .withClass<CRNews>()
                        .attribute("newsEntryID", S)
                        .indexed("newsEntryID")
                        .attribute("title", S)
                        .attribute("createdAt", D)
                        .attribute("validFrom", D)
                        .attribute("validTo", D)
                        .attribute("sortOrder", AttributeType::Int32)
                        .attribute("isFixed", AttributeType::Boolean)
                        .attribute("content", S)
                        .toMany("newsVersion", CRNewsVersion::kEntityName, "news", store::DeleteRule::Cascade)
                        .toOne("lastVersion", CRNewsVersion::kEntityName));
    // "news" is the far end of the item's "newsVersion". The cascade is set on the item's end, so
    // it runs from item to versions.
    model.addEntity(EntityDescription(CRNewsVersion::kEntityName)
                        .withClass<CRNewsVersion>()
                        .attribute("crUIID", S)
                        .attribute("fileGuid", S)
                        .attribute("revision", S)
                        .attribute("comment", S)
                        .attribute("fileName", S)
                        .attribute("fileHash", S)
                        .attribute("fileSize", AttributeType::Int64)
                        .attribute("fileMimeType", S)
                        .attribute("fileLocation", S)
                        .attribute("createdAt", D)
                        .attribute("fileModifiedAt", D)
                        .attribute("downloadedAt", D)
                        .toOne("news", CRNews::kEntityName, "newsVersion"));
    // Attachments belong to their message; nothing else deletes them.
    model.addEntity(EntityDescription(Message::kEntityName)
                        .withClass<Message>()
                        .attribute("text", S)
                        .attribute("title", S)
                        .attribute("type", AttributeType::Int32)
                        .attribute("isNew", AttributeType::Boolean)
                        .attribute("isHidden", AttributeType::Boolean)
                        .attribute("crUIID", S)
                        .indexed("crUIID")
                        .attribute("timestamp", D)
                        .attribute("created", D)
                        .attribute("sectionIdentifier", S)
                        .toMany("attachments", MessageAttachment::kEntityName, "message", store::DeleteRule::Cascade));
    // "type" is text here, while the attribute of the same name in Message is an Int32.
    model.addEntity(EntityDescription(MessageAttachment::kEntityName)
                        .withClass<MessageAttachment>()
                        .attribute("guid", S)
                        .attribute("type", S)
                        .toOne("message", Message::kEntityName, "attachments"));
}

} // namespace corvane
