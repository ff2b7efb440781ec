// The domain table: for every known two-letter key a description, chosen for
// some keys by whether the label is two letters long (ar, ar... "Argentina" or
// the old Arpanet). Country names come from the generated iso-codes rows; the
// table's own wording overrides them. Built once at first use (a function-local
// static), read-only afterwards.
#include "import/domain_names.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

struct CountryName {
  const char* code;
  const char* name;
};

const CountryName iso_country_names[] = {
#include "import/iso_country_names.inc"  // generated in the build tree
};

// The keys of the table: described by their country's name unless a row below
// gives the table's own wording.
const char* const domain_keys[] = {
    "ad", "ae", "af", "ag", "ai", "al", "am", "an", "ao", "aq", "ar", "as", "at", "au", "aw",
    "az", "ba", "bb", "bd", "be", "bf", "bg", "bh", "bi", "bj", "bm", "bn", "bo", "br", "bs",
    "bt", "bv", "bw", "by", "bz", "ca", "cc", "cd", "cf", "cg", "ch", "ci", "ck", "cl", "cm",
    "cn", "co", "cr", "cs", "cu", "cv", "cx", "cy", "cz", "de", "dj", "dk", "dm", "do", "dz",
    "ec", "ed", "ee", "eg", "eh", "er", "es", "et", "fi", "fj", "fk", "fm", "fo", "fr", "fx",
    "ga", "gb", "gd", "ge", "gf", "gh", "gi", "gl", "gm", "gn", "go", "gp", "gq", "gr", "gs",
    "gt", "gu", "gw", "gy", "hk", "hm", "hn", "hr", "ht", "hu", "id", "ie", "il", "in", "io",
    "iq", "ir", "is", "it", "jm", "jo", "jp", "ke", "kg", "kh", "ki", "km", "kn", "kp", "kr",
    "kw", "ky", "kz", "la", "lb", "lc", "li", "lk", "lr", "ls", "lt", "lu", "lv", "ly", "ma",
    "mc", "md", "mg", "mh", "mi", "mk", "ml", "mm", "mn", "mo", "mp", "mq", "mr", "ms", "mt",
    "mu", "mv", "mw", "mx", "my", "mz", "na", "nc", "ne", "nf", "ng", "ni", "nl", "no", "np",
    "nr", "nt", "nu", "nz", "om", "or", "pa", "pe", "pf", "pg", "ph", "pk", "pl", "pm", "pn",
    "pr", "pt", "pw", "py", "qa", "re", "ro", "ru", "rw", "sa", "sb", "sc", "sd", "se", "sg",
    "sh", "si", "sj", "sk", "sl", "sm", "sn", "so", "sr", "st", "su", "sv", "sy", "sz", "tc",
    "td", "tf", "tg", "th", "tj", "tk", "tm", "tn", "to", "tp", "tr", "tt", "tv", "tw", "tz",
    "ua", "ug", "uk", "um", "us", "uy", "uz", "va", "vc", "ve", "vg", "vi", "vn", "vu", "wf",
    "ws", "ye", "yt", "yu", "za", "zm", "zw"};

enum LabelLength { ANY_LENGTH, TWO_LETTERS, LONGER };

struct OwnWording {
  const char* key;
  LabelLength length;
  const char* description;
};

// Rows whose wording is the table's own rather than the country's name. A key
// with a TWO_LETTERS row has a LONGER row too: the generic top-level domains
// that share their first two letters with a country.
const OwnWording own_wording[] = {
    {"ar", TWO_LETTERS, "Argentina"},
    {"ar", LONGER, "Old style Arpanet"},
    {"bi", TWO_LETTERS, "Burundi"},
    {"bi", LONGER, "BIZ Business"},
    {"co", TWO_LETTERS, "Colombia"},
    {"co", LONGER, "Commercial"},
    {"in", TWO_LETTERS, "India"},
    {"in", LONGER, "International"},
    {"na", TWO_LETTERS, "Namibia"},
    {"na", LONGER, "NATO"},
    {"ne", TWO_LETTERS, "Niger"},
    {"ne", LONGER, "Network"},
    {"ed", ANY_LENGTH, "Educational"},
    {"go", ANY_LENGTH, "Government"},
    {"mi", ANY_LENGTH, "Military"},
    {"or", ANY_LENGTH, "Non-profit"},
    {"cc", ANY_LENGTH, "CC Domains"},
    {"tv", ANY_LENGTH, "TV Domain"},
    {"ws", ANY_LENGTH, "Web Site"},
    {"cs", ANY_LENGTH, "Czech Republic and Slovakia"},
    {"su", ANY_LENGTH, "Former USSR"},
    {"fx", ANY_LENGTH, "France (European Territory)"},
    {"nt", ANY_LENGTH, "Neutral Zone"},
    {"yu", ANY_LENGTH, "Yugoslavia"},
    {"tp", ANY_LENGTH, "East Timor"},
    {"gb", ANY_LENGTH, "Great Britain"},
    {"uk", ANY_LENGTH, "United Kingdom"},
    {"us", ANY_LENGTH, "United States"},
    {"um", ANY_LENGTH, "USA Minor Outlying Islands"},
    {"az", ANY_LENGTH, "Azerbaidjan"},
    {"tj", ANY_LENGTH, "Tadjikistan"},
    {"md", ANY_LENGTH, "Moldavia"},
    {"ci", ANY_LENGTH, "Ivory Coast (Cote D'Ivoire)"},
    {"gs", ANY_LENGTH, "S. Georgia & S. Sandwich Isls."},
    {"kn", ANY_LENGTH, "Saint Kitts & Nevis Anguilla"},
    {"gu", ANY_LENGTH, "Guam (USA)"},
    {"gp", ANY_LENGTH, "Guadeloupe (French)"},
};

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Per key (26 x 26): the description for a two-letter label and for a longer
// one; both null for a key the table does not hold.
struct DomainTable {
  std::array<const char*, 676> two_letters{};
  std::array<const char*, 676> longer{};
  int keys = 0;
  int rows = 0;

