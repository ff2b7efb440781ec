// view: View, one page of a profile's reports (a name, a report filter and
// its report elements, top to bottom), the profile's view list (the
// configuration record's views, which own their views), and the editable
// fields of views and elements as rows for the tree editor. A view list
// belongs to the configuration record of one unit of work; no lock.
#pragma once

#include <cstddef>
#include <vector>

#include "config/config_defaults.h"
#include "core/sstring.h"
#include "core/tree_object.h"
#include "reports/report_element.h"

struct thread_struct;
struct config_struct;

class View : public TreeObject {
 public:
  // No elements, filter "inherit".
  explicit View(thread_struct* owner) : owner(owner) {}
  // Name, filter and expanded state copied, each element copied; never an end
  // marker.
  View(const View& source);
  View& operator=(const View&) = delete;
  ~View() override;

  TreeObject* clone() const override { return new View(*this); }
  // The view's own fields: its name and filter (view_columns).
  std::vector<EditableField> editable_fields(thread_struct* ctx) override;
  // One submitted tree-editor field: index -1 the view itself ("name" and
  // "filter"), otherwise the element at index (an index outside the view is
  // ignored). A filter is page-descriptor text, or "inherit".
  // "show"/"showOffline" are on only for exactly "true"; a "type" that names
  // no database field's view label and no fixed type's label raises
  // {ERROR_INTERNAL_MISC} and leaves the type empty.
  void set_property(thread_struct* ctx, const char* property, const char* value,
                    int index) override;

  thread_struct* owner;
  sstring name;
  std::vector<ReportElement*> elements;  // owned
  sstring filter = "inherit";            // page-descriptor text; "inherit": the page's filters
  int end_marker = 0;                    // the reader's placeholder for "view_end"
};

// Whether some element of the view is shown in the current output (show
// online, showOffline otherwise).
bool has_shown_element(thread_struct* ctx, const View* view);
// The configuration record's view list (made when missing).
std::vector<TreeObject*>& view_list(config_struct* config);
// The view at position, null outside the list.
View* view_list_item(config_struct* config, int position);
// Deletes every view of ctx's view list; the list stays, empty.
void clear_view_list(thread_struct* ctx);
// Whether an element of a view has the type "field:" + name; then element_label
// and view_name are the first such element's label and its view's name.
bool view_element_shows_field(thread_struct* ctx, const sstring& name, sstring& element_label,
                              sstring& view_name);

// The label a database field's element is shown with in the type menu:
// {VIEW_LABEL_FOR_FIELD_<name>} when the language module has it, else
// {VIEW_LABEL_FOR_GENERIC_FIELD} with FIELD set to the name.
sstring field_view_label(thread_struct* ctx, int field);

// The vi section (config/section_rows): the values of a view's header, in
// their order: name and filter. A view that an option names (the mailed view,
// the opening view) may be neither deleted nor renamed.
template <typename Element>
struct SectionTable;
const SectionTable<View>& view_table();
template <typename Element>
struct SectionColumn;
// The values on a report element's line of the vi section, in their order:
// name (the label), type, filter, show, showOffline, sortBy, then after the
// first ELEMENT_SHOWN_AT values the shown list (no row of its own), then
// maxTableRows, maxTableRowsOffline and maxDepthOffline (numbers from 0).
const std::vector<SectionColumn<ReportElement>>& report_element_columns();
constexpr size_t ELEMENT_TYPE_AT = 1, ELEMENT_SHOWN_AT = 6;

// The element's editable fields, in the order of report_element_columns.
std::vector<EditableField> element_editable_fields(const ReportElement* element);
