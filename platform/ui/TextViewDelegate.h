/*
 * Lets a text view's owner allow or refuse each editing step and hear when it is done; by default
 * everything is allowed.
 */
#pragma once

#include <string>

#include "ui/TextInputTraits.h"

namespace ui {

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    // The range is in bytes and not yet checked against the text's length.
    virtual bool textViewShouldChangeTextInRange(TextView&, TextRange range, const std::string& replacement) { return true; }
    virtual void textViewDidChange(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
};

} // namespace ui
