// fuzz-deps: platform_web
// An HTML file of the transfer area previewed without its scripts: it is
// rewritten so that none of its links, areas or forms takes its frame
// anywhere. Every input either gives an error or a page that, read again,
// holds no target but a new window, no script, no comment, no http-equiv,
// no link but a style sheet and no frame written in its tag; nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/HTMLDocument.h"
#include "web/internal/StillDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    auto still = web::internal::stillDocument(html);
    if (!still.ok()) {
        return 0;
    }
    if (still->find("<script") != std::string::npos || still->find("<!--") != std::string::npos) {
        std::abort();
    }
    auto again = base::HTMLDocument::parse(*still);
    if (!again.ok()) {
        return 0;
    }
    auto left = again->nodesForXPath(
        "//*[(self::a or self::area or self::form or self::base) and not(@target = '_blank')]"
        " | //*[@target and @target != '_blank'] | //*[@formtarget and @formtarget != '_blank']"
        " | //meta[@http-equiv] | //*[(self::iframe or self::frame) and @srcdoc]"
        " | //link[not(@rel = 'stylesheet' or @rel = 'alternate' or @rel = 'alternate stylesheet' or @rel = 'stylesheet alternate')]");
    if (left.ok() && !left->empty() && again->isComplete()) {
        std::abort();
    }
    return 0;
}
