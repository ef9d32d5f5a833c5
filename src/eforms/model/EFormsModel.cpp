/*
 * Registers the stored shape of EReport with the object model: its entity, attributes and the tree
 * relationship between reports. The attribute names match the accessors declared in EReport, so
 * the two lists have to change together.
 */
#include "eforms/model/EFormsModel.h"

#include "documents/model/BaseItem.h"
#include "eforms/model/EReport.h"
#include "store/ManagedObjectModel.h"

namespace corvane {

void declareEFormsEntities(store::ManagedObjectModel& model) {
    using store::AttributeType;
    // BaseItem is the parent entity, which is why displayName, set by EReport through its base
    // class, is not listed here. "parent" and "children" name each other as inverses: a report has
    // at most one parent and can have many children.
    model.addEntity(store::EntityDescription(EReport::kEntityName, BaseItem::kEntityName)
                        .withClass<EReport>()
                        .attribute("guid", AttributeType::String)
                        .attribute("serverPath", AttributeType::String)
                        .attribute("state", AttributeType::String)
                        .attribute("submittedDate", AttributeType::Date)
                        .attribute("fileHash", AttributeType::String)
                        .attribute("fileGuid", AttributeType::String)
                        .attribute("fileName", AttributeType::String)
                        .attribute("fileSize", AttributeType::Int64)
                        .attribute("lastVersionId", AttributeType::String)
                        .attribute("userRemark", AttributeType::String)
                        .attribute("updateDate_", AttributeType::Date)
                        .attribute("verticalScrollPosition_", AttributeType::Double)
                        .attribute("transferredBytes_", AttributeType::Int64)
                        .attribute("isIndexed", AttributeType::Boolean)
                        .attribute("searchResult", AttributeType::String)
                        .toOne("parent", EReport::kEntityName, "children")
                        .toMany("children", EReport::kEntityName, "parent"));
}

} // namespace corvane
