/*
 * Connects the subsystems' data models to DatastoreModel by handing it each entity-declaring
 * function under the subsystem's name.
 */
#include "app/model/DatastoreEntities.h"

#include "briefings/model/BriefingsModel.h"
#include "core/services/DatastoreModel.h"
#include "documents/model/DocumentsModel.h"
#include "eforms/model/EFormsModel.h"
#include "news/model/NewsModel.h"
#include "store/Value.h"
#include "weblinks/model/WeblinksModel.h"

namespace corvane {

void registerDatastoreEntities() {
    DatastoreModel::registerEntities("documents", declareDocumentsEntities);
    DatastoreModel::registerEntities("briefings", declareBriefingsEntities);
    DatastoreModel::registerEntities("eforms", declareEFormsEntities);
    DatastoreModel::registerEntities("news", declareNewsEntities);
    DatastoreModel::registerEntities("weblinks", declareWeblinksEntities);
    // The key has the form "Entity.attribute", so it must follow a rename of either the ARINC
    // entity or its `changed` attribute, or the converter no longer matches.
    DatastoreModel::registerAttributeConverter("ArincSubFolder.changed", transformStringNSNumber);
}

} // namespace corvane
