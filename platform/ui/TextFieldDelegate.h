#pragma once

#include <string>

#include "ui/TextInputTraits.h"

namespace ui {

class TextField;

// Asked and told about editing; default methods allow everything and do nothing.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldChangeCharactersInRange(TextField&, TextRange range, const std::string& replacement) {
        return true;
    }
    // After the text changed through typing, deleting or clearing.
    virtual void textFieldDidChangeSelection(TextField&) {}
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
};

} // namespace ui
