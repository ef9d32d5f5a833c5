#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "store/EntityDescription.h"

namespace store {

// The entities of one store, with a version identifier. Entities are added,
// then `finish` links parents, destinations and inverses and checks them; a
// finished model is immutable and may be shared by threads.
class ManagedObjectModel {
public:
    explicit ManagedObjectModel(std::string versionIdentifier = "1");
    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;

    ManagedObjectModel& addEntity(EntityDescription entity);
    base::Result<void> finish();
    bool isFinished() const { return m_finished; }

    const std::string& versionIdentifier() const { return m_version; }
    const EntityDescription* entityNamed(const std::string& name) const;
    const EntityDescription* entityByID(int entityID) const;
    std::vector<const EntityDescription*> entities() const;
    // Entity name -> version hash, as kept in a store's metadata.
    std::map<std::string, std::string> entityVersionHashes() const;

private:
    std::string m_version;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    std::map<std::string, EntityDescription*> m_byName;
    bool m_finished = false;
};

} // namespace store
