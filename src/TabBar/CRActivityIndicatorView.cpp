/*
 * Builds one loader's view tree up front and moves it in and out of a host view on demand. Both
 * show methods only choose a host and hand it to showIn, which refills the stack, nests stack, box
 * and container, attaches the container to the host and sets the frames by hand. hideLoader
 * detaches the overlay again and drops a pending timer. The blocks of the close button and the
 * timer capture a raw this, so both look at the m_alive flag before they touch the object.
 */
#include "TabBar/CRActivityIndicatorView.h"

#include "app/theme/CRUITheme.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/StackView.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace corvane {

CRActivityIndicatorView::CRActivityIndicatorView(const CRUITheme* theme) {
    m_container = std::make_shared<ui::View>();
    m_container->setBackgroundColor(ui::Color::white(0, 0.4));
    m_container->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_container->setAccessibilityIdentifier("loader");

    m_loading = std::make_shared<ui::View>();
    m_loading->setBackgroundColor(ui::Color::white(0, 0.3));
    m_loading->setClipsToBounds(true);
    m_loading->setCornerRadius(kBoxCornerRadius);
    m_loading->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_loading->setAccessibilityIdentifier("loader.box");

    m_stack = std::make_shared<ui::StackView>();
    m_stack->setAxis(ui::LayoutAxis::Vertical);
    m_stack->setDistribution(ui::StackDistribution::EqualSpacing);
    m_stack->setAlignment(ui::StackAlignment::Center);
    m_stack->setSpacing(kStackSpacing);
    m_stack->setTranslatesAutoresizingMaskIntoConstraints(false);

    m_indicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
    m_indicator->setTranslatesAutoresizingMaskIntoConstraints(false);

    m_label = std::make_shared<ui::Label>();
    m_label->setText("");
    m_label->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_label->setNumberOfLines(0);
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setTextColor(ui::Color::whiteColor());
    m_label->setFont(ui::Font::systemFont(15, ui::FontWeight::Medium));
    m_label->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_label->setAccessibilityIdentifier("loader.text");

    m_closeButton = std::make_shared<ui::Button>();
    // Only a starting size: showIn sets 120 by 50 on each showing.
    m_closeButton->setFrame(ui::Rect(0, 0, 200, 60));
    m_closeButton->setTitleForState(base::localized("OK"));
    if (theme) theme->customizeFullColoredButton(*m_closeButton);
    m_closeButton->setHidden(true);
    m_closeButton->setTranslatesAutoresizingMaskIntoConstraints(false);
    m_closeButton->setAccessibilityIdentifier("loader.close");
    // The button is shared and may outlive this object. The flag dies with the object, so a later
    // tap finds nothing to lock and does not reach the raw this.
    std::weak_ptr<bool> alive = m_alive;
    m_closeButton->addAction(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control& sender) {
        if (alive.lock()) closeButtonTappedWithSender(static_cast<ui::Button&>(sender));
    });

    m_progressView = std::make_shared<ui::ProgressView>();
    m_progressView->setTrackTintColor(ui::Color::named("lightGray"));
    m_progressView->setProgressTintColor(ui::Color::systemBlue());
    m_progressView->setHidden(true);
    m_progressView->setTranslatesAutoresizingMaskIntoConstraints(false);
}

CRActivityIndicatorView::~CRActivityIndicatorView() = default;

// m_text keeps the difference between no text and an empty one; the label shows both as empty.
void CRActivityIndicatorView::setText(std::optional<std::string> text) {
    m_text = std::move(text);
    m_label->setText(m_text.value_or(""));
}

// The value is kept as given, also while the bar is hidden, and hiding or showing the loader does
// not reset it.
void CRActivityIndicatorView::setProgress(float progress) {
    m_progress = progress;
    m_progressView->setProgress(progress, true);
}

void CRActivityIndicatorView::showLoaderWithTextParentViewController(std::optional<std::string> text,
                                                                     ui::ViewController* parent) {
    std::shared_ptr<ui::View> host;
    // The view is asked for only once it is loaded; a parent without a view or a window falls
    // through to the key window below.
    if (parent && parent->isViewLoaded()) {
        if (auto* window = parent->view()->window())
            host = std::static_pointer_cast<ui::View>(window->shared_from_this());
    }
    if (!host) host = ui::Application::shared().keyWindow();
    if (!host) return;
    showIn(host, std::move(text));
}

