#pragma once

namespace corvane {

// Registers the entities of every subsystem that owns data (documents,
// briefings, eForms, news, weblinks) with DatastoreModel, and the custom
// migration step of the ARINC sub-folder's `changed`. The app calls it once
// at start, before the Core Data stack opens; calling it again is harmless.
void registerDatastoreEntities();

} // namespace corvane
