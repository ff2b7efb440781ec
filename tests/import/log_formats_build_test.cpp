// Formats read through the real engine: a profile made of the plug-in file
// the engine writes for the format builds a database from a log written in
// the layout the server's manual describes, and the hits the engine shows
// equal the entry lines of the log counted here (lines of another shape
// mixed into the log are refused, not counted).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brindle_run.h"
#include "log_format_case.h"
#include "test_context.h"

namespace {

struct BuiltFormat {
  const char* file;     // the plug-in file's name
  const char* profile;  // the profile made of it
  std::function<std::string(int)> entry_line;  // the i-th entry line, no line end
};

// 01 to 28 of December 2026 and a time of day, both from i.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
std::string day(int i) { return two_digits(1 + i % 28); }
std::string time_of(int i) {
  return two_digits(i % 24) + ":" + two_digits(i * 7 % 60) + ":" + two_digits(i * 13 % 60);
}
std::string address(int i) { return "192.0.2." + std::to_string(1 + i % 200); }

const BuiltFormat formats[] = {
    {"Tomcat", "tomcat",
     [](int i) {
       std::string line = address(i) + " - - [" + day(i) + "/Dec/2026:" + time_of(i) +
                          " +0100] \"GET /app/page" + std::to_string(i % 9) + ".jsp HTTP/1.1\" " +
                          (i % 5 ? "200 " + std::to_string(100 + i) : std::string("304 -"));
       if (i % 2) line += " \"-\" \"Mozilla/5.0 (X11; Linux)\"";  // the combined pattern
       return line;
     }},
    {"DansGuardian24", "dansguardian",
     [](int i) {
       std::string what = i % 4 ? "" : "*DENIED* Banned site: ads" + std::to_string(i) + ".example";
       return "2026." + std::to_string(12) + "." + std::to_string(1 + i % 28) + " " +
              std::to_string(i % 24) + ":" + two_digits(i % 60) + ":05 " +
              (i % 3 ? "-" : "alice") + " " + address(i) + " http://site" + std::to_string(i % 7) +
              ".example/p" + std::to_string(i) + ".html " + what + " GET " +
              std::to_string(i * 31) + " " + std::to_string(i % 4 ? 0 : 160);
     }},
    {"CiscoVPNConcentrator", "vpn",
     [](int i) {
       return "Dec " + day(i) + " " + time_of(i) + " 192.0.2.1 " + std::to_string(1000 + i) +
              " 12/" + day(i) + "/2026 " + time_of(i) + ".250 SEV=" + std::to_string(1 + i % 5) +
              (i % 2 ? " IKE/52" : " AUTH/5") + " RPT=" + std::to_string(1 + i % 3) + " " +
              address(i) + " User [user" + std::to_string(i % 11) + "] authenticated.";
     }},
    {"BindQueryWithTimestamp", "bind",
     [](int i) {
       return day(i) + "-Dec-2026 " + time_of(i) + ".123 " +
              (i % 2 ? "queries: info: client @0x7f3a2c0e8b10 " : "client ") + address(i) + "#" +
              std::to_string(1024 + i) + (i % 2 ? " (host" + std::to_string(i % 13) + ".example)" : "") +
              ": query: host" + std::to_string(i % 13) + ".example IN " + (i % 3 ? "A" : "AAAA") +
              " +E(0)";
     }},
    {"WindowsEventLog", "events",
     [](int i) {
       int hour = 1 + i % 12;
       return std::string(i % 3 ? "Information" : "Warning") + ",12/" + std::to_string(1 + i % 28) +
              "/2026," + std::to_string(hour) + ":" + two_digits(i % 60) + ":09 " +
              (i % 2 ? "AM" : "PM") + ",Service Control Manager,None," +
              std::to_string(7000 + i % 40) + ",N/A,WEB0" + std::to_string(i % 3) +
              ",The service entered the running state.";
     }},
};

TEST(LogFormatsBuild, EachFormatBuildsADatabaseWhoseHitsAreItsEntryLines) {
  FormatProfile writer;  // writes the built-in plug-in files
  scan_log_formats(writer.ctx(), nullptr, false, true);
  ASSERT_EQ(writer.error(), "");
  for (const BuiltFormat& format : formats) {
    ScratchDir folder;
    prepare_run_folder(folder.path());
    write_whole_file(folder.file("LogAnalysisInfo/Configs/" + std::string(format.profile)),
                     read_whole_file(writer.formats_dir() + "/" + format.file));
    std::string log;
    int entries = 0;
    for (int i = 0; i < 240; i++) {
      if (i % 20 == 7) {  // a line of another shape, refused by the format
        log += "-- " + std::to_string(i) + " a line the server never writes\n";
        continue;
      }
      log += format.entry_line(i) + "\n";
      entries++;
    }
    write_whole_file(folder.file("access.log"), log);
    BrindleRun built = run_brindle(
        folder.path(), {"-rfcf", format.profile, "-ch", "t", "-lsu", folder.file("access.log"),
                        "-cm", "cd"});
    ASSERT_EQ(built.status, 0) << format.file << ":\n" << built.output;
    BrindleRun shown = run_brindle(folder.path(), {"-rfcf", format.profile, "-ch", "t", "-gh", "t"});
    ASSERT_EQ(shown.status, 0) << format.file << ":\n" << shown.output;
    EXPECT_EQ(shown_hits(shown.output), entries) << format.file << ":\n" << shown.output;
  }
}

}  // namespace