void CRActivityIndicatorView::showActivityIndicatorWithTextParentViewController(std::optional<std::string> text,
                                                                                ui::ViewController* parent) {
    // There is no fall back to the key window here, unlike in the window variant: the overlay
    // belongs to this one screen.
    if (!parent) return;
    auto host = parent->view();
    if (!host) return;
    showIn(host, std::move(text));
}

void CRActivityIndicatorView::showIn(const std::shared_ptr<ui::View>& host, std::optional<std::string> text) {
    // Arranged anew on every showing: hiding took the spinner and the label out.
    for (auto& arranged : m_stack->arrangedSubviews()) m_stack->removeArrangedSubview(*arranged);
    // The order of these calls is the order from top to bottom: spinner, progress bar, text, close
    // button.
    m_stack->addArrangedSubview(m_indicator);
    m_stack->addArrangedSubview(m_progressView);
    m_stack->addArrangedSubview(m_label);
    m_stack->addArrangedSubview(m_closeButton);
    // hideLoader leaves the stack inside the box, so on a second showing this step is usually
    // skipped, while the box has to be put back into the container.
    if (m_stack->superview() != m_loading.get()) m_loading->addSubview(m_stack);
    if (m_loading->superview() != m_container.get()) m_container->addSubview(m_loading);
    host->addSubview(m_container);

    // The layout the constraints describe: the container fills the host, the
    // box of 220 points sits in its centre and the stack in the box's, 9
    // points inside its sides.
    ui::Rect bounds = host->bounds();
    m_container->setFrame(bounds);
    // Half of what the host leaves over goes to each side: a host of 390 by 844 puts the box at x
    // (390 - 220) / 2 = 85 and y (844 - 220) / 2 = 312.
    m_loading->setFrame(ui::Rect((bounds.width() - kBoxSide) / 2, (bounds.height() - kBoxSide) / 2, kBoxSide, kBoxSide));
    // 220 less 9 on both sides leaves 202 points, which the progress bar takes as its width too.
    double stackWidth = kBoxSide - 2 * kStackInset;
    m_stack->setFrame(ui::Rect(kStackInset, 0, stackWidth, kBoxSide));
    m_progressView->setFrame(ui::Rect(0, 0, stackWidth, kProgressHeight));
    m_indicator->setFrame(ui::Rect(0, 0, kIndicatorSide, kIndicatorSide));
    m_closeButton->setFrame(ui::Rect(0, 0, kCloseButtonWidth, kCloseButtonHeight));

    setText(std::move(text));
    m_indicator->startAnimating();
}

// Text, progress and onCloseHandler stay as they are, and the handler is not called. The progress
// bar and the close button remain in the stack until showIn arranges it again.
void CRActivityIndicatorView::hideLoader() {
    // A pending automatic hide belongs to this showing and ends with it.
    m_timer.reset();
    m_indicator->stopAnimating();
    m_indicator->removeFromSuperview();
    m_label->removeFromSuperview();
    m_loading->removeFromSuperview();
    m_container->removeFromSuperview();
}

void CRActivityIndicatorView::activateTimer() {
    std::weak_ptr<bool> alive = m_alive;
    // Assigning replaces a timer started earlier, so the 25 seconds count from the latest call.
    m_timer = base::performAfter(base::Duration(kAutoHideSeconds), [this, alive] {
        if (!alive.lock()) return;
        // Released first: hideLoader resets the timer that is running this block.
        auto finished = std::move(m_timer);
        hideLoader();
        // The timer owns the block that is running, so it is let go on a later turn of the main
        // queue, after the block has returned. The shared_ptr keeps the queued block copyable,
        // which a captured unique_ptr would not.
        base::DispatchQueue::main().async([finished = std::shared_ptr<base::Timer>(std::move(finished))] {});
    });
}

// A tap only reports to the handler; taking the overlay away is left to whoever set it. Without a
// handler the tap does nothing.
void CRActivityIndicatorView::closeButtonTappedWithSender(ui::Button&) {
    if (onCloseHandler) onCloseHandler();
}

// Read from the view tree, not from a flag, so it follows the container even when something else
// detaches it.
bool CRActivityIndicatorView::isShown() const { return m_container->superview() != nullptr; }

} // namespace corvane
