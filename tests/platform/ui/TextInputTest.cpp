/*
 * Types into text fields through ScreenDriver and checks which delegate calls, change events and
 * texts result. The fixture shows a screen, puts one field on it and logs both the delegate's
 * calls and the field's text after each change. Tests then type, press return or block the field;
 * the last one only looks at how a SearchBar nests its field.
 */
#include "UiTestSupport.h"

#include "ui/ScreenDriver.h"
#include "ui/SearchBar.h"
#include "ui/TextField.h"

using namespace ui;

namespace {

// Records delegate calls and refuses digits.
class FieldDelegate : public TextFieldDelegate {
public:
    std::vector<std::string> calls;
    bool allowBegin = true;
    bool textFieldShouldBeginEditing(TextField&) override {
        calls.push_back("shouldBegin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField&) override { calls.push_back("didBegin"); }
    bool textFieldShouldChangeCharactersInRange(TextField&, TextRange r, const std::string& s) override {
        // The log holds the location and then the text, so "shouldChange 1 b" means "b" offered at
        // position 1.
        calls.push_back("shouldChange " + std::to_string(r.location) + " " + s);
        // An empty string is accepted, and otherwise only the first byte is judged. The cast is
        // needed because isdigit is undefined for negative char values, which bytes of non-ASCII
        // text can be.
        return s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]));
    }
    bool textFieldShouldReturn(TextField& f) override {
        calls.push_back("shouldReturn");
        // Giving up focus inside this callback is what puts "didEnd" after "shouldReturn" in the
        // log.
        f.resignFirstResponder();
        return true;
    }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("didEnd"); }
};

class TextInputTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        show(std::make_shared<ViewController>());
        field->setDelegate(delegate);
        window->rootViewController()->view()->addSubview(field);
        field->addAction(ControlEvent::EditingChanged, [this](Control&) { changes.push_back(field->text()); });
    }
    std::shared_ptr<TextField> field = std::make_shared<TextField>();
    std::shared_ptr<FieldDelegate> delegate = std::make_shared<FieldDelegate>();
    std::vector<std::string> changes;
    ScreenDriver driver;
};

TEST_F(TextInputTest, TypingAsksDelegateForEachCharacterThenReturnEndsEditing) {
    ASSERT_TRUE(driver.typeText(*field, "a1b").ok());
    ASSERT_TRUE(driver.pressReturn(*field).ok());
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(changes, (std::vector<std::string>{"a", "ab"}));
    // The refused "1" leaves the text one character long, so "b" is offered at position 1 again.
    // Typing still counts as successful although one character was turned down.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "shouldChange 0 a", "shouldChange 1 1",
                                                         "shouldChange 1 b", "shouldReturn", "didEnd"}));
    EXPECT_FALSE(field->isEditing());
}

TEST_F(TextInputTest, RefusedBeginTypesNothing) {
    delegate->allowBegin = false;
    auto result = driver.typeText(*field, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), ScreenDriver::Refused);
    EXPECT_EQ(field->text(), "");
}

TEST_F(TextInputTest, DisabledOrHiddenFieldTakesNoInput) {
    field->setEnabled(false);
    EXPECT_FALSE(driver.typeText(*field, "x").ok());
    field->setEnabled(true);
    // Only the parent is hidden, not the field, so the driver has to look at the ancestors too.
    // The empty log shows the delegate was not even asked.
    field->superview()->setHidden(true);
    EXPECT_FALSE(driver.typeText(*field, "x").ok());
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(TextInputTest, SecureEntryShowsBulletsPerCharacter) {
    field->setSecureTextEntry(true);
    // In UTF-8 this text is 1 + 2 + 1 = 4 bytes but 3 characters, so three bullets prove that
    // characters are counted.
    field->setText("pä$");
    EXPECT_EQ(field->displayText(), "\u2022\u2022\u2022");
}

TEST_F(TextInputTest, OnlyOneFieldEditsAtATime) {
    auto other = std::make_shared<TextField>();
    window->rootViewController()->view()->addSubview(other);
    ASSERT_TRUE(driver.typeText(*field, "a").ok());
    ASSERT_TRUE(driver.typeText(*other, "b").ok());
    EXPECT_FALSE(field->isEditing());
    EXPECT_TRUE(other->isEditing());
    // Only the first field has this delegate, so the last call comes from that field losing focus
    // to the other.
    EXPECT_EQ(delegate->calls.back(), "didEnd");
}

TEST_F(TextInputTest, SearchBarFieldSitsInsideItsFirstSubview) {
    SearchBar bar;
    auto* inner = dynamic_cast<TextField*>(bar.subviews().at(0)->subviews().at(0).get());
    EXPECT_EQ(inner, &bar.searchTextField());
}

} // namespace
