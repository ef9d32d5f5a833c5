#pragma once

#include <memory>
#include <string>

#include "ui/Color.h"
#include "ui/ViewController.h"

namespace ui {
class WebFrameView;
}

namespace corvane {

// The reader's own browser for a web link the crew tapped in a book: the
// address in a frame of its own, and Done to come back to the book.
class QuirebookLinkBrowser : public ui::ViewController {
public:
    QuirebookLinkBrowser(std::string url, ui::Color tint);
    const char* typeName() const override { return "QuirebookLinkBrowser"; }
    const std::string& url() const { return m_url; }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;

private:
    std::string m_url;
    ui::Color m_tint;
    std::shared_ptr<ui::WebFrameView> m_frame;
};

} // namespace corvane
