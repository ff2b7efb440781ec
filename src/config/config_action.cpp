// The action spellings: canonical names first, then the shorter and older
// forms that profiles, scheduled tasks and links still use. No state.
#include "config/config_action.h"

#include <cstring>

namespace {

// Parsing and naming both scan this one table, so a row added for a new spelling changes what is
// accepted and may change which name is given back.
struct Spelling {
  const char* text;
  ConfigAction action;
};

// Order matters: the first row of an action supplies its full name, so an alias placed above it
// would replace that name.
constexpr Spelling kSpellings[] = {
    {"create_database", ConfigAction::CreateDatabase},
    {"update_database", ConfigAction::UpdateDatabase},
    {"expire_database", ConfigAction::ExpireDatabase},
    {"convert_61_database", ConfigAction::Convert61Database},
    {"view_statistics", ConfigAction::ViewStatistics},
    {"generate_html_files", ConfigAction::GenerateHtmlFiles},
    {"send_view_by_email", ConfigAction::SendViewByEmail},
    {"export_view_table", ConfigAction::ExportViewTable},
    {"createdatabase", ConfigAction::CreateDatabase},
    {"cd", ConfigAction::CreateDatabase},
    {"updatedatabase", ConfigAction::UpdateDatabase},
    {"ud", ConfigAction::UpdateDatabase},
    {"expiredatabase", ConfigAction::ExpireDatabase},
    {"ed", ConfigAction::ExpireDatabase},
    {"convert61database", ConfigAction::Convert61Database},
    {"c61d", ConfigAction::Convert61Database},
    {"viewstatistics", ConfigAction::ViewStatistics},
    {"vs", ConfigAction::ViewStatistics},
    {"browsedatabase", ConfigAction::ViewStatistics},
    {"browselog", ConfigAction::ViewStatistics},
    {"generatehtmlfiles", ConfigAction::GenerateHtmlFiles},
    {"ghf", ConfigAction::GenerateHtmlFiles},
    {"svbe", ConfigAction::SendViewByEmail},
    {"evt", ConfigAction::ExportViewTable},
};

}  // namespace

// The match is exact and case-sensitive; empty text gives None, while text that fits no row gives
// Unknown.
ConfigAction find_config_action(std::string_view text) {
  if (text.empty()) return ConfigAction::None;
  for (const Spelling& spelling : kSpellings)
    if (text == spelling.text) return spelling.action;
  return ConfigAction::Unknown;
}

// For CreateDatabase, Name stops at "create_database"; any other spelling choice scans on and ends
// with "cd". An action without a row, such as None, yields "", not null.
const char* config_action_name(ConfigAction action, ActionSpelling spelling) {
  const char* found = "";
  for (const Spelling& each : kSpellings) {
    if (each.action != action) continue;
    if (spelling == ActionSpelling::Name) return each.text;
    // The empty start value has length 0, which nothing undercuts, so the first match is taken
    // unconditionally.
    if (!*found || strlen(each.text) < strlen(found)) found = each.text;
  }
  return found;
}
