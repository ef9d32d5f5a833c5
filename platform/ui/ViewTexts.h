#pragma once

#include <string>
#include <vector>

namespace ui {

class View;

// The texts a view itself shows (not its subviews'): a label's text, a
// button's title, a field's text (bullets when secure) or else its
// placeholder, segment titles, a bar's title and item titles.
std::vector<std::string> ownTexts(View& view);
// All texts shown by `root` and its visible subviews, in reading order;
// tables add their section header and footer titles around the rows.
void appendVisibleTexts(View& root, std::vector<std::string>& out);

} // namespace ui
