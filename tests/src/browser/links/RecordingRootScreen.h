#pragma once

#include <memory>
#include <vector>

#include "app/modules/CRModuleProtocols.h"
#include "ui/ViewController.h"

namespace linkstest {

// A module's root screen that records the targets it is sent.
class RecordingRootScreen : public ui::ViewController, public corvane::CRModuleRootControllerProtocol {
public:
    void openWithModuleObject(const std::shared_ptr<corvane::CRModuleObject>& moduleObject) override {
        opened.push_back(moduleObject);
    }
    std::vector<std::shared_ptr<corvane::CRModuleObject>> opened;
};

} // namespace linkstest
