#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transfer/handover/CRBriefingWorkflowOverlay.h"

namespace ui {
class ActivityIndicatorView;
class Button;
class Label;
class View;
class Window;
} // namespace ui

namespace corvane {

class CRWorkflowOverlayHost;

// The hand-over overlay: a dimmed layer over the whole window and on it a
// dark box with a spinner, the text and, at the end, an "OK" button.
class CRWorkflowOverlayView final : public CRBriefingWorkflowOverlay {
public:
    static constexpr double kBoxSide = 220;
    static constexpr double kButtonWidth = 120;
    static constexpr double kButtonHeight = 50;

    explicit CRWorkflowOverlayView(std::weak_ptr<CRWorkflowOverlayHost> host);
    ~CRWorkflowOverlayView() override;

    void show(const std::string& text) override;
    void setText(const std::string& text) override;
    void showFinal(const std::string& text, bool confirmButton, std::function<void()> confirmed) override;
    void hide() override;

    const std::string& text() const { return m_text; }
    bool isOnScreen() const;
    bool isSpinning() const;
    bool isButtonShown() const;
    // What a tap on "OK" does (tests, the front end).
    void tapConfirm();

private:
    friend class CRWorkflowOverlayHost;
    void layOver(ui::Window& window);
    void takeDown();

    std::weak_ptr<CRWorkflowOverlayHost> m_host;
    std::shared_ptr<ui::View> m_container;
    std::shared_ptr<ui::View> m_box;
    std::shared_ptr<ui::ActivityIndicatorView> m_spinner;
    std::shared_ptr<ui::Label> m_label;
    std::shared_ptr<ui::Button> m_button;
    std::string m_text;
    std::function<void()> m_confirmed;
    bool m_wanted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvane
