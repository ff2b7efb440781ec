// The language module: section files written on first use and read back, edited
// and older translated files, the built-in texts without a Languages folder,
// the cache shared by units of work, branding, lookups and the per-run
// variables.
#include "config/language_module.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/builtin_data.h"
#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/text_expander.h"
#include "core/globals_struct.h"
#include "language_units.h"
#include "core/temp_string.h"
#include "test_context.h"
#include "core/process_record.h"

namespace {

// Units of work whose LogAnalysisInfo folder is a scratch folder, with the
// module cache of the process emptied for each test.
class LanguageModuleTest : public testing::Test {
 protected:
  // The helpers pass on to LanguageUnits, which holds the folder and the contexts. A context loads
  // its module at its first lookup, so files must be prepared, and the cache emptied, before that
  // lookup.
  void use_folder(const std::string& folder) { units.use_folder(folder); }
  thread_struct* new_unit(const char* language) { return units.new_unit(language); }
  void forget_cache() { units.forget_cache(); }

  // Builds the path of a section file, such as Languages/English-Stats-v89 below the info folder.
  // 89 is the version the module writes itself; lower numbers stand for older translations.
  std::string section_file(const char* language, const char* section, int version = 89) {
    return units.info_dir + "Languages/" + language + "-" + section + "-v" +
           std::to_string(version);
  }

  std::string text(thread_struct* c, const char* name) {
    return get_language_text(c, name).c_str();
  }

