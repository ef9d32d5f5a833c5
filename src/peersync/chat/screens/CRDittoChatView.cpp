/*
 * Builds one chat room's screen from its view model and redraws the message list from scratch when
 * something changes. Changes of the view model and of the picture bubbles go through
 * scheduleRebuild, which merges them into one later rebuildList; that pass also syncs the input
 * field, drops bubbles no longer listed and opens the edit or preview cover the view model asks
 * for. Taps go the other way, as calls on the view model. storeStopped lets go of the view model,
 * the bubbles and the data manager, then runs viewDidLoad again to show the notice.
 */
#include "peersync/chat/screens/CRDittoChatView.h"

#include <fstream>
#include <iterator>

#include "base/Base64.h"
#include "base/DispatchQueue.h"
#include "base/Localization.h"
#include "peersync/chat/model/CRDittoChatDate.h"
#include "peersync/chat/model/CRDittoChatErrors.h"
#include "ui/AlertAction.h"
#include "ui/AlertController.h"
#include "ui/Button.h"
#include "ui/FileInputView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/ScrollView.h"
#include "ui/StackView.h"
#include "ui/TextField.h"

namespace {

// The control keeps `action` for its whole life. Callers therefore capture their screen weakly:
// the screen owns its view, the view owns the button, and a strong capture would close that ring
// so that none of them is ever freed.
std::shared_ptr<ui::Button> button(const std::string& title, const std::string& identifier,
                                   std::function<void()> action) {
    auto b = std::make_shared<ui::Button>();
    b->setTitleForState(title);
    b->setAccessibilityIdentifier(identifier);
    b->setAccessibilityLabel(title);
    b->addAction(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    return b;
}

std::shared_ptr<ui::Label> label(const std::string& text, const std::string& identifier, double size = 15) {
    auto l = std::make_shared<ui::Label>(text);
    l->setAccessibilityIdentifier(identifier);
    l->setFont(ui::Font::systemFont(size));
    l->setNumberOfLines(0);
    return l;
}

std::shared_ptr<ui::StackView> stack(ui::LayoutAxis axis, double spacing = 8) {
    auto s = std::make_shared<ui::StackView>();
    s->setAxis(axis);
    s->setSpacing(spacing);
    return s;
}

// A fetched picture for the page: its JPEG bytes as a data URL, so that the
// front end draws it without the app serving files. None when the file
// cannot be read or is larger than a picture may be.
std::optional<ui::Image> pictureOf(const std::filesystem::path& file) {
    std::error_code ec;
    // The size is asked before anything is read, so an oversized file never reaches memory. A
    // missing file fails here too, through `ec`.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > CRDittoChatJpeg::kMaxInputBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and leave the stream's state alone. This catches a
    // failed open, which sets failbit without eofbit.
    if (!in && !in.eof()) return std::nullopt;
    return ui::Image::contentsOfFile("data:image/jpeg;base64," + base::Base64::encode(std::string_view(bytes)));
}

// A text cut at a character boundary, so that a peer's megabyte of text
// costs the page no more than a screenful.
std::string shownText(const std::string& text) {
    // The limit counts bytes, not characters, so non-Latin text is cut after fewer than 4000
    // characters.
    if (text.size() <= CRDittoChatView::kMaxShownText) return text;
    // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx)
    // the cut moves back to the character's lead byte, which is then dropped as well. With a
    // three-byte character at 3999 to 4001, text[4000] is a continuation byte, the cut becomes
    // 3999 and the character goes as a whole.
    std::size_t cut = CRDittoChatView::kMaxShownText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

// The cover that edits one's own message. The draft is the message's text
// and is only ever replaced by what the user types.
class EditCover : public ui::ViewController {
public:
    // Held weakly, so that an open cover does not keep the view model, and through it the store,
    // in use.
    EditCover(std::weak_ptr<CRDittoChatViewModel> vm) : m_vm(std::move(vm)) {}
    void viewDidLoad() override {
        auto vm = m_vm.lock();
        auto root = stack(ui::LayoutAxis::Vertical, 12);
        root->setAccessibilityIdentifier("chat.edit");
        auto close = button(base::localized("Close"), "chat.edit.close", [weak = weakSelf()] {
            if (auto self = weak.lock()) self->finish(false);
        });
        // Added before the outcome is known, so that the error state can be closed too.
        root->addArrangedSubview(close);
        // A vanished view model is turned into an error result, so one branch below covers both it
        // and a refused edit.
        auto editing = vm ? vm->messagesForEditing() : base::Result<std::pair<CRDittoChatMessageWithUser, std::vector<CRDittoChatMessageWithUser>>>(CRDittoChatAppError::unknown());
        if (editing.ok()) {
            // A copy from the moment of opening. Saving starts from it and replaces only the text;
            // the other fields go back as they were here.
            m_message = editing->first.message;
            root->addArrangedSubview(label(base::localized("Edit message"), "chat.edit.title", 17));
            m_field = std::make_shared<ui::TextField>();
            m_field->setAccessibilityIdentifier("chat.edit.input");
            m_field->setAccessibilityLabel(base::localized("Message"));
            m_field->setText(m_message->text);
            root->addArrangedSubview(m_field);
            root->addArrangedSubview(button(base::localized("Save"), "chat.edit.save", [weak = weakSelf()] {
                if (auto self = weak.lock()) self->finish(true);
            }));
        } else {
            root->addArrangedSubview(label(editing.error().localizedDescription(), "chat.edit.error"));
        }
        view()->addSubview(root);
    }

private:
    // shared_from_this needs an owning shared_ptr, so this works from viewDidLoad on but not in
    // the constructor.
    std::weak_ptr<EditCover> weakSelf() { return std::static_pointer_cast<EditCover>(shared_from_this()); }
    // The one way out for both buttons. In the error state there is neither a message nor a field,
    // so even a save would end as a cancel. The view model is told before the cover goes, because
    // presentEditorIfNeeded opens another editor only after it has seen the request withdrawn.
    void finish(bool save) {
        if (auto vm = m_vm.lock()) {
            if (save && m_message && m_field) {
                CRDittoChatMessage edited = *m_message;
                edited.text = m_field->text();
                vm->saveEditedMessage(edited);
            } else {
                vm->cancelEditing();
            }
        }
        dismissViewController(true);
    }
    std::weak_ptr<CRDittoChatViewModel> m_vm;
    std::optional<CRDittoChatMessage> m_message;
    std::shared_ptr<ui::TextField> m_field;
};

// The full picture of one message: progress while it comes, the picture or
// why there is none, and a close control in every state.
class PreviewCover : public ui::ViewController {
public:
    PreviewCover(std::shared_ptr<CRDittoChatMessageBubbleViewModel> bubble, std::weak_ptr<CRDittoChatViewModel> vm)
        : m_bubble(std::move(bubble)), m_vm(std::move(vm)) {}
    void viewDidLoad() override {
        std::weak_ptr<PreviewCover> weak = std::static_pointer_cast<PreviewCover>(shared_from_this());
        // Registered before the fetch starts, so that its first change is not missed. Drawing
        // waits for a later turn of the main queue because fetchAttachment notifies from inside
        // its own call, and a redraw should not replace the views in the middle of that.
        m_token = m_bubble->addObserver([weak] {
            base::DispatchQueue::main().async([weak] {
                if (auto self = weak.lock()) self->render();
            });
        });
        render();
        m_bubble->fetchAttachment(CRDittoChatAttachmentType::largeImage);
    }
    // Closing the cover abandons a large picture still on its way. The bubble model is this
    // cover's own, so the list's thumbnail fetches go on.
    ~PreviewCover() override { m_bubble->stopFetches(); }

private:
    void render() {
        // Walks a copy, since removing a view changes the parent's own list.
        for (auto& v : std::vector<std::shared_ptr<ui::View>>(view()->subviews())) v->removeFromSuperview();
        auto root = stack(ui::LayoutAxis::Vertical, 12);
        root->setAccessibilityIdentifier("chat.preview");
        std::weak_ptr<PreviewCover> weak = std::static_pointer_cast<PreviewCover>(shared_from_this());
        root->addArrangedSubview(button(base::localized("Close"), "chat.preview.close", [weak] {
            if (auto self = weak.lock()) {
                // Withdraws the request first: m_previewShown is cleared only when a rebuild finds
                // no preview wanted, and until then no other picture can be opened.
                if (auto vm = self->m_vm.lock()) vm->closeAttachmentView();
                self->dismissViewController(true);
            }
        }));
        // The file is read and encoded once; later renders reuse m_picture. A readable picture
        // wins over an error, and progress is what remains when there is neither.
        if (auto& file = m_bubble->fileURL(); file && (m_picture || (m_picture = pictureOf(*file)))) {
            auto image = std::make_shared<ui::ImageView>(*m_picture);
            image->setAccessibilityIdentifier("chat.preview.image");
            image->setAccessibilityLabel(base::localized("Picture"));
            root->addArrangedSubview(image);
        } else if (auto& error = m_bubble->largeImageError()) {
            root->addArrangedSubview(label(error->localizedDescription(), "chat.preview.error"));
        } else {
            auto progress = std::make_shared<ui::ProgressView>();
            progress->setAccessibilityIdentifier("chat.preview.progress");
            progress->setAccessibilityLabel(base::localized("Loading picture"));
            // Before the first progress event with a known total there is no fraction, and the bar
            // stands at zero.
            progress->setProgress(m_bubble->fetchProgress().value_or(0));
            root->addArrangedSubview(progress);
        }
        view()->addSubview(root);
    }
    std::shared_ptr<CRDittoChatMessageBubbleViewModel> m_bubble;
    std::weak_ptr<CRDittoChatViewModel> m_vm;
    // Declared after m_bubble and so destroyed before it: the observer is gone before the model it
    // watches can go.
    base::ObserverToken m_token;
    std::optional<ui::Image> m_picture;
};

} // namespace

// The constructor is private, which rules out make_shared. The screen has to be owned by a
// shared_ptr, since its closures are built from shared_from_this.
std::shared_ptr<CRDittoChatView> CRDittoChatView::make(Inputs inputs) {
    return std::shared_ptr<CRDittoChatView>(new CRDittoChatView(std::move(inputs)));
}

// The title is read from m_inputs because `inputs` has already been moved from.
CRDittoChatView::CRDittoChatView(Inputs inputs) : m_inputs(std::move(inputs)) {
    setTitle(m_inputs.room.name);
}

// Null for a text message, and for a picture outside the page now shown: rebuildList drops the
// models of messages it does not list.
std::shared_ptr<CRDittoChatMessageBubbleViewModel> CRDittoChatView::bubble(const std::string& messageId) const {
    auto it = m_bubbles.find(messageId);
    return it == m_bubbles.end() ? nullptr : it->second;
}

void CRDittoChatView::loadView() {
    auto root = std::make_shared<ui::View>();
    root->setAccessibilityIdentifier("chat.screen");
    setView(root);
}

// Runs a second time from storeStopped, so it builds everything anew and relies on the old
// subviews and observers being gone. Without a data manager it stops after the header and the
// notice, leaving m_viewModel, m_list and m_input null.
void CRDittoChatView::viewDidLoad() {
    std::weak_ptr<CRDittoChatView> weak = std::static_pointer_cast<CRDittoChatView>(shared_from_this());
    auto column = stack(ui::LayoutAxis::Vertical, 8);
    auto header = stack(ui::LayoutAxis::Horizontal, 8);
    m_title = label(m_inputs.room.name, "chat.title", 17);
    header->addArrangedSubview(m_title);
    header->addArrangedSubview(button(base::localized("Close"), "chat.close", [weak] {
        if (auto self = weak.lock()) self->dismissViewController(true);
    }));
    column->addArrangedSubview(header);
    view()->addSubview(column);

    if (!m_inputs.dataManager) {
        column->addArrangedSubview(
            label(base::localized("The chat is not available: peer sync is not running on this device."),
                  "chat.unavailable"));
        return;
    }

    // In place before the view model is made, so that an error reported as early as its making
    // still leads to an alert.
    m_errorToken = m_errors.addObserver([weak] {
        base::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) self->showAlertIfNeeded();
        });
    });
    m_viewModel = CRDittoChatViewModel::make({m_inputs.dataManager, m_inputs.room, m_inputs.deviceName,
                                              m_inputs.keyboard, [weak](const base::Error& e) {
                                                  if (auto self = weak.lock()) self->m_errors.report(e);
                                              }});
    // The view model may already hold messages by now; the rebuildList at the end of this method
    // shows those, and this observer takes care of later changes.
    m_vmToken = m_viewModel->addObserver([weak] {
        if (auto self = weak.lock()) self->scheduleRebuild();
    });

    auto scroll = std::make_shared<ui::ScrollView>();
    scroll->setAccessibilityIdentifier("chat.list");
    m_list = stack(ui::LayoutAxis::Vertical, 10);
    scroll->addSubview(m_list);
    column->addArrangedSubview(scroll);

    auto bar = stack(ui::LayoutAxis::Horizontal, 8);
    bar->setAccessibilityIdentifier("chat.inputBar");
    auto photo = std::make_shared<ui::FileInputView>();
    photo->setAccessibilityIdentifier("chat.photo");
    photo->setAccessibilityLabel(base::localized("Send a picture"));
    photo->setImageForState(ui::Image::systemNamed("photo"));
    photo->setAcceptedTypes("image/jpeg,.jpg,.jpeg");
    photo->setMaximumBytes(CRDittoChatJpeg::kMaxInputBytes);
    // The bytes are decoded before the view model sees them: a file that is no JPEG ends as an
    // alert and nothing is sent. sendImageMessage takes no argument, so the picture has to be set
    // first.
    photo->setFileHandler([weak](const std::string&, base::ByteView bytes) {
        auto self = weak.lock();
        if (!self) return;
        auto picture = CRDittoChatJpeg::decode(base::textView(bytes));
        if (!picture.ok())
            return self->m_errors.report(
                CRDittoChatAttachmentError::make(CRDittoChatAttachmentError::Code::imageDataFail));
        self->m_viewModel->setSelectedImage(std::move(*picture));
        self->m_viewModel->sendImageMessage();
    });
    bar->addArrangedSubview(photo);
    m_input = std::make_shared<ui::TextField>();
    m_input->setAccessibilityIdentifier("chat.input");
    m_input->setAccessibilityLabel(base::localized("Message"));
    m_input->setPlaceholder(base::localized("Messages"));
    // Each edit goes straight to the view model. Otherwise the next rebuild would find the two
    // texts different and syncInputBar would overwrite what the user is typing.
    m_input->addAction(ui::ControlEvent::EditingChanged, [weak](ui::Control& c) {
        if (auto self = weak.lock()) self->m_viewModel->setInputText(static_cast<ui::TextField&>(c).text());
    });
    // The publisher is optional; without one, gaining and losing focus is simply not announced.
    m_input->addAction(ui::ControlEvent::EditingDidBegin, [weak](ui::Control&) {
        if (auto self = weak.lock(); self && self->m_inputs.keyboard) self->m_inputs.keyboard->inputFocused();
    });
    m_input->addAction(ui::ControlEvent::EditingDidEnd, [weak](ui::Control&) {
        if (auto self = weak.lock(); self && self->m_inputs.keyboard) self->m_inputs.keyboard->inputBlurred();
    });
    m_input->addAction(ui::ControlEvent::EditingDidEndOnExit, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->m_viewModel->sendTextMessage();
    });
    bar->addArrangedSubview(m_input);
    bar->addArrangedSubview(button(base::localized("Send"), "chat.send", [weak] {
        if (auto self = weak.lock()) self->m_viewModel->sendTextMessage();
    }));
    column->addArrangedSubview(bar);
    rebuildList();
}

