#pragma once

#include <functional>
#include <memory>

#include "eforms/web/CRWebFormViewController.h"

namespace corvane {

class Message;

// The message center's viewer: a message's HTML (a push message's text, a
// status message's decoded text with a link for each attachment the main
// context holds the item of) in the message viewer, over `web`.
std::function<std::shared_ptr<ui::ViewController>(const Message& message)> makeMessageViewerFactory(
    CRWebFormServices web);

} // namespace corvane