  ScratchDir scratch;
  // Members are set up in the order they are declared: units needs the path of scratch, and ctx is
  // made by units. Moving one above the other would use it before it exists.
  LanguageUnits units{scratch.path() + "/"};
  thread_struct* ctx = units.new_unit("English");
};

TEST_F(LanguageModuleTest, WritesMissingEnglishSectionsAndReadsThemBack) {
  // The first lookup loads the module and so writes the files. The text comes back with its
  // {PRODUCT_NAME} still in place, because a lookup does not expand names.
  EXPECT_EQ(text(ctx, "ERROR_TITLE"), "{PRODUCT_NAME} Error");
  EXPECT_EQ(language_module_section_names().size(), 7u);
  for (const char* section : language_module_section_names()) {
    std::string written = read_whole_file(section_file("English", section));
    const BuiltinFile* builtin = find_builtin_file((std::string("lang/English-") + section).c_str());
    // The files must match the built-in data byte for byte, with nothing added or converted on the
    // way.
    EXPECT_EQ(written, std::string(builtin->data, builtin->size)) << section;
  }
  // A quoted value spanning lines and %XX escapes are decoded when read.
  EXPECT_EQ(text(ctx, "REPORT_BUG").find("If you believe this is a bug in {PRODUCT_NAME}, you can\n"),
            0u);
  EXPECT_EQ(error_trace_intro(), "Error occurred at: ");
}

TEST_F(LanguageModuleTest, AnEditedSectionFileOverridesTheBuiltInText) {
  text(ctx, "VERSION");  // first use writes the files
  std::string messages = section_file("English", "Messages");
  // The new line goes at the end of the file, so for a name defined further up the last definition
  // has to win.
  write_whole_file(messages, read_whole_file(messages) +
                                 "ERROR_CONFIG_MODE \"No such action: %22{PARAM1}%22\"\n");
  // Without this the new unit would share the module already loaded and never read the edited
  // file.
  forget_cache();
  thread_struct* later = new_unit("English");
  set_language_variable(later, "PARAM1", "rebuild");
  // The file holds %22 and {PARAM1}. The first becomes a quote when the file is read, the second
  // is filled in when the text is expanded.
  EXPECT_STREQ(expand_text(later, "{ERROR_CONFIG_MODE}"), "No such action: \"rebuild\"");
  // The edited file is kept, also when another language is loaded.
  forget_cache();
  // Another language is laid over English, so this load goes through the English files too and
  // must not write the built-in text over the edit.
  text(new_unit("Deutsch"), "VERSION");
  EXPECT_NE(read_whole_file(messages).find("No such action"), std::string::npos);
  temp_string_reset(later);
}

// A file equal to the built-in text is read once; one edited without changing
// its length is not taken for it.
TEST_F(LanguageModuleTest, AnEditOfTheSameLengthOverridesTheBuiltInText) {
  text(ctx, "VERSION");  // first use writes the files
  std::string messages = section_file("English", "Messages");
  std::string edited = read_whole_file(messages);
  size_t at = edited.find("{PRODUCT_NAME} Error\"");
  // Stops the test here if the text is not found, since replace would throw on that position.
  ASSERT_NE(at, std::string::npos);
  // Both texts are 20 characters long, 14 for the name in braces, 1 blank and 5 letters, so the
  // file size stays the same and a check of the size alone would miss the edit.
  edited.replace(at, 20, "{PRODUCT_NAME} Fault");
  write_whole_file(messages, edited);
  forget_cache();
  thread_struct* later = new_unit("English");
  EXPECT_EQ(text(later, "ERROR_TITLE"), "{PRODUCT_NAME} Fault");
  EXPECT_EQ(text(later, "DEFAULT_ENTRY_NAME"), "hit");  // an unedited section
}

TEST_F(LanguageModuleTest, ReadsTheNewestOlderTranslationOverEnglish) {
  // No lookup has been made yet, so the folder the module would create has to be made by hand.
  mkdir((units.info_dir + "Languages").c_str(), 0755);
  write_whole_file(section_file("Deutsch", "Stats", 87), "DEFAULT_ENTRY_NAME \"Zugriff\"\n");
  write_whole_file(section_file("Deutsch", "Stats", 86), "ONLY_IN_86 \"alt\"\n");
  write_whole_file(section_file("Deutsch", "Admin", 89), "REPORT_BUG_EMAIL \"E-Mail\"\n");
  // The option's command names the language; the flat copy is not current yet.
  thread_struct* german = new_unit("");
  german->config->config_commands = new std::vector<ConfigCommand*>;
  register_config_command(german, new ConfigCommand(1, 0, 17, 3, nullptr, "language_module_pathname",
                                                    "lmp", new ConfigString(german, "Deutsch")));
  EXPECT_EQ(text(german, "DEFAULT_ENTRY_NAME"), "Zugriff");
  // Just the file of version 87 is read. The name from version 86 stays unknown, and an unknown
  // name gives itself.
  EXPECT_EQ(text(german, "ONLY_IN_86"), "ONLY_IN_86");
  // English fills in name by name: the older Stats file defines a single text, and the others come
  // from the English section.
  EXPECT_EQ(text(german, "PLURALIZE_RULE_7"), "^(.*)$ -> $1s");  // untranslated: English
  EXPECT_EQ(text(german, "REPORT_BUG_EMAIL"), "E-Mail");
  // The English Stats section was needed below the older translation, so its file was written.
  // Admin has a translation of the current version, so the English one is neither read nor
  // written, and a file that is not there reads as empty.
  EXPECT_EQ(read_whole_file(section_file("English", "Stats")).rfind("## Language Module", 0), 0u);
  EXPECT_EQ(read_whole_file(section_file("English", "Admin")), "");  // Deutsch has its own
  EXPECT_EQ(process_record().language_modules.count("Deutsch"), 1u);
}

TEST_F(LanguageModuleTest, AnEmptyLanguageOptionReadsEnglish) {
  thread_struct* unnamed = new_unit("");
  EXPECT_EQ(text(unnamed, "DEFAULT_ENTRY_NAME"), "hit");
  // The load stores the language it fell back to in the option itself.
  EXPECT_EQ(unnamed->config->language_module_pathname, "English");
  EXPECT_NE(read_whole_file(section_file("English", "Templates")), "");
}

TEST_F(LanguageModuleTest, WithoutALanguagesFolderTheBuiltInTextsAreUsed) {
  // The parent folders are missing too, so the Languages folder cannot simply be created there.
  use_folder(scratch.path() + "/no/such/folder/");
  thread_struct* unit = new_unit("English");
  EXPECT_EQ(text(unit, "ERROR_MISMATCHED_BRACKETS"), "Mismatched brackets in language module text");
  EXPECT_EQ(text(unit, "LOGANALYSISINFO_DIRECTORY"), units.info_dir);
  struct stat info;
  // Even the first missing folder must still be absent: the load may not build the path to get its
  // files written.
  EXPECT_NE(stat((scratch.path() + "/no").c_str(), &info), 0);
}

TEST_F(LanguageModuleTest, UnitsOfOneLanguageShareOneLoadedModule) {
  text(ctx, "VERSION");
  for (const char* section : language_module_section_names())
    remove(section_file("English", section).c_str());
  thread_struct* second = new_unit("English");
  EXPECT_EQ(text(second, "DEFAULT_ENTRY_NAME"), "hit");  // from the cache, not the files
  // The same pointer, not an equal copy: both units look into one map.
  EXPECT_EQ(language_state_of(second)->module_map, language_state_of(ctx)->module_map);
  // The deleted file was not written again, which shows that the second unit did not go through a
  // load.
  EXPECT_EQ(read_whole_file(section_file("English", "Stats")), "");
}

TEST_F(LanguageModuleTest, ConcurrentFirstUsesLoadTheModuleOnce) {
  constexpr int THREADS = 4;
  thread_struct* contexts[THREADS];
  pthread_t threads[THREADS];
  // The units are all created before the first thread starts, so the threads compete for the load
  // and not for the setup.
  for (thread_struct*& c : contexts) c = new_unit("English");
  for (int i = 0; i < THREADS; i++)
    pthread_create(&threads[i], nullptr, [](void* c) -> void* {
      get_language_text(static_cast<thread_struct*>(c), "VERSION");
      return nullptr;
    }, contexts[i]);
  // The contexts are read by this thread from here on, so the others must have ended.
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  for (thread_struct* c : contexts) {
    EXPECT_FALSE(c->error_pending);
    // Each thread must end up with the same map. Had two of them loaded, one unit would hold a map
    // of its own.
    EXPECT_EQ(language_state_of(c)->module_map, contexts[0]->globals->language->module_map);
  }
  EXPECT_EQ(process_record().language_modules.size(), 1u);
}

// The default build is the product's; a loaded module shows its name.
TEST_F(LanguageModuleTest, TheDefaultBuildShowsTheProductsBranding) {
  BrandingFlags build = build_branding();
  EXPECT_TRUE(build.product);
  EXPECT_FALSE(build.edition);
  // Set before the first lookup, because the branding texts are stored while the module loads and
  // cannot be changed afterwards.
  ctx->globals->program_name = "brindle-test";
  EXPECT_EQ(text(ctx, "PRODUCT_NAME"), "Brindle");
  EXPECT_EQ(text(ctx, "COPYRIGHT_HOLDER"), "Quenwick");
  EXPECT_EQ(text(ctx, "PRODUCT_EXECUTABLE"), "brindle-test");
  EXPECT_EQ(text(ctx, "PLATFORM"), "UNIX");
  EXPECT_EQ(text(ctx, "Version"), text(ctx, "VERSION"));  // names ignore case
}

// Every choice of the two branding flags, on a module without branding and
// on one that names the product itself (then only the edition's overrides
// apply) or its own support address (which the product row keeps).
TEST_F(LanguageModuleTest, BrandingRowsFollowTheFlagsUnlessTheModuleNamesTheProduct) {
  const char* const product_mail = BRINDLE_PRODUCT_SUPPORT_EMAIL;
  const char* const edition_mail = BRINDLE_EDITION_SUPPORT_EMAIL;
  struct Case {
    const char* label;
    BrandingFlags flags;
    const char* module_name;   // PRODUCT_NAME the module defines, or null
    const char* module_email;  // SUPPORT_EMAIL the module defines, or null
    const char* name, *docs_name, *url, *email, *holder, *info_bar_copyright;
  };
  const Case cases[] = {
      {"product", {true, false}, nullptr, nullptr, "Brindle", "brindle", BRINDLE_PRODUCT_URL,
       product_mail, "Quenwick", nullptr},
      {"product, module's mail", {true, false}, nullptr, "help@site.example", "Brindle",
       "brindle", BRINDLE_PRODUCT_URL, "help@site.example", "Quenwick", nullptr},
      {"edition", {false, true}, nullptr, nullptr, "Varnholt Reporter", "kelvrane",
       BRINDLE_EDITION_URL, edition_mail, "Ivo Tresk", ""},
      {"edition, module's mail", {false, true}, nullptr, "help@site.example",
       "Varnholt Reporter", "kelvrane", BRINDLE_EDITION_URL, edition_mail, "Ivo Tresk", ""},
      {"product row, edition overrides", {true, true}, nullptr, nullptr, "Brindle", "brindle",
       BRINDLE_PRODUCT_URL, edition_mail, "Ivo Tresk", ""},
      {"module's name, product", {true, false}, "Acme Logs", nullptr, "Acme Logs", nullptr,
       nullptr, nullptr, nullptr, nullptr},
      {"module's name, edition", {false, true}, "Acme Logs", nullptr, "Acme Logs", nullptr,
       nullptr, edition_mail, "Ivo Tresk", ""},
  };
  ctx->globals->program_name = "brindle-test";
  for (const Case& c : cases) {
    LanguageVariableMap module;
    // Marks the map as still open, since apply_branding stores into it and a finished module
    // refuses stores.
    module.frozen = 0;
    if (c.module_name) module.variables["PRODUCT_NAME"] = c.module_name;
    if (c.module_email) module.variables["SUPPORT_EMAIL"] = c.module_email;
    apply_branding(ctx, &module, c.flags);
    ASSERT_FALSE(ctx->error_pending) << c.label;
    // Gives a missing variable a text of its own. An empty INFO_BAR_COPYRIGHT, as the edition sets
    // it, and one that was never set would otherwise look the same.
    auto value = [&](const char* name) -> std::string {
      auto found = module.variables.find(name);
      return found == module.variables.end() ? "(unset)" : found->second.c_str();
    };
    auto expected = [](const char* text) { return std::string(text ? text : "(unset)"); };
    EXPECT_EQ(value("PRODUCT_NAME"), expected(c.name)) << c.label;
    EXPECT_EQ(value("PRODUCT_EXECUTABLE_DOCS"), expected(c.docs_name)) << c.label;
    EXPECT_EQ(value("PRODUCT_URL"), expected(c.url)) << c.label;
    EXPECT_EQ(value("SUPPORT_EMAIL"), expected(c.email)) << c.label;
    EXPECT_EQ(value("COPYRIGHT_HOLDER"), expected(c.holder)) << c.label;
    EXPECT_EQ(value("INFO_BAR_COPYRIGHT"), expected(c.info_bar_copyright)) << c.label;
    // A module that names the product gets no product or edition row, so the executable is checked
    // just for the others.
    if (!c.module_name) {
      EXPECT_EQ(value("PRODUCT_EXECUTABLE"), "brindle-test") << c.label;
    }
  }
  LanguageVariableMap unbranded;
  unbranded.frozen = 0;
  // With neither flag there is no row to apply, which is reported as an internal error and not
  // passed over.
  apply_branding(ctx, &unbranded, {false, false});
  EXPECT_EQ(take_message(ctx).find("Internal error"), 0u);
}

// A Stats section that names the product keeps its name through a real load.
TEST_F(LanguageModuleTest, AModuleThatNamesTheProductKeepsItsName) {
  text(ctx, "VERSION");  // first use writes the files
  forget_cache();
  // Replaces the whole section, so the product name is the one text this file defines.
  write_whole_file(section_file("English", "Stats"), "PRODUCT_NAME \"Acme Logs\"\n");
  thread_struct* acme = new_unit("English");
  EXPECT_EQ(text(acme, "PRODUCT_NAME"), "Acme Logs");
  EXPECT_EQ(text(acme, "PRODUCT_EXECUTABLE_DOCS"), "PRODUCT_EXECUTABLE_DOCS");  // no row
}

TEST_F(LanguageModuleTest, ABrokenSectionFileFailsTheLoadWithItsError) {
  mkdir((units.info_dir + "Languages").c_str(), 0755);
  write_whole_file(section_file("English", "Docs"), "DOCS_PAGE_TITLE_x \"never closed\n");
  // The lookup itself starts the load, and when that fails it gives an empty text instead of the
  // name.
  EXPECT_EQ(get_language_text(ctx, "VERSION"), "");
  ASSERT_TRUE(ctx->error_pending);
  // The stream holds the name of the message in braces, not yet expanded.
  EXPECT_EQ(std::string(ctx->error_stream->str()), "{ERROR_UNTERMINATED_QUOTE}");
  EXPECT_NE(std::string(ctx->error_trace.c_str()).find("called from: src/config/language_module.cpp"),
            std::string::npos);
  // A failed load must not enter the cache, or later units would share a module with texts
  // missing.
  EXPECT_EQ(process_record().language_modules.count("English"), 0u);
  // Clears the first failure so that the check at the end can tell whether the next lookup raises
  // a new one.
  reset_error_state(ctx);
  // The map keeps what was read before the failure and is not loaded again.
  EXPECT_EQ(text(ctx, "DEFAULT_ENTRY_NAME"), "hit");
  EXPECT_FALSE(ctx->error_pending);
}

TEST_F(LanguageModuleTest, LocalVariablesHideModuleVariablesAndUnknownNamesGiveThemselves) {
  // Stored in lower case and read back in upper case below, as names ignore case.
  set_language_variable(ctx, "default_entry_name", "visit");
  EXPECT_EQ(text(ctx, "DEFAULT_ENTRY_NAME"), "visit");
  EXPECT_TRUE(language_variable_exists(ctx, "Default_Entry_Name"));
  // The name comes back in the caller's spelling. As a lookup cannot tell an unknown name from a
  // text equal to its name, language_variable_exists is there for that question.
  EXPECT_EQ(text(ctx, "No_Such_Name"), "No_Such_Name");
  EXPECT_FALSE(language_variable_exists(ctx, "No_Such_Name"));
}

TEST_F(LanguageModuleTest, StoresIntoALoadedModuleAreRefused) {
  // The module has to be loaded first: during a load these same stores are allowed.
  text(ctx, "VERSION");
  LanguageVariableMap* module = language_state_of(ctx)->module_map;
  // Three ways in are tried: the map itself, the store function, and reading a section outside a
  // load. The error is cleared after each, so that every check sees its own failure and not the
  // one before.
  module->set_global_variable(ctx, "VERSION", "9");
  EXPECT_EQ(std::string(ctx->error_stream->str()), "{ERROR_INTERNAL_MISC}");
  reset_error_state(ctx);
  store_language_module_variable(ctx, "VERSION", "9");  // not loading
  EXPECT_TRUE(ctx->error_pending);
  reset_error_state(ctx);
  // The refused stores must also have left the old text in place.
  EXPECT_NE(text(ctx, "VERSION"), "9");
  read_language_module_section(ctx, "Glossary");
  EXPECT_EQ(std::string(ctx->error_stream->str()), "{ERROR_INTERNAL_MISC}");
  // The first parameter starts with the source file and a colon, which is how the place of an
  // internal error is reported.
  EXPECT_EQ(error_param(ctx, 1).rfind("src/config/language_module.cpp:", 0), 0u);
  reset_error_state(ctx);
}

TEST_F(LanguageModuleTest, DebugLinesShowFortyCharactersOfNameAndText) {
  text(ctx, "VERSION");
  ctx->config->verbose = 0x1000;  // m
  // The two lengths sit on either side of the limit: the name of 40 characters is shown whole, and
  // the text of 41 is cut to 40 and followed by dots.
  std::string forty(40, 'a'), forty_one(41, 'b');
  testing::internal::CaptureStdout();
  set_language_variable(ctx, forty.c_str(), forty_one.c_str());
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Set local variable " + forty + " = " + std::string(40, 'b') + "..."),
            std::string::npos)
      << output;
  // The variable was set as forty small letters but is kept under the upper-case form.
  language_state_of(ctx)->local_variables.erase(sstring(std::string(40, 'A').c_str()));
  ctx->config->verbose = 0;
  testing::internal::CaptureStdout();
  set_language_variable(ctx, "QUIET", "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A program whose name holds "lmd" shows every store of a module variable.
  forget_cache();
  // The cache was emptied just before, because a unit that finds the module there stores nothing
  // and so would print nothing.
  language_module_debugging = 1;
  testing::internal::CaptureStdout();
  text(new_unit("English"), "VERSION");
  output = testing::internal::GetCapturedStdout();
  // The flag is global to the program, so it is switched off before the check and cannot affect
  // later tests.
  language_module_debugging = 0;
  EXPECT_NE(output.find("Set global variable VERSION = 6.3.11\n"), std::string::npos);
}

TEST_F(LanguageModuleTest, PerRunVariables) {
  const char* const agents[][2] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "folder"},
      {"Mozilla/5.0 (Macintosh; U; PPC MacOS X)", "folder"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "directory"},
      {"unknown", "directory"},
  };
  // One context takes all agents in turn, so each call must replace the word of the one before.
  // Windows and Macintosh agents get "folder", others, an unknown one included, get "directory".
  for (const auto& [agent, word] : agents) {
    set_directory_word_variable(ctx, agent);
    EXPECT_EQ(text(ctx, "DIRECTORY_WORD"), word) << agent;
  }
  // "default" stands for the noun of the language module, here "hit". An entry name in braces must
  // come out as plain text with an s added, and not be looked up as a variable.
  const char* const entries[][2] = {
      {"hit", "hits"},
      {"default", "hits"},
      {"visit", "visits"},
      {"{command_line_password}", "{command_line_password}s"},
  };
  for (const auto& [entry, plural] : entries) {
    ctx->config->entry_name = entry;
    set_entry_name_variable(ctx);
    // The inner name is filled in first and the plural rule then works on the result, as in visit
    // to visits.
    EXPECT_STREQ(expand_text(ctx, "{PLURALIZE:{ENTRY_NAME}}"), plural) << entry;
  }
  EXPECT_FALSE(ctx->error_pending);
  temp_string_reset(ctx);
}

}  // namespace
