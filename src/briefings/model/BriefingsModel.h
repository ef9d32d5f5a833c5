#pragma once

namespace store { class ManagedObjectModel; class Value; }

namespace corvane {

// Declares the briefing entities (briefings, descriptions, definitions,
// sections, documents and their favourites, the ARINC 633 records and the
// ARINC mapping) in the model.
void declareBriefingsEntities(store::ManagedObjectModel& model);

// The stored-value step for the model version in which a sub-folder's
// `changed` turned from text into a number: the text's leading integer, 0
// when it has none.
store::Value transformStringNSNumber(const store::Value& value);

} // namespace corvane