// Has to finish before the owner closes the store. The covers go first, then the observers before
// the models they watch. A second call returns at once, since the data manager is already null.
void CRDittoChatView::storeStopped() {
    if (!m_inputs.dataManager) return;
    // The edit cover and the preview hold the view model and a bubble.
    if (presentedViewController()) dismissViewController(false);
    // Also what sends the viewDidLoad below, or a first one still to come, into its "not
    // available" branch.
    m_inputs.dataManager = nullptr;
    m_bubbleTokens.clear();
    m_bubbles.clear();
    m_thumbnails.clear();
    m_vmToken.reset();
    m_errorToken.reset();
    m_viewModel.reset();
    // A rebuild may still be queued on the main queue; it finds no view model and no list and does
    // nothing.
    m_list.reset();
    m_input.reset();
    m_editorShown = false;
    m_previewShown = false;
    // A screen never shown has no views to replace, and loading them now would be for nothing.
    if (!isViewLoaded()) return;
    for (auto& v : std::vector<std::shared_ptr<ui::View>>(view()->subviews())) v->removeFromSuperview();
    viewDidLoad();
}

// Merges a burst of changes into one redraw: the first call queues it, and further calls return
// until it runs. Ten thumbnails reporting progress in one turn cost one rebuild, not ten.
void CRDittoChatView::scheduleRebuild() {
    if (m_rebuildScheduled) return;
    m_rebuildScheduled = true;
    std::weak_ptr<CRDittoChatView> weak = std::static_pointer_cast<CRDittoChatView>(shared_from_this());
    base::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the rebuild, not after. makePicture may start a fetch, which notifies at
        // once; with the flag still set that change would be swallowed. The extra pass finds the
        // fetch running and starts no other, so this settles.
        self->m_rebuildScheduled = false;
        self->rebuildList();
    });
}

