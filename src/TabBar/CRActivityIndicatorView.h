#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Timer.h"

namespace ui {
class ActivityIndicatorView;
class Button;
class Label;
class ProgressView;
class StackView;
class View;
class ViewController;
} // namespace ui

namespace corvane {

class CRUITheme;

// The loader of long operations: a dimmed layer over the window or over one
// screen, and on it a dark rounded box with a spinner, an optional text, a
// progress bar and a close button (both hidden until a caller unhides them).
// Builds its views once; hiding takes them out of the tree, so the same
// instance can be shown again.
class CRActivityIndicatorView {
public:
    static constexpr double kBoxSide = 220;
    static constexpr double kBoxCornerRadius = 10;
    static constexpr double kStackInset = 9;
    static constexpr double kStackSpacing = 10;
    static constexpr double kIndicatorSide = 25;
    static constexpr double kProgressHeight = 5;
    static constexpr double kCloseButtonWidth = 120;
    static constexpr double kCloseButtonHeight = 50;
    static constexpr double kAutoHideSeconds = 25;

    // The close button takes the colours of `theme` (none: the platform's).
    explicit CRActivityIndicatorView(const CRUITheme* theme);
    ~CRActivityIndicatorView();
    CRActivityIndicatorView(const CRActivityIndicatorView&) = delete;
    CRActivityIndicatorView& operator=(const CRActivityIndicatorView&) = delete;

    // Over the window of `parent`'s view, or the key window when the parent
    // is not (yet) in one; nothing without a window.
    void showLoaderWithTextParentViewController(std::optional<std::string> text, ui::ViewController* parent);
    // Over `parent`'s own view only; nothing without a parent.
    void showActivityIndicatorWithTextParentViewController(std::optional<std::string> text, ui::ViewController* parent);
    // Takes the overlay away and stops a pending automatic hide.
    void hideLoader();
    // Hides the overlay 25 s from now, unless it is hidden or the timer is
    // started again first. A single shot: an overlay shown again later is
    // not taken away by an earlier timer.
    void activateTimer();
    void closeButtonTappedWithSender(ui::Button& sender);

    const std::optional<std::string>& text() const { return m_text; }
    void setText(std::optional<std::string> text);
    float progress() const { return m_progress; }
    void setProgress(float progress);
    std::function<void()> onCloseHandler;

    bool isShown() const;
    bool isTimerActive() const { return m_timer != nullptr; }
    ui::View& containerView() { return *m_container; }
    ui::View& loadingView() { return *m_loading; }
    ui::StackView& loadingStackView() { return *m_stack; }
    ui::ActivityIndicatorView& activityIndicatorView() { return *m_indicator; }
    ui::Label& loadingLabel() { return *m_label; }
    ui::Button& closeButton() { return *m_closeButton; }
    ui::ProgressView& progressView() { return *m_progressView; }

private:
    void showIn(const std::shared_ptr<ui::View>& host, std::optional<std::string> text);

    std::shared_ptr<ui::View> m_container;
    std::shared_ptr<ui::View> m_loading;
    std::shared_ptr<ui::StackView> m_stack;
    std::shared_ptr<ui::ActivityIndicatorView> m_indicator;
    std::shared_ptr<ui::Label> m_label;
    std::shared_ptr<ui::Button> m_closeButton;
    std::shared_ptr<ui::ProgressView> m_progressView;
    std::optional<std::string> m_text;
    float m_progress = 0;
    std::unique_ptr<base::Timer> m_timer;
    // Alive while the object is; the close button's action checks it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvane
