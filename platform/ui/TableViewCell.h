#pragma once

#include <memory>
#include <string>

#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/View.h"

namespace ui {

class TableView;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewCellSelectionStyle { None, Default };

// A row of a table. The default styles have an image, a text label and (except
// Default) a detail label inside the content view.
class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = {});
    const char* typeName() const override { return "TableViewCell"; }

    TableViewCellStyle style() const { return m_style; }
    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    View& contentView() { return *m_contentView; }
    Label& textLabel() { return *m_textLabel; }
    // Null for the Default style.
    Label* detailTextLabel() { return m_detailLabel.get(); }
    ImageView& imageView() { return *m_imageView; }

    TableViewCellAccessoryType accessoryType() const { return m_accessory; }
    void setAccessoryType(TableViewCellAccessoryType type) { m_accessory = type; setNeedsDisplay(); }
    const std::shared_ptr<View>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellAccessoryType editingAccessoryType() const { return m_editingAccessory; }
    void setEditingAccessoryType(TableViewCellAccessoryType type) { m_editingAccessory = type; }
    TableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { m_selectionStyle = style; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated = false) { m_selected = selected; setNeedsDisplay(); }
    bool isEditing() const { return m_editing; }
    virtual void setEditing(bool editing, bool animated = false) { m_editing = editing; setNeedsDisplay(); }
    const std::shared_ptr<View>& backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<View> view) { m_backgroundView = std::move(view); }
    // Shown behind the content while the cell is selected (not with the None selection style).
    const std::shared_ptr<View>& selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(std::shared_ptr<View> view) { m_selectedBackgroundView = std::move(view); }
    // The background a person sees now: the selected one while selected, else the plain one.
    std::shared_ptr<View> currentBackgroundView() const {
        if (m_selected && m_selectionStyle != TableViewCellSelectionStyle::None && m_selectedBackgroundView)
            return m_selectedBackgroundView;
        return m_backgroundView;
    }

    // Called before the table hands the cell out again.
    virtual void prepareForReuse() {}
    TableView* tableView() const { return m_table; }

private:
    friend class TableView;
    TableViewCellStyle m_style;
    std::string m_reuseIdentifier;
    std::shared_ptr<View> m_contentView;
    std::shared_ptr<Label> m_textLabel;
    std::shared_ptr<Label> m_detailLabel;
    std::shared_ptr<ImageView> m_imageView;
    TableViewCellAccessoryType m_accessory = TableViewCellAccessoryType::None;
    std::shared_ptr<View> m_accessoryView;
    TableViewCellAccessoryType m_editingAccessory = TableViewCellAccessoryType::None;
    TableViewCellSelectionStyle m_selectionStyle = TableViewCellSelectionStyle::Default;
    std::shared_ptr<View> m_backgroundView;
    std::shared_ptr<View> m_selectedBackgroundView;
    bool m_selected = false;
    bool m_editing = false;
    TableView* m_table = nullptr;
};

} // namespace ui
