#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/Color.h"
#include "ui/Font.h"

namespace ui {

// How an underlined run draws its line: solid, or as a row of dots.
enum class UnderlinePattern { Solid, Dot };

// Styled text as plain runs: each run is a piece of text with its own font,
// colour, ground (with rounded corners when given a radius), underline and
// link. No paragraph layout lives here.
class AttributedString {
public:
    struct Run {
        std::string text;
        std::optional<Font> font;
        std::optional<Color> foregroundColor;
        std::optional<Color> backgroundColor;
        std::optional<std::string> link;
        bool underline = false;
        UnderlinePattern underlinePattern = UnderlinePattern::Solid;
        // Without its own colour the line takes the text's.
        std::optional<Color> underlineColor;
        double backgroundCornerRadius = 0;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text) {
        Run run;
        run.text = std::move(text);
        append(std::move(run));
    }

    AttributedString& append(Run run) {
        m_runs.push_back(std::move(run));
        return *this;
    }
    AttributedString& append(const AttributedString& other) {
        m_runs.insert(m_runs.end(), other.m_runs.begin(), other.m_runs.end());
        return *this;
    }

    const std::vector<Run>& runs() const { return m_runs; }
    std::string string() const {
        std::string s;
        for (const auto& r : m_runs) s += r.text;
        return s;
    }
    bool empty() const { return string().empty(); }
    bool operator==(const AttributedString&) const = default;

private:
    std::vector<Run> m_runs;
};

} // namespace ui
