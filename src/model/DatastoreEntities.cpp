/*
 * Registers the app's entity groups with DatastoreModel, each as a name and the function that
 * declares it, and one attribute converter. The declaring functions are handed over here, not
 * called.
 */
#include "model/DatastoreEntities.h"

#include "briefings/model/BriefingsModel.h"
#include "core/DatastoreModel.h"
#include "documents/DocumentsModel.h"
#include "eforms/EFormsModel.h"
#include "news/NewsModel.h"
#include "store/Value.h"
#include "weblinks/WeblinksModel.h"

namespace corvane {

void registerDatastoreEntities() {
    DatastoreModel::registerEntities("documents", declareDocumentsEntities);
    DatastoreModel::registerEntities("briefings", declareBriefingsEntities);
    DatastoreModel::registerEntities("eforms", declareEFormsEntities);
    DatastoreModel::registerEntities("news", declareNewsEntities);
    DatastoreModel::registerEntities("weblinks", declareWeblinksEntities);
    // The converter is registered under this exact text, so a renamed entity or attribute needs
    // the key changed too.
    DatastoreModel::registerAttributeConverter("ArincSubFolder.changed", transformStringNSNumber);
}

} // namespace corvane
