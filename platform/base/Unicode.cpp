/*
 * Converts text between UTF-8 and UTF-16, translates offsets between the two, and normalises,
 * folds and compares strings through ICU. The offset and length functions share one forward walk
 * over the text, and a callback decides where it ends. Localised comparisons use a small cache of
 * collators kept per thread, and fall back to code point order when ICU gives no collator or the
 * comparison fails.
 */
#include "base/Unicode.h"

#include <memory>
#include <vector>

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/IcuSupport.h"

namespace base {

namespace {

// Walks UTF-8 the way ICU converts it, counting UTF-16 units per code point.
template <class Stop>
void walkUTF8(std::string_view text, Stop stop) {
    // Calls stop at the start of each code point and once more at the end, so an offset equal to
    // the length is found too. For "aä😀" the calls are (0,0), (1,1), (3,2) and finally (7,4),
    // unless stop answers true earlier.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    std::size_t units = 0;
    while (i < length) {
        if (stop(static_cast<std::size_t>(i), units)) {
            return;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT sets c negative for an ill-formed sequence, which counts as one unit like its
        // replacement U+FFFD.
        units += (c >= 0 && U_IS_SUPPLEMENTARY(c)) ? 2 : 1;
    }
    stop(text.size(), units);
}

// The compare functions of strings promise only the sign of their result, so it is narrowed to -1,
// 0 or 1 here.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Making a collator loads its rules, which costs far more than a comparison,
// and sorting compares many times: keep one per locale and kind on each
// thread (a collator is not safe to share between threads).
icu::Collator* cachedCollator(const std::string& identifier, bool numeric) {
    struct Entry {
        std::string identifier;
        bool numeric;
        std::unique_ptr<icu::Collator> collator;
    };
    constexpr std::size_t kMaxCollators = 8;
    thread_local std::vector<Entry> cache;
    for (auto& e : cache) {
        if (e.numeric == numeric && e.identifier == identifier) {
            // The cache keeps ownership. The pointer holds until a later call on the same thread
            // evicts the entry, so use it at once and do not store it.
            return e.collator.get();
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(identifier.c_str()), status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    if (numeric) {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
    }
    // Drops the entry made first, not the one used least recently. Failed creations are not cached
    // and are tried again at the next call.
    if (cache.size() >= kMaxCollators) {
        cache.erase(cache.begin());
    }
    cache.push_back({identifier, numeric, std::move(collator)});
    return cache.back().collator.get();
}

int collate(std::string_view a, std::string_view b, const Locale& locale, bool numeric) {
    icu::Collator* collator = cachedCollator(locale.identifier(), numeric);
    if (!collator) {
        return compareStrings(a, b);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        return compareStrings(a, b);
    }
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

} // namespace

std::u16string utf16FromUTF8(std::string_view text) {
    const auto u = icusupport::toUnicode(text);
    return std::u16string(u.getBuffer(), u.getBuffer() + u.length());
}

std::string utf8FromUTF16(std::u16string_view text) {
    return icusupport::toUTF8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

std::size_t utf16Length(std::string_view text) {
    std::size_t result = 0;
    walkUTF8(text, [&](std::size_t byte, std::size_t units) {
        // The condition is first met by the walk's closing call, so the last assignment is the
        // total.
        result = units;
        return byte >= text.size();
    });
    return result;
}

std::optional<std::size_t> utf16OffsetFromUTF8(std::string_view text, std::size_t byteOffset) {
    std::optional<std::size_t> result;
    walkUTF8(text, [&](std::size_t byte, std::size_t units) {
        // An offset inside a sequence is stepped over: for byte 2 of "aä" the walk goes from 1 to
        // 3 and ends with no result.
        if (byte == byteOffset) {
            result = units;
        }
        return byte >= byteOffset;
    });
    return result;
}

std::optional<std::size_t> utf8OffsetFromUTF16(std::string_view text, std::size_t utf16Offset) {
    std::optional<std::size_t> result;
    walkUTF8(text, [&](std::size_t byte, std::size_t units) {
        if (units == utf16Offset) {
            result = byte;
        }
        return units >= utf16Offset;
    });
    return result;
}

std::string normalizedNFC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const auto out = nfc->normalize(icusupport::toUnicode(text), status);
    return U_SUCCESS(status) ? icusupport::toUTF8(out) : std::string(text);
}

std::string foldedString(std::string_view text, bool caseInsensitive, bool diacriticInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icusupport::toUnicode(text);
    // Decomposing splits "Ä" into "A" and U+0308, so the mark can be dropped alone. Only
    // non-spacing marks go; spacing and enclosing marks stay.
    if (diacriticInsensitive) {
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString decomposed = nfd->normalize(u, status);
            icu::UnicodeString stripped;
            for (int32_t i = 0; i < decomposed.length();) {
                const UChar32 c = decomposed.char32At(i);
                if (u_charType(c) != U_NON_SPACING_MARK) {
                    stripped.append(c);
                }
                // The index counts UTF-16 units, so a supplementary character advances it by two.
                i += U16_LENGTH(c);
            }
            u = stripped;
        }
    }
    if (caseInsensitive) {
        u.foldCase();
    }
    // ICU calls do nothing when handed a failed status, so an error in the decomposition must not
    // carry over to this step.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        u = nfc->normalize(u, status);
    }
    return icusupport::toUTF8(u);
}

int compareStrings(std::string_view a, std::string_view b, bool caseInsensitive, bool diacriticInsensitive) {
    // This path does not normalise: a composed and a decomposed "ä" differ here, but are equal
    // once either flag is set, since folding ends in NFC.
    if (!caseInsensitive && !diacriticInsensitive) {
        // UTF-8 byte order is code point order.
        return sign(a.compare(b));
    }
    return sign(foldedString(a, caseInsensitive, diacriticInsensitive)
                    .compare(foldedString(b, caseInsensitive, diacriticInsensitive)));
}

int localizedCompare(std::string_view a, std::string_view b, const Locale& locale) {
    return collate(a, b, locale, false);
}

int naturalCompare(std::string_view a, std::string_view b, const Locale& locale) {
    return collate(a, b, locale, true);
}

} // namespace base
