/*
 * Reads a file's size and dates with one statx call in the constructor and derives name and type
 * from the path text on demand, so those two work even for a file that could not be read.
 */
#include "transfer/model/CRFileItem.h"

#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvane {

namespace {

base::Date dateOf(const struct statx_timestamp& t) {
    return base::Date::fromTimeIntervalSince1970(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

} // namespace

CRFileItem::CRFileItem(std::string path) : m_path(std::move(path)) {
    struct statx st {};
    if (statx(AT_FDCWD, m_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) == 0) {
        m_attributesRead = true;
        m_size = static_cast<std::int64_t>(st.stx_size);
        m_modificationDate = dateOf(st.stx_mtime);
        // Not every file system records a birth time; stx_mask tells whether it was filled in, and
        // without it the modification time stands in.
        m_creationDate = (st.stx_mask & STATX_BTIME) ? dateOf(st.stx_btime) : dateOf(st.stx_mtime);
    }
}

std::string CRFileItem::name() const { return std::filesystem::path(m_path).filename().string(); }

std::string CRFileItem::type() const {
    const std::string ext = std::filesystem::path(m_path).extension().string();
    // Drops the dot: "plan.tar.gz" gives "gz". A leading dot starts no extension, so ".profile"
    // gives an empty type.
    return ext.empty() ? ext : ext.substr(1);
}

std::string CRFileItem::description() const {
    const auto date = [](const std::optional<base::Date>& d) {
        return d ? std::to_string(d->timeIntervalSince1970()) : std::string("(null)");
    };
    return "{\nurl:" + m_path + "\nname:" + name() + "\nsize:" + std::to_string(m_size) +
           "\ncreationDate:" + date(m_creationDate) + "\nmodificationDate:" + date(m_modificationDate) +
           "\ntype:" + type() + "\n}\n";
}

} // namespace corvane