void CRDittoChatView::syncInputBar() {
    // The field shows what the view model keeps: emptied only once a send
    // succeeded, never while the user's draft is still unsent.
    if (m_input && m_input->text() != m_viewModel->inputText()) m_input->setText(m_viewModel->inputText());
}

// `item` refers into the view model's list, which can change before a button is tapped. The
// closures therefore keep a copy of the message, and the view model weakly.
std::shared_ptr<ui::View> CRDittoChatView::makeBubble(const CRDittoChatMessageWithUser& item, bool last) {
    const CRDittoChatMessage& m = item.message;
    const bool own = m_viewModel->isOwnMessage(m);
    auto b = stack(ui::LayoutAxis::Vertical, 4);
    b->setAccessibilityIdentifier(last ? "chat.lastMessage" : "chat.message");
    b->setAlignment(own ? ui::StackAlignment::Trailing : ui::StackAlignment::Leading);
    b->addArrangedSubview(label(item.user.fullName() + "  " + CRDittoChatDate::format(m.createdOn), "chat.message.sender", 12));
    if (m.isImageMessage()) b->addArrangedSubview(makePicture(m));
    else b->addArrangedSubview(label(shownText(m.text), "chat.message.text"));
    if (own) {
        auto actions = stack(ui::LayoutAxis::Horizontal, 8);
        std::weak_ptr<CRDittoChatViewModel> vm = m_viewModel;
        // A picture message has no text to edit, so it gets only the delete button.
        if (!m.isImageMessage())
            actions->addArrangedSubview(button(base::localized("Edit"), "chat.message.edit", [vm, m] {
                if (auto strong = vm.lock()) strong->handleMessageOperation(CRDittoChatMessageOperation::edit, m);
            }));
        // Text and picture messages are deleted by different operations, chosen from the kind of
        // the copied message.
        actions->addArrangedSubview(button(base::localized("Delete"), "chat.message.delete", [vm, m] {
            if (auto strong = vm.lock())
                strong->handleMessageOperation(m.isImageMessage() ? CRDittoChatMessageOperation::deleteImage
                                                                  : CRDittoChatMessageOperation::deleteText,
                                               m);
        }));
        b->addArrangedSubview(actions);
    }
    return b;
}

