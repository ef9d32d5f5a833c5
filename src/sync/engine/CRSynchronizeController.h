#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "server/CRSynchronizeModule.h"

namespace corvane {

// A module made of registered modules, with the list of those taking part in
// the current run. The synchronisation engine is its subclass.
class CRSynchronizeController : public CRSynchronizeModule, public CRSynchronizeModuleDelegate {
public:
    using ModuleList = std::vector<std::shared_ptr<CRSynchronizeModule>>;

    ~CRSynchronizeController() override;

    // Appends the module unless it is registered already; true when appended.
    bool addSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module);
    // True when the module was registered.
    bool removeSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module);

    ModuleList synchronizeModules() const;
    ModuleList activeSynchronizeModules() const;

    void synchronize() override;
    void resume() override;
    void stop() override;
    bool canSynchronize() const override;
    bool canResume() const override;
    bool canStop() const override;

    void synchronizeDidSynchWithError(CRSynchronizeModule&, std::optional<base::Error>) override {}
    void synchronizeDidStopWithError(CRSynchronizeModule&, std::optional<base::Error>) override {}
    virtual void synchronizeDidChangeProgress(CRSynchronizeModule&, double) {}

protected:
    void setActiveSynchronizeModules(ModuleList modules);
    void appendActiveSynchronizeModule(const std::shared_ptr<CRSynchronizeModule>& module);

private:
    mutable std::mutex m_listMutex;
    ModuleList m_synchronizeModules;
    ModuleList m_activeSynchronizeModules;
};

} // namespace corvane
