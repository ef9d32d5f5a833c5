/*
 * Plain enumerations for how text is aligned and lines break.
 */
#pragma once

namespace ui {

enum class TextAlignment { Natural, Left, Center, Right, Justified };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

} // namespace ui