std::shared_ptr<ui::View> CRDittoChatView::makePicture(const CRDittoChatMessage& m) {
    // Only pictures have a bubble model (their fetches); a text's edits come
    // with the list itself.
    auto& bubbleVM = m_bubbles[m.id];
    // Made once per message id and kept over rebuilds, so that a running fetch and its file
    // survive the redraw. The reference stays valid, as a std::map does not move its entries on
    // insertion.
    if (!bubbleVM) {
        bubbleVM = CRDittoChatMessageBubbleViewModel::make(m, m_viewModel->room().messagesId,
                                                           m_inputs.dataManager->service(), m_inputs.temporaryRoot);
        std::weak_ptr<CRDittoChatView> weak = std::static_pointer_cast<CRDittoChatView>(shared_from_this());
        m_bubbleTokens[m.id] = bubbleVM->addObserver([weak] {
            if (auto self = weak.lock()) self->scheduleRebuild();
        });
    }
    // Fetches only when there is no file, no failure and no fetch under way. Without the failure
    // test, a failed fetch would start again in the very rebuild its failure causes, over and
    // over.
    if (!bubbleVM->thumbnailFile() && !bubbleVM->thumbnailFailed() &&
        !bubbleVM->isFetching(CRDittoChatAttachmentType::thumbnailImage))
        bubbleVM->fetchAttachment(CRDittoChatAttachmentType::thumbnailImage);
    auto& cached = m_thumbnails[m.id];
    // Keeps the encoded picture, so that later rebuilds need not read and encode the file again.
    if (!cached && bubbleVM->thumbnailFile()) cached = pictureOf(*bubbleVM->thumbnailFile());
    // Three states: the thumbnail, the warning symbol after a failure, or a plain photo symbol
    // while it is still coming.
    auto image = cached ? *cached
                        : ui::Image::systemNamed(bubbleVM->thumbnailFailed() ? CRDittoChatMessageBubbleViewModel::kWarningSymbol
                                                                              : "photo");
    std::weak_ptr<CRDittoChatViewModel> vm = m_viewModel;
    auto open = button(base::localized("Show picture"), "chat.message.picture", [vm, m] {
        if (auto strong = vm.lock()) strong->handleMessageOperation(CRDittoChatMessageOperation::presentAttachment, m);
    });
    open->setImageForState(image);
    return open;
}

