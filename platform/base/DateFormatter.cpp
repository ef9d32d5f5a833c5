/*
 * Wraps ICU's SimpleDateFormat behind a pattern, locale, time zone and leniency setting. The
 * pattern is the state that counts: styles are turned into one as soon as they or the locale
 * change. Each setter drops the cached ICU object, and format() builds it again when
 * stringFromDate() or dateFromString() next needs it. When it cannot be built, formatting yields
 * an empty string and parsing yields nothing.
 */
#include "base/DateFormatter.h"

#include <cmath>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include "base/IcuSupport.h"

namespace base {

namespace {

icu::DateFormat::EStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
    case DateFormatter::Style::Short: return icu::DateFormat::kShort;
    case DateFormatter::Style::Medium: return icu::DateFormat::kMedium;
    case DateFormatter::Style::Long: return icu::DateFormat::kLong;
    case DateFormatter::Style::Full: return icu::DateFormat::kFull;
    // None leaves that half out: a Short date with a None time gives a pattern with the date
    // alone.
    case DateFormatter::Style::None: break;
    }
    return icu::DateFormat::kNone;
}

} // namespace

struct DateFormatter::Impl {
    std::string pattern;
    Style dateStyle = Style::None;
    Style timeStyle = Style::None;
    Locale locale = Locale::current();
    TimeZone zone = TimeZone::local();
    bool lenient = false;
    // Built on first use after a change; the formatter is not thread-safe anyway.
    mutable std::unique_ptr<icu::SimpleDateFormat> icuFormat;

    void invalidate() { icuFormat.reset(); }

    bool usesStyles() const { return dateStyle != Style::None || timeStyle != Style::None; }

