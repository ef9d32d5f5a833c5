#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// What the eForms bridge needs of the eForm record it edits, implemented
// over the record by whoever opens the form: its paths (fixed when the
// record is made, so safe from any thread) and its state, read on the
// record's own queue.
class CREFormRecord {
public:
    virtual ~CREFormRecord() = default;
    // The form's zip archive; none when the record names none safely.
    virtual std::optional<std::string> archivePath() const = 0;
    // The folder the archive is unpacked into for editing.
    virtual std::optional<std::string> workingFolderPath() const = 0;
    // Runs `work` on the record's queue.
    virtual void perform(std::function<void()> work) = 0;
    // The record's state string ("1 saved", ...); on the record's queue only.
    virtual std::string state() const = 0;
    // The name the crew see; on the record's queue only.
    virtual std::string displayName() const { return {}; }

    // The working folder's "template.xml".
    std::optional<std::string> templateFilePath() const {
        auto folder = workingFolderPath();
        if (!folder || folder->empty()) return std::nullopt;
        return *folder + "/template.xml";
    }
};

} // namespace corvane
