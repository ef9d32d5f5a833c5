#pragma once

#include <string_view>

namespace web::scripts {

// The scripts the web views put into their pages, kept in web/scripts as
// JavaScript and compiled in by the build (corvane_embed_text). Each is a
// function expression the caller applies to its arguments.

// web/scripts/bridge.js: the message handlers a page posts to the app
// through, over the engine's binding (of the name it is applied to).
std::string_view bridge();
// web/scripts/frame-agent.js: what a frame of the front end's page runs to
// talk to that page only (applied to the page origins, the frame's nonce and
// the name of its post function).
std::string_view frameAgent();
// web/scripts/view-state.js: the scroll reports and the text zoom of a page,
// with its placeholders __GENERATION__, __PERCENT__ and __SCROLL_HANDLER__
// still to be replaced by their values.
std::string_view viewState();
// web/scripts/panels.js: alert, confirm and prompt of a frame's document
// asked of the app (applied to the address the questions are posted to).
std::string_view panels();

} // namespace web::scripts