void CRDittoChatView::rebuildList() {
    // Reached from the queue too, possibly after storeStopped has taken the view model and the
    // list away.
    if (!m_viewModel || !m_list) return;
    m_title->setText(m_viewModel->roomName().empty() ? m_inputs.room.name : m_viewModel->roomName());
    for (auto& v : std::vector<std::shared_ptr<ui::View>>(m_list->arrangedSubviews())) v->removeFromSuperview();
    const auto& items = m_viewModel->messagesWithUsers();
    // The newest messages only, a page at a time: a room of thousands would
    // otherwise make the page draw them all on every change.
    const std::size_t first = items.size() > m_shownCount ? items.size() - m_shownCount : 0;
    // With 450 messages and 200 to show, `first` is 250 and the button appears. One tap makes it
    // 400 and `first` 50, a second 600 and `first` 0, so the button goes. The comparison above
    // keeps the unsigned subtraction from wrapping when there are fewer messages than the page
    // holds.
    if (first > 0) {
        std::weak_ptr<CRDittoChatView> weak = std::static_pointer_cast<CRDittoChatView>(shared_from_this());
        m_list->addArrangedSubview(button(base::localized("Show earlier messages"), "chat.earlier", [weak] {
            if (auto self = weak.lock()) {
                self->m_shownCount += kPageOfMessages;
                self->rebuildList();
            }
        }));
    }
    std::set<std::string> listed;
    for (std::size_t i = first; i < items.size(); ++i) {
        listed.insert(items[i].message.id);
        m_list->addArrangedSubview(makeBubble(items[i], i + 1 == items.size()));
    }
    // Drops the models of messages that were deleted or pushed out of the page by newer ones. When
    // the last holder of a model lets go, its destructor stops its fetches and deletes its
    // temporary folders.
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        if (listed.count(it->first)) {
            ++it;
        } else {
            // The other two maps are cleared first, while the iterator and its key are still
            // valid.
            m_bubbleTokens.erase(it->first);
            m_thumbnails.erase(it->first);
            it = m_bubbles.erase(it);
        }
    }
    // The request number is compared, not the target, so asking again for the same message still
    // counts as a new request.
    if (m_viewModel->scrollRequest() != m_lastScrollRequest) {
        m_lastScrollRequest = m_viewModel->scrollRequest();
        m_scrolledTo = m_viewModel->scrollTarget();
    }
    syncInputBar();
    // Only one cover can be up. If the editor opens here, the preview finds it presented and waits
    // for a later rebuild.
    presentEditorIfNeeded();
    presentPreviewIfNeeded();
}

