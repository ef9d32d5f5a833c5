#pragma once

namespace store {
class ManagedObjectModel;
}

namespace corvane {

// Declares "LinkListItem" (a sub-entity of "BaseItem") and "DeploymentItem".
void declareWeblinksEntities(store::ManagedObjectModel& model);

} // namespace corvane
