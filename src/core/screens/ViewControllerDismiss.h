#pragma once

#include <functional>

namespace ui {
class ViewController;
}

namespace corvane {

// The close action of any screen: its animated dismissal (with what it
// presented) on the main queue, never at once, so that the button or menu
// that asked for it finishes first. A screen gone by then is left alone;
// the completion then does not run.
void dismiss(ui::ViewController& screen, std::function<void()> completion = {});

} // namespace corvane
