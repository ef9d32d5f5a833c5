/*
 * Registers the weblinks' part of the store's schema on the model passed in: the stored links and
 * the items of the app catalogue. Each description ties an entity name to its C++ class and lists
 * its typed attributes. The link entity has BaseItem's entity as its parent, so crUIID and
 * displayName, which other code reads from links, are not in its own list.
 */
#include "weblinks/model/WeblinksModel.h"

#include "documents/model/BaseItem.h"
#include "store/ManagedObjectModel.h"
#include "weblinks/model/DeploymentItem.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {

void declareWeblinksEntities(store::ManagedObjectModel& model) {
    using store::AttributeType;
    using store::EntityDescription;
    constexpr auto S = AttributeType::String;
    constexpr auto D = AttributeType::Date;
    constexpr auto B = AttributeType::Boolean;

    // Predicates and sort orders elsewhere name these attributes as plain text: WebLinkQueries
    // uses state, linkEntryID, homeTabURL and autoSynch, CRWebLinkSearch uses linkEntry. A rename
    // here has to be made there too, as the compiler will not notice.
    model.addEntity(EntityDescription(LinkListItem::kEntityName, BaseItem::kEntityName)
                        .withClass<LinkListItem>()
                        .attribute("linkEntryID", S)
                        .indexed("linkEntryID")
                        .attribute("linkEntry", S)
                        .attribute("linkComment", S)
                        .attribute("state", S)
                        .attribute("openIn", S)
                        .attribute("homeTabURL", S)
                        .attribute("autoLogon", B)
                        .attribute("autoSynch", B)
                        .attribute("section", S)
                        .attribute("installDate", D)
                        .attribute("expirationDate", D)
                        .attribute("isIndexed", B)
                        .attribute("searchResult", S));
    // This entity has no parent, so section, state, installDate, searchResult and isIndexed are
    // declared again instead of being shared with the links.
    model.addEntity(EntityDescription(DeploymentItem::kEntityName)
                        .withClass<DeploymentItem>()
                        .attribute("iPadAppTitle", S)
                        .attribute("section", S)
                        .attribute("originalSection_", S)
                        .attribute("appLink", S)
                        .attribute("iconFile", S)
                        .attribute("revisionNo", S)
                        .attribute("bundleVersion", S)
                        .attribute("appComment", S)
                        .attribute("installDate", D)
                        .attribute("modified", D)
                        .attribute("installed", AttributeType::Int32)
                        .attribute("state", S)
                        .attribute("iPadAppID", S)
                        .attribute("iPadAppType", S)
                        .attribute("updateName", S)
                        .attribute("updateRuntime", S)
                        .attribute("appEntryID", S)
                        .attribute("searchResult", S)
                        .attribute("isIndexed", B));
}

} // namespace corvane
