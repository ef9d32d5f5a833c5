#pragma once

#include <string>

namespace ui {

enum class FontWeight { Ultralight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

// A font by family name, size and weight. Fonts are descriptions only: the
// front end picks a substitute for a family it does not have.
class Font {
public:
    Font() = default;
    Font(std::string name, double size, FontWeight weight = FontWeight::Regular)
        : m_name(std::move(name)), m_size(size), m_weight(weight) {}

    static constexpr const char* kSystemFontName = "system";
    static Font systemFont(double size, FontWeight weight = FontWeight::Regular) {
        return Font(kSystemFontName, size, weight);
    }
    static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }

    const std::string& name() const { return m_name; }
    double pointSize() const { return m_size; }
    FontWeight weight() const { return m_weight; }
    bool isSystemFont() const { return m_name == kSystemFontName; }
    Font withSize(double size) const { return Font(m_name, size, m_weight); }

    bool operator==(const Font&) const = default;

private:
    std::string m_name = kSystemFontName;
    double m_size = 17;
    FontWeight m_weight = FontWeight::Regular;
};

const char* fontWeightName(FontWeight weight);

} // namespace ui
