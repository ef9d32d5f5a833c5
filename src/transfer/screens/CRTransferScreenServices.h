#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "transfer/screens/CRTransferFormOpener.h"
#include "viewers/screens/CRViewerServices.h"

namespace base {
class NotificationCenter;
class UserDefaults;
} // namespace base

namespace ui {
class FileDownloads;
} // namespace ui

namespace corvane {

class CRDeviceLinks;

// What the transfer area's screens need of the app, handed down by the
// composition root. The settings are values read there once.
struct CRTransferScreenServices {
    // The transfer area's root (the app's Documents folder).
    std::string documentsPath;
    base::NotificationCenter* center = nullptr;
    // Where the sort choice is kept.
    base::UserDefaults* defaults = nullptr;
    // The viewers the files open in.
    CRViewerServices viewer;
    // Where the HTML-zip viewer unpacks a package of the area: a working
    // folder of the app's own, never inside the area the crew see.
    std::string expandFolderPath;

    // Where an eReport package opens as a form (the eForm editor).
    std::shared_ptr<CRTransferFormOpener> forms;
    // Where an exported file goes: the browser that draws the screen saves it.
    std::shared_ptr<ui::FileDownloads> downloads;

    // The device links, through which a file goes to another crew device;
    // none: the list offers no "Transfer to other Device".
    std::shared_ptr<CRDeviceLinks> deviceLinks;
    // Opens the app's settings over the root screen (the connection sheet's
    // "Open Settings"); none: the sheet shows no such button.
    std::function<void()> openSettings;

    bool backupEnabled = true;
    bool importEnabled = true;
    bool exportEnabled = true;
    bool clearAllEnabled = false;
    // Largest file the page's picker hands over.
    std::size_t importMaximumBytes = 180 * 1024;

    // Whether the briefing module is on; an EFF package is imported into it.
    std::function<bool()> briefingModuleEnabled;
    // Imports the EFF package at the path; answers the briefing's display name.
    std::function<void(const std::string& path, std::function<void(base::Result<std::string>)> done)> importEFF;

    // Names the members that are missing.
    base::Result<void> verify() const;
};

} // namespace corvane
