// Cross-reference groups made from the posted pairs of the matrix form.
#include "database/xref_group.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "profile_context.h"
#include "database/field_model.h"
#include "database/field_roles.h"

namespace {

TEST(XrefGroups, PostedPairsBecomeGroupsCoveringEveryMark) {
  using Pairs = std::vector<std::pair<int, int>>;
  using Groups = std::vector<std::vector<int>>;
  const struct {
    Pairs posted;
    Groups groups;
  } cases[] = {
      {{{0, 1}, {1, 2}, {0, 2}}, {{0, 1, 2}}},
      {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},
      {{{0, 0}, {1, 1}, {2, 2}}, {{0}, {1}, {2}}},
      {{{2, 0}, {1, 1}, {0, 7}, {-1, 1}}, {{0, 2}, {1}}},
      {{}, {}},
  };
  ProfileContext profile;
  profile.log_fields({{"date/time", "date/time"}, {"page", "page"}, {"hostname", "host"}});
  profile.database_fields({"date/time", "page", "hostname"});
  profile.globals.field_roles->entry_field_indices[page_database_field] = 1;
  profile.globals.field_roles->entry_field_indices[date_time_database_field] = 0;
  FieldModel* model = profile.globals.field_model;
  for (const auto& c : cases) {
    profile.globals.xref_state->posted_pairs = c.posted;
    setup_xref_groups(profile.ctx(), model);
    ASSERT_EQ(profile.error(), "");
    Groups groups;
    for (const XrefGroup& group : model->xref_groups) groups.push_back(group.fields);
    EXPECT_EQ(groups, c.groups);
  }
  profile.globals.xref_state->posted_pairs = {{1, 0}};
  setup_xref_groups(profile.ctx(), model);
  EXPECT_EQ(model->xref_groups[0].pageFieldPos, 1);
  EXPECT_EQ(model->xref_groups[0].dateTimeFieldPos, 0);
  // Only the record that owns the field model rebuilds its groups.
  globals_struct borrower(&profile.config);
  thread_struct other(&borrower, &profile.config);
  setup_xref_groups(&other, model);
  EXPECT_TRUE(other.error_pending);
  reset_error_state(&other);
  EXPECT_EQ(model->xref_groups.size(), 1u);
}

}  // namespace
