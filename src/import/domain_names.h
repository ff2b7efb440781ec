// Readable descriptions of a host's top-level domain (Germany (de)) and of a
// referrer's domain, for the derived domain and referrer descriptions and the
// labels of report rows. Owns the domain table, built once from the country
// names generated out of iso-codes at build time and the table's own wording;
// it is read-only afterwards and needs no lock. Nothing here resolves names.
#pragma once

#include <string>
#include <string_view>

// The language texts the descriptions may return; the caller looks them up
// once (IP_ADDRESS, NO_REFERRER, NOT_AN_URL).
struct DomainDescriptionTexts {
  std::string_view ip_address;
  std::string_view no_referrer;
  std::string_view not_an_url;
};

// The description of the two-letter key (lower case) for a label of
// label_length characters; null when the table has no row for the key.
const char* domain_table_description(std::string_view key, size_t label_length);

// Whether describe_host_domain takes host for an IP number: it has a dot and
// only digits and dots.
bool is_ip_number_host(std::string_view host);

// Describes the domain of host by the first two letters of its last label
// (case ignored): the description, followed by " (" + label + ")" with
// with_code. A host without a dot, or whose label the table does not know,
// gives false. An IP number gives texts.ip_address when ip_label is set, else
// false. out is set only on true.
bool describe_host_domain(std::string& out, std::string_view host, bool with_code,
                          bool ip_label, const DomainDescriptionTexts& texts);

// The description of a referrer URL's host, as describe_host_domain with code
// and IP label; the no-referrer text itself is passed through; a text without
// "://" or without a "/" after the host gives texts.not_an_url.
bool describe_referrer(std::string& out, std::string_view referrer,
                       const DomainDescriptionTexts& texts);

// Number of keys and of rows (a key may have one row for two-letter labels and
// one for longer ones).
int domain_table_key_count();
int domain_table_row_count();
