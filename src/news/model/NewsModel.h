#pragma once

namespace store {
class ManagedObjectModel;
}

namespace corvane {

// Declares "CRNews" (a sub-entity of "BaseItem"), "CRNewsVersion",
// "Message" and "MessageAttachment" in the model.
void declareNewsEntities(store::ManagedObjectModel& model);

} // namespace corvane
