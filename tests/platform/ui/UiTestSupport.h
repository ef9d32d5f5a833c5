/*
 * Gives the UI tests a common fixture and a screen that logs its life-cycle calls. SetUp resets
 * the application and makes a scene and a window; show() puts a root screen into that window and
 * clears the log, so a test sees only what happens afterwards. Screens made by recorder() all
 * write to the fixture's one log, which keeps calls of different screens in their true order.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/WindowScene.h"

namespace uitest {

// A screen that writes its life-cycle calls to a shared log as "<name>.<call>".
class RecordingController : public ui::ViewController {
public:
    RecordingController(std::string name, std::shared_ptr<std::vector<std::string>> log)
        : m_name(std::move(name)), m_log(std::move(log)) {
        // The title comes from the member, since the parameter has been moved from by now.
        setTitle(m_name);
    }
    void viewDidLoad() override { m_log->push_back(m_name + ".didLoad"); }
    void viewWillAppear(bool) override { m_log->push_back(m_name + ".willAppear"); }
    void viewDidAppear(bool) override { m_log->push_back(m_name + ".didAppear"); }
    void viewWillDisappear(bool) override { m_log->push_back(m_name + ".willDisappear"); }
    void viewDidDisappear(bool) override { m_log->push_back(m_name + ".didDisappear"); }
    void traitCollectionDidChange(const ui::TraitCollection&) override { m_log->push_back(m_name + ".traits"); }

private:
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_log;
};

// A clean application with one scene and a key, visible window.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::shared().resetForTests();
        scene = ui::Application::shared().connectScene();
        window = ui::Window::create(scene.get());
        // The sink captures the fixture, so TearDown has to take it out before the fixture is
        // destroyed.
        ui::setWarningSink([this](const std::string& w) { warnings.push_back(w); });
    }
    void TearDown() override {
        // Queued completions run first, while the fixture they may refer to still exists, and
        // warnings they raise still reach the sink.
        ui::runMainLoopUntilIdle();
        ui::setWarningSink(nullptr);
        window.reset();
        ui::Application::shared().resetForTests();
    }
    std::shared_ptr<RecordingController> recorder(const std::string& name) {
        return std::make_shared<RecordingController>(name, log);
    }
    void show(std::shared_ptr<ui::ViewController> root) {
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        log->clear();
    }

    std::shared_ptr<ui::WindowScene> scene;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> warnings;
};

} // namespace uitest
