#pragma once

#include "sync/engine/CRAutomatedTask.h"

namespace corvane {

// The automated loadsheet synchronisation the briefings module keeps when
// the operator has loadsheet synchronisation on. Nothing defines what it
// fetches yet, so it never asks to run and its timer is never started.
class CRLoadsheetAutomatedSync : public CRAutomatedTask {
public:
    CRLoadsheetAutomatedSync();
    ~CRLoadsheetAutomatedSync() override;
    bool canPerformTask() override { return false; }
    void startTask() override {}
};

} // namespace corvane
