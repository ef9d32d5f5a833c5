#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/ObserverToken.h"
#include "ui/Color.h"
#include "ui/HostingController.h"

namespace store {
class ManagedObjectContext;
}
namespace ui {
class BarButtonItem;
class View;
} // namespace ui

namespace corvane {

class CRThemeManager;

// "SystemFiles Information": every system file the store holds, by name, with
// whether it is downloaded, its current version's date and size, followed
// live in the main context. "Reset" throws them all away (after asking) so
// that the next synchronisation downloads them again; it is refused while a
// synchronisation runs. Read-only otherwise; closed with its close button.
// Main thread.
class CRSystemFileInformationView : public ui::HostingController {
public:
    struct Services {
        // The main context, whose SystemFile records are shown (required).
        std::shared_ptr<store::ManagedObjectContext> context;
        // The synchronisation state (2: a synchronisation runs; none: never refused).
        std::function<std::int64_t()> syncState;
        // Deletes every system file record and its local copy (none: "Reset" is not offered).
        std::function<void()> resetSystemFiles;
        // Optional: the app's themes (none: the platform's colours).
        std::shared_ptr<CRThemeManager> themeManager;
    };

    // One record as a row shows it.
    struct Row {
        std::optional<std::string> name;
        std::optional<base::Date> downloadedAt;
        std::optional<base::Date> modifiedAt;
        std::optional<std::int64_t> size;
    };
    // One item of a row's detail line; `error` items take the error colour.
    struct DetailItem {
        std::string text;
        bool error = false;
        bool operator==(const DetailItem&) const = default;
    };

    explicit CRSystemFileInformationView(Services services);
    ~CRSystemFileInformationView() override;
    const char* typeName() const override { return "CRSystemFileInformationView"; }
    void viewDidLoad() override;

    // The records of `context`, by name ascending; a failed fetch gives none.
    static std::vector<Row> fetchRows(store::ManagedObjectContext& context);
    // The detail line: each item only when its value is there.
    static std::vector<DetailItem> detailItems(const Row& row);

    // What the screen shows now.
    const std::vector<Row>& rows() const { return m_rows; }
    bool showsEmptyState() const { return m_rows.empty(); }

    // The "Reset" button: the refusal during a synchronisation, else the question.
    void resetAction();
    void closeAction();
    // Reads the theme's colours again and draws the screen in them.
    void applyTheme();

private:
    struct Colors {
        std::optional<ui::Color> tableViewBackground, navigationBar, navigationTint, text, error;
    };
    std::shared_ptr<ui::View> build();
    std::shared_ptr<ui::View> buildRow(const Row& row, std::size_t index);
    void rebuildSoon();

    Services m_services;
    Colors m_colors;
    std::vector<Row> m_rows;
    std::shared_ptr<ui::BarButtonItem> m_resetButton, m_closeButton;
    base::ObserverToken m_storeObserver;
    std::vector<base::ObserverToken> m_observations;
    bool m_rebuildQueued = false;
};

} // namespace corvane