void CRDittoChatView::showAlertIfNeeded() {
    auto alert = m_errors.currentAlert();
    // Several notifications can be queued for one alert; its id makes sure that it is presented
    // once.
    if (!alert || m_shownAlert == alert->id) return;
    m_shownAlert = alert->id;
    auto controller = ui::AlertController::make(CRDittoChatErrorHandler::titleOf(*alert), alert->message,
                                                ui::AlertControllerStyle::Alert);
    std::weak_ptr<CRDittoChatView> weak = std::static_pointer_cast<CRDittoChatView>(shared_from_this());
    controller->addAction(std::make_shared<ui::AlertAction>(CRDittoChatErrorHandler::dismissLabel(),
                                                            ui::AlertActionStyle::Default, [weak](ui::AlertAction&) {
                                                                if (auto self = weak.lock()) self->m_errors.dismiss();
                                                            }));
    // The error may come while a cover is up. The alert is put on the topmost controller, over
    // that cover, instead of on this screen, which is already presenting.
    ui::ViewController* top = this;
    while (top->presentedViewController()) top = top->presentedViewController();
    top->presentViewController(controller, true);
}

// Opens one editor per request. The flag is set on opening and cleared once the view model no
// longer asks. If something else is presented, the flag stays false and the next rebuild tries
// again.
void CRDittoChatView::presentEditorIfNeeded() {
    if (!m_viewModel->presentEditingView()) {
        m_editorShown = false;
        return;
    }
    if (m_editorShown || presentedViewController()) return;
    m_editorShown = true;
    presentViewController(std::make_shared<EditCover>(m_viewModel), true);
}

void CRDittoChatView::presentPreviewIfNeeded() {
    if (!m_viewModel->presentAttachmentView() || !m_viewModel->attachmentMessage()) {
        m_previewShown = false;
        return;
    }
    if (m_previewShown || presentedViewController()) return;
    m_previewShown = true;
    const CRDittoChatMessage& m = *m_viewModel->attachmentMessage();
    // A model separate from the one in m_bubbles: the cover stops its model's fetches when it
    // closes, and the list's thumbnail must not be hit by that.
    auto bubble = CRDittoChatMessageBubbleViewModel::make(m, m_viewModel->room().messagesId,
                                                          m_inputs.dataManager->service(), m_inputs.temporaryRoot);
    presentViewController(std::make_shared<PreviewCover>(bubble, m_viewModel), true);
}
