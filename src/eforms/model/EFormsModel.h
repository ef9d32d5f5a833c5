#pragma once

namespace store {
class ManagedObjectModel;
}

namespace corvane {

// Declares the entity "EReport" (a sub-entity of "BaseItem") in the model.
void declareEFormsEntities(store::ManagedObjectModel& model);

} // namespace corvane
