// html_plain_text: see html_plain_text.h. One pass over the markup: words
// gather into the current block, which is wrapped and written when a tag
// ends it.
#include "web/html_plain_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// Turns HTML markup into wrapped terminal text. The loop in html_to_plain_text cuts the input at
// '<' and '>' and hands the stretches alternately to PlainText::text, which fills a pending block,
// and PlainText::tag, which acts on the tag's name. Most block-level tags call end_block before
// they change the heading level, list stack or prefixes, so the pending words are still written
// under the old state. finish must come last, since it writes the final block and gives up the
// result.
struct NamedCharacter {
  const char* name;
  const char* text;
};

// The names of the character references the documentation uses.
const NamedCharacter NAMED_CHARACTERS[] = {
    {"amp", "&"}, {"lt", "<"},   {"gt", ">"},     {"quot", "\""}, {"apos", "'"},
    {"nbsp", " "}, {"copy", "(c)"}, {"mdash", "--"}, {"ndash", "-"},
};

// Writes c as UTF-8, six bits to each continuation byte: 0x2014 gives E2 80 94. Zero and values
// above 0x10FFFF add nothing, though the caller still consumes the reference.
void append_code_point(std::string& out, unsigned long c) {
  if (c == 0 || c > 0x10FFFF) return;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes the character reference at text[at] ('&') into out; the length it
// took (1 when it is no reference: the '&' stands for itself).
size_t decode_reference(std::string_view text, size_t at, std::string& out) {
  size_t end = text.find(';', at);
  // A name has at most nine characters, so a plain ampersand with a semicolon far behind it stays
  // text.
  if (end == std::string_view::npos || end - at > 10) {
    out += '&';
    return 1;
  }
  std::string name(text.substr(at + 1, end - at - 1));
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    char* stop = nullptr;
    unsigned long c = strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
    // The number counts only if strtoul stopped at the end of the name. "&#12a;" falls through,
    // puts out '&', and the rest follows as ordinary text.
    if (stop && *stop == 0) {
      append_code_point(out, c);
      return end - at + 1;
    }
  }
  for (const NamedCharacter& named : NAMED_CHARACTERS) {
    if (name == named.name) {
      out += named.text;
      return end - at + 1;
    }
  }
  out += '&';
  return 1;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      // The length is at least 1, so the loop always advances.
      i += decode_reference(text, i, out);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of attribute name in the inside of a tag ("a href=x"), decoded;
// empty when absent.
std::string attribute_of(std::string_view tag, const char* name) {
  // The lowered copy serves only the search. It has the same length as tag, so its offsets also
  // fit tag, from which the value is cut with its case kept.
  std::string inside = lower(tag);
  std::string wanted = std::string(name) + "=";
  for (size_t at = inside.find(wanted); at != std::string::npos;
       at = inside.find(wanted, at + 1)) {
    // Whitespace must come before the name, otherwise "data-href=" would answer for "href".
    if (at == 0 || !isspace(static_cast<unsigned char>(inside[at - 1]))) continue;
    size_t start = at + wanted.size();
    if (start >= tag.size()) return "";
    char quote = tag[start];
    size_t end;
    if (quote == '"' || quote == '\'') {
      start++;
      end = tag.find(quote, start);
    } else {
      end = start;
      while (end < tag.size() && !isspace(static_cast<unsigned char>(tag[end]))) end++;
    }
    if (end == std::string_view::npos) end = tag.size();
    return decoded(tag.substr(start, end - start));
  }
  return "";
}

struct ListLevel {
  bool ordered;
  // The number of the last item marked at this level; each level has its own, so a nested list
  // does not disturb the outer numbering.
  int count;
};

class PlainText {
 public:
  explicit PlainText(size_t width) : width(width) {}

  void tag(std::string_view inside);
  void text(std::string_view piece);
  std::string finish();

 private:
  void end_block(bool blank_after);
  void write_line(const std::string& line);
  void add_word_break() {
    if (!block.empty() && block.back() != ' ') block += ' ';
  }

  size_t width;
  std::string out;
  std::string block;             // the words of the current block, one blank apart
  std::string first_prefix;      // written before the block's first line
  std::string prefix;            // written before its other lines
  // Kept as a flag and not written at once, so that "</p><p>" gives one empty line and the end of
  // the output gives none.
  bool blank_before = false;     // an empty line goes before the next block
  int heading = 0;               // the level of the open heading
  bool preformatted = false;
  int skipped = 0;               // depth of elements whose text is not shown
  std::vector<ListLevel> lists;
  struct OpenLink {
    std::string address;
    size_t start;                // where its text begins in block
  };
  std::vector<OpenLink> links;
};

void PlainText::write_line(const std::string& line) {
  size_t end = line.find_last_not_of(' ');
  out += end == std::string::npos ? std::string() : line.substr(0, end + 1);
  out += '\n';
}

// Wraps and writes the pending block. An empty block leaves first_prefix alone, so in
// "<li><p>word" the item's mark survives the p and still lands before the word.
void PlainText::end_block(bool blank_after) {
  size_t first = block.find_first_not_of(' ');
  if (first == std::string::npos) {
    block.clear();
    if (blank_after && !out.empty()) blank_before = true;
    return;
  }
  std::string words = block.substr(first);
  block.clear();
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (blank_before && !out.empty()) out += '\n';
  blank_before = false;
  std::string line = first_prefix;
  size_t used = 0;  // words on the line
  size_t longest = 0;
  // The bound includes words.size() because at moves one past each separator; after the last word
  // it is size + 1 and the loop ends.
  for (size_t at = 0; at <= words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(at, end - at);
    // The prefix counts towards the width. With width 10 and the line "  alpha", adding "beta"
    // would make 7 + 1 + 4 = 12, so the line is written first. Testing used keeps an overlong word
    // from leaving a line with only the prefix.
    if (used > 0 && line.size() + 1 + word.size() > width) {
      longest = std::max(longest, line.size());
      write_line(line);
      line = prefix;
      used = 0;
    }
    if (used > 0) line += ' ';
    line += word;
    used++;
    at = end + 1;
  }
  longest = std::max(longest, line.size());
  write_line(line);
  if (heading > 0) {
    // The underline is as long as the heading's longest wrapped line, prefix included.
    write_line(std::string(longest, heading <= 2 ? '=' : '-'));
  }
  // A list mark is used once; later blocks of the same item align under its text.
  first_prefix = prefix;
  if (blank_after) blank_before = true;
}

void PlainText::text(std::string_view piece) {
  if (skipped > 0) return;
  std::string plain = decoded(piece);
  if (preformatted) {
    block += plain;
    return;
  }
  // Splitting comes after decoding, so "&nbsp;" also acts as a word break here.
  for (char c : plain) {
    if (isspace(static_cast<unsigned char>(c)))
      add_word_break();
    else
      block += c;
  }
}

void PlainText::tag(std::string_view inside) {
  bool closing = !inside.empty() && inside[0] == '/';
  if (closing) inside.remove_prefix(1);
  size_t name_end = 0;
  while (name_end < inside.size() && isalnum(static_cast<unsigned char>(inside[name_end])))
    name_end++;
  // The name stops at the first character that is no letter or digit, so "br/" reads as "br". A
  // name that no branch below takes leaves the block as it is: "a<b>b</b>" becomes "ab".
  std::string name = lower(inside.substr(0, name_end));
  if (name == "script" || name == "style" || name == "head" || name == "title") {
    // Counted before the test of skipped below, or the closing tag could never end the skipping. A
    // stray closing tag does not take the depth below zero.
    skipped += closing ? (skipped > 0 ? -1 : 0) : 1;
    return;
  }
  if (skipped > 0) return;
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    end_block(true);
    // Set only after end_block, which on a closing tag still needs the old level to draw the
    // underline.
    heading = closing ? 0 : name[1] - '0';
    if (!closing) blank_before = !out.empty();
  } else if (name == "p" || name == "div" || name == "table" || name == "blockquote" ||
             name == "dl" || name == "hr" || name == "center") {
    end_block(true);
  } else if (name == "pre") {
    if (closing) {
      // Preformatted lines go out as they stand, after the blank line.
      std::string lines = block;
      block.clear();
      if (blank_before && !out.empty()) out += '\n';
      // The line feed right after the opening tag is not part of the text.
      size_t from = lines.starts_with("\n") ? 1 : 0;
      while (!lines.empty() && lines.back() == '\n') lines.pop_back();
      for (size_t at = from; at <= lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        write_line("    " + lines.substr(at, end - at));
        at = end + 1;
      }
      blank_before = true;
      preformatted = false;
    } else {
      end_block(true);
      preformatted = true;
    }
  } else if (name == "br" || name == "tr" || name == "dt" || name == "dd") {
    end_block(false);
  } else if (name == "ul" || name == "ol") {
    end_block(false);
    if (!closing) lists.push_back({name == "ol", 0});
    else if (!lists.empty()) lists.pop_back();
    // Two blanks for each list still open; back to none when the outermost closes.
    first_prefix = prefix = std::string(2 * lists.size(), ' ');
    if (closing && lists.empty()) blank_before = true;
  } else if (name == "li") {
    end_block(false);
    if (closing || lists.empty()) return;
    ListLevel& list = lists.back();
    std::string base(2 * lists.size() - 2, ' ');
    std::string mark = list.ordered ? std::to_string(++list.count) + ". " : "* ";
    // For the second item of an ordered list inside another list, base is two blanks and mark is
    // "2. ", so the first line starts with "  2. " and the others with five blanks.
    first_prefix = base + mark;
    prefix = base + std::string(mark.size(), ' ');
  } else if (name == "td" || name == "th") {
    add_word_break();
  } else if (name == "a") {
    if (!closing) {
      // Pushed even without an href, so that each closing tag pops its own opening one.
      links.push_back({attribute_of(inside, "href"), block.size()});
      return;
    }
    if (links.empty()) return;
    OpenLink link = links.back();
    links.pop_back();
    if (link.address.empty() || link.address[0] == '#') return;
    // A block may have ended inside the link, leaving block shorter than start; substr would throw
    // without the min.
    std::string shown = block.substr(std::min(link.start, block.size()));
    size_t first = shown.find_first_not_of(' ');
    shown = first == std::string::npos ? "" : shown.substr(first);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    if (shown == link.address) return;
    // Drops the blank before the address is added: "see <a href=x.html>docs </a>" has start 4 and
    // shown "docs", and the block becomes "see docs (x.html)".
    if (!block.empty() && block.back() == ' ') block.pop_back();
    block += shown.empty() ? link.address : " (" + link.address + ")";
  }
}

std::string PlainText::finish() {
  end_block(false);
  while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
    out.pop_back();
  return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view html, size_t width) {
  PlainText plain(width);
  size_t at = 0;
  while (at < html.size()) {
    size_t open = html.find('<', at);
    if (open == std::string_view::npos) open = html.size();
    plain.text(html.substr(at, open - at));
    if (open == html.size()) break;
    if (html.substr(open + 1, 3) == "!--") {  // a comment
      // Searched for by its own end mark, since a comment may contain '>'. A comment that is not
      // closed swallows the rest of the input.
      size_t end = html.find("-->", open + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    size_t close = html.find('>', open + 1);
    if (close == std::string_view::npos) {
      // A lone '<' is text.
      plain.text(html.substr(open));
      break;
    }
    plain.tag(html.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return plain.finish();
}
