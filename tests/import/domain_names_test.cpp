// Domain descriptions of hosts and referrers: the table's two-row keys, case,
// IP numbers, and referrers that are not URLs.
#include "import/domain_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const DomainDescriptionTexts texts{"IP address", "(no referrer)", "(not an URL)"};

std::optional<std::string> host_description(const char* host, bool with_code, bool ip_label) {
  std::string out;
  if (!describe_host_domain(out, host, with_code, ip_label, texts)) return std::nullopt;
  return out;
}

struct HostCase {
  const char* host;
  bool with_code, ip_label;
  std::optional<std::string> expected;
};

TEST(DomainNames, DescribesHostsByTheirLastLabel) {
  const HostCase cases[] = {
      {"www.example.de", true, true, "Germany (de)"},
      {"WWW.EXAMPLE.COM", true, true, "Commercial (com)"},
      {"shop.example.com", false, false, "Commercial"},
      {"ministry.na", true, true, "Namibia (na)"},
      {"hq.nato", true, true, "NATO (nato)"},
      {"example.info", true, true, "International (info)"},
      {"example.in", true, true, "India (in)"},
      {"louvre.museum", true, true, "Mauritius (museum)"},
      {"example.biz", false, false, "BIZ Business"},
      {"example.bi", false, false, "Burundi"},
      {"example.org", false, false, "Non-profit"},
      {"example.net", false, false, "Network"},
      {"example.ne", false, false, "Niger"},
      {"example.edu", false, false, "Educational"},
      {"example.uk", false, false, "United Kingdom"},
      {"example.an", false, false, "Netherlands Antilles"},
      {"localhost", true, true, std::nullopt},
      {"example.zz", true, true, std::nullopt},
      {"example.x", true, true, std::nullopt},
      {"example.", true, true, std::nullopt},
      {"10.0.0.1", true, true, "IP address"},
      {"10.0.0.1", true, false, std::nullopt},
      {"10.0.0.1", false, false, std::nullopt},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_description(c.host, c.with_code, c.ip_label), c.expected);
  }
}

// The quick test for an IP number agrees with the description: an IP
// number's description is the IP text, a name's never is.
TEST(DomainNames, TellsIpNumbersFromNames) {
  const struct {
    const char* host;
    bool ip_number;
  } cases[] = {
      {"10.0.0.1", true},      {"1.2.3.", true},        {"10.0", true},
      {"1234", false},         {"", false},             {"10.0.0.a", false},
      {"a.10.0.0.1", false},   {"1.2.3.com", false},    {"2001:db8::1", false},
      {"10.0.0.1 ", false},
      // Eight bytes and more are tested a word at a time: a wrong byte at
      // either end, inside the first word, in the overlapping last word, and
      // bytes next to the digits and the dot (also with their high bit set).
      {"192.168.100.200", true}, {"1234567.", true},     {".1234567", true},
      {"12345678", false},       {"123456789012.3456", true},
      {"192.168.1.1a", false},   {"a92.168.1.11", false}, {"192.16a.1.11", false},
      {"192.168.1.a1", false},   {"1.2.3.4/", false},     {"1.2.3.4:", false},
      {"1/.2.3.45", false},      {"10.0.0.1-", false},    {"10.0.0.\xae", false},
      {"10.0.0.\xb1", false},    {"\xae" "0.0.0.10", false},  {"192.168.1.1 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_ip_number_host(c.host), c.ip_number);
    std::optional<std::string> described = host_description(c.host, true, true);
    EXPECT_EQ(described == std::optional<std::string>("IP address"), c.ip_number);
  }
}

TEST(DomainNames, EveryKeyHasADescription) {
  EXPECT_EQ(domain_table_key_count(), 247);
  EXPECT_EQ(domain_table_row_count(), 253);
}

TEST(DomainNames, DescribesReferrers) {
  struct Case {
    const char* referrer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://www.example.de/page.html", "Germany (de)"},
      {"https://search.example.com/?q=x", "Commercial (com)"},
      {"http://www.example.de", "(not an URL)"},
      {"www.example.de/page", "(not an URL)"},
      {"(no referrer)", "(no referrer)"},
      {"(other)", "(not an URL)"},
      {"http://intranet/page", std::nullopt},
      {"http://192.168.1.1/", "IP address"},
      // A referrer is data: text in it is copied, never read as a template.
      {"http://{ERROR_READ_FILE}.de/", "Germany (de)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referrer);
    std::string out;
    bool found = describe_referrer(out, c.referrer, texts);
    EXPECT_EQ(found ? std::optional<std::string>(out) : std::nullopt, c.expected);
  }
}

}  // namespace