  static int index(char a, char b) { return (a - 'a') * 26 + (b - 'a'); }

  DomainTable() {
    for (const char* key : domain_keys) {
      const char* description = nullptr;
      for (const CountryName& country : iso_country_names) {
        if (std::strcmp(country.code, key) == 0) {
          description = country.name;  // the first row: current names before withdrawn ones
          break;
        }
      }
      bool split = false;
      for (const OwnWording& row : own_wording) {
        if (std::strcmp(row.key, key) != 0) continue;
        int i = index(key[0], key[1]);
        if (row.length == ANY_LENGTH) {
          description = row.description;
        } else {
          split = true;
          (row.length == TWO_LETTERS ? two_letters : longer)[i] = row.description;
        }
      }
      int i = index(key[0], key[1]);
      if (!split) two_letters[i] = longer[i] = description;
      if (two_letters[i]) ++keys;
      rows += split ? 2 : (description ? 1 : 0);
    }
  }
};

const DomainTable& domain_table() {
  static const DomainTable table;
  return table;
}

}  // namespace

const char* domain_table_description(std::string_view key, size_t label_length) {
  if (key.size() < 2 || !is_lower_letter(key[0]) || !is_lower_letter(key[1])) return nullptr;
  const DomainTable& table = domain_table();
  int i = DomainTable::index(key[0], key[1]);
  return label_length > 2 ? table.longer[i] : table.two_letters[i];
}

namespace {

constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// The high bit of each byte of word that is c (exact: no false marks).
uint64_t bytes_equal_to(uint64_t word, char c) {
  uint64_t x = word ^ (EVERY_BYTE * uint8_t(c));
  return ~(((x & (EVERY_BYTE * 0x7f)) + EVERY_BYTE * 0x7f) | x) & (EVERY_BYTE * 0x80);
}

// The high bit of each byte of word that is not a digit: the byte less '0' is
// 10 or more (an ASCII byte), or the byte has its high bit set.
uint64_t bytes_not_digits(uint64_t word) {
  uint64_t x = word ^ (EVERY_BYTE * '0');
  return (((x & (EVERY_BYTE * 0x7f)) + EVERY_BYTE * 0x76) | x) & (EVERY_BYTE * 0x80);
}

}  // namespace

bool is_ip_number_host(std::string_view host) {
  const char* p = host.data();
  size_t n = host.size();
  if (n < 8) {
    // One pass: a name fails at its first letter.
    bool dot = false;
    for (char c : host) {
      if (c == '.') dot = true;
      else if (c < '0' || c > '9') return false;
    }
    return dot;
  }
  // Eight bytes at a time (every host of a log is asked about); the last word
  // overlaps the one before it, whose bytes pass the test again.
  uint64_t dots = 0;
  for (size_t at = 0;; at += 8) {
    if (at + 8 > n) at = n - 8;
    uint64_t word;
    memcpy(&word, p + at, 8);
    uint64_t dot_bytes = bytes_equal_to(word, '.');
    if (bytes_not_digits(word) & ~dot_bytes) return false;
    dots |= dot_bytes;
    if (at + 8 == n) return dots != 0;
  }
}

bool describe_host_domain(std::string& out, std::string_view host, bool with_code,
                          bool ip_label, const DomainDescriptionTexts& texts) {
  size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view label = host.substr(dot + 1);
  if (is_ip_number_host(host)) {
    if (!ip_label) return false;
    out.assign(texts.ip_address);
    return true;
  }
  char key[2] = {label.size() > 0 ? to_lower_ascii(label[0]) : '\0',
                 label.size() > 1 ? to_lower_ascii(label[1]) : '\0'};
  const char* description = domain_table_description(std::string_view(key, 2), label.size());
  if (!description) return false;
  out.assign(description);
  if (with_code) {
    out.append(" (");
    for (char c : label) out.push_back(to_lower_ascii(c));
    out.push_back(')');
  }
  return true;
}

bool describe_referrer(std::string& out, std::string_view referrer,
                       const DomainDescriptionTexts& texts) {
  if (!referrer.empty() && referrer[0] == '(' && referrer == texts.no_referrer) {
    out.assign(texts.no_referrer);
    return true;
  }
  size_t scheme_end = referrer.find("://");
  size_t host_end =
      scheme_end == std::string_view::npos ? scheme_end : referrer.find('/', scheme_end + 3);
  if (host_end == std::string_view::npos) {
    out.assign(texts.not_an_url);
    return true;
  }
  std::string_view host = referrer.substr(scheme_end + 3, host_end - scheme_end - 3);
  return describe_host_domain(out, host, true, true, texts);
}

int domain_table_key_count() { return domain_table().keys; }
int domain_table_row_count() { return domain_table().rows; }