    // With both styles None the pattern is left alone, so setLocale() does not overwrite one given
    // through setDateFormat().
    void derivePatternFromStyles() {
        if (!usesStyles()) {
            return;
        }
        std::unique_ptr<icu::DateFormat> styled(icu::DateFormat::createDateTimeInstance(
            icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale(locale.identifier().c_str())));
        auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get());
        // Only a SimpleDateFormat can give its pattern. Without one the pattern is emptied, and
        // format() then returns null.
        if (!simple) {
            pattern.clear();
            return;
        }
        icu::UnicodeString p;
        simple->toPattern(p);
        pattern = icusupport::toUTF8(p);
    }

    // Returns null for an empty pattern or when ICU refuses the pieces; nothing is cached on
    // failure, so the next call tries again. The pointer belongs to Impl and lasts until the next
    // invalidate().
    icu::SimpleDateFormat* format() const {
        if (icuFormat || pattern.empty()) {
            return icuFormat.get();
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale icuLocale(locale.identifier().c_str());
        auto f = std::make_unique<icu::SimpleDateFormat>(icusupport::toUnicode(pattern), icuLocale, status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        // Always Gregorian, whatever calendar the locale prefers.
        auto calendar = std::make_unique<icu::GregorianCalendar>(icusupport::makeZone(zone).release(), icuLocale, status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        // The calendar carries the leniency, so setLenient() must come after the new calendar is
        // adopted, or the setting would go to the one replaced.
        f->adoptCalendar(calendar.release());
        f->setLenient(lenient);
        icuFormat = std::move(f);
        return icuFormat.get();
    }
};

DateFormatter::DateFormatter() : m_impl(std::make_unique<Impl>()) {}
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

DateFormatter::DateFormatter(const DateFormatter& other) : m_impl(std::make_unique<Impl>()) {
    *this = other;
}

// Copies the settings but not the ICU object; the copy builds its own on first use. A moved-from
// formatter has no Impl and cannot take part in a copy.
DateFormatter& DateFormatter::operator=(const DateFormatter& other) {
    if (this != &other) {
        m_impl->pattern = other.m_impl->pattern;
        m_impl->dateStyle = other.m_impl->dateStyle;
        m_impl->timeStyle = other.m_impl->timeStyle;
        m_impl->locale = other.m_impl->locale;
        m_impl->zone = other.m_impl->zone;
        m_impl->lenient = other.m_impl->lenient;
        m_impl->invalidate();
    }
    return *this;
}

// The locale is fixed so that month names and digits do not vary with the user's settings. No
// style is set, so the pattern is used exactly as given.
DateFormatter DateFormatter::withPattern(std::string pattern, TimeZone zone) {
    DateFormatter f;
    f.setLocale(Locale::posix());
    f.setTimeZone(std::move(zone));
    f.setDateFormat(std::move(pattern));
    return f;
}

void DateFormatter::setDateFormat(std::string pattern) {
    m_impl->pattern = std::move(pattern);
    // Clearing the styles keeps a later setLocale() from deriving a new pattern over this one.
    m_impl->dateStyle = Style::None;
    m_impl->timeStyle = Style::None;
    m_impl->invalidate();
}

const std::string& DateFormatter::dateFormat() const { return m_impl->pattern; }

void DateFormatter::setDateStyle(Style style) {
    m_impl->dateStyle = style;
    m_impl->derivePatternFromStyles();
    m_impl->invalidate();
}

void DateFormatter::setTimeStyle(Style style) {
    m_impl->timeStyle = style;
    m_impl->derivePatternFromStyles();
    m_impl->invalidate();
}

DateFormatter::Style DateFormatter::dateStyle() const { return m_impl->dateStyle; }
DateFormatter::Style DateFormatter::timeStyle() const { return m_impl->timeStyle; }

void DateFormatter::setLocale(Locale locale) {
    m_impl->locale = std::move(locale);
    m_impl->derivePatternFromStyles();
    m_impl->invalidate();
}

const Locale& DateFormatter::locale() const { return m_impl->locale; }

void DateFormatter::setTimeZone(TimeZone zone) {
    // The zone plays no part in the pattern, so only the ICU object is dropped.
    m_impl->zone = std::move(zone);
    m_impl->invalidate();
}

const TimeZone& DateFormatter::timeZone() const { return m_impl->zone; }

void DateFormatter::setLenient(bool lenient) {
    m_impl->lenient = lenient;
    m_impl->invalidate();
}

bool DateFormatter::isLenient() const { return m_impl->lenient; }

std::string DateFormatter::stringFromDate(Date date) const {
    auto* f = m_impl->format();
    if (!f) {
        return {};
    }
    // Whole milliseconds, rounded, so that 0.123 s prints as .123 despite
    // binary fractions slightly below it.
    const double ms = std::floor(date.timeIntervalSince1970() * 1000.0 + 0.5);
    icu::UnicodeString out;
    icu::FieldPosition pos;
    UErrorCode status = U_ZERO_ERROR;
    f->format(ms, out, pos, status);
    if (U_FAILURE(status)) {
        return {};
    }
    return icusupport::toUTF8(out);
}

// ICU's parser divides by a power of ten as large as a field's digit run, so
// a fraction of a hundred digits ends the process with a division by zero.
// No date field needs more digits than this.
static bool hasOverlongDigitRun(std::string_view text) {
    constexpr std::size_t kMaxDigits = 18;
    std::size_t run = 0;
    for (char c : text) {
        // Any other character ends the run: 2024-01-31 has runs of 4, 2 and 2, while 19 digits in
        // a row are refused.
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > kMaxDigits) {
            return true;
        }
    }
    return false;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    auto* f = m_impl->format();
    if (!f || text.empty() || hasOverlongDigitRun(text)) {
        return std::nullopt;
    }
    const icu::UnicodeString input = icusupport::toUnicode(text);
    icu::ParsePosition pos(0);
    const UDate ms = f->parse(input, pos);
    // Both lengths count UTF-16 units. With pattern yyyy, 2024x stops at index 4 of 5 and is
    // refused.
    if (pos.getErrorIndex() != -1 || pos.getIndex() != input.length()) {
        return std::nullopt;
    }
    // ICU counts milliseconds: 1500 becomes 1.5 seconds.
    return Date::fromTimeIntervalSince1970(ms / 1000.0);
}

} // namespace base
