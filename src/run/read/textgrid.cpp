/*
 * Reads a Praat TextGrid from a file or from bytes in memory, and picks and checks its tiers for a
 * recording. Bytes are first decoded to UTF-8, then cut into tokens that keep only numbers, quoted
 * texts and flags, then parsed in the fixed order of the format, so the long and the short text
 * layouts take the same path. A file that goes on past its first block has its heading checked
 * before the rest is read. Input that breaks a rule ends in a thrown Fault with a hint, mostly
 * with a line number. The selection functions return pointers into the grid, which must outlive
 * them unchanged.
 */
#include "run/read/textgrid.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"

namespace vocalyse {
namespace {

constexpr const char* illegal_message = "** Illegal TextGrid %s **";
constexpr const char* chronological_marker = "Praat chronological TextGrid text file";
constexpr const char* chronological_hint =
    "a TextGrid in Praat's chronological format; Praat's Save as text file (or short text file) "
    "writes one that is read";
// Texts quoted in a hint are cut to this many bytes.
constexpr size_t quoted_limit = 40;
// The file is read in blocks of this size; the first is looked at before
// the rest is read.
constexpr size_t read_block = size_t{1} << 16;
// The decoders and the parser look for a signal every so many bytes and
// tokens.
constexpr size_t interrupt_bytes = size_t{1} << 20;
constexpr unsigned interrupt_tokens = 1u << 12;

// The hint is joined straight onto the file name, so each caller starts it with its own space, or
// with "'s" as the point tier message does.
Fault illegal(const std::string& shown_name, const std::string& hint) {
  return Fault(format_message(illegal_message, shown_name), 1, "Hint: " + printable(shown_name) + hint);
}

Fault illegal_at(const std::string& shown_name, int line, const std::string& why) {
  return illegal(shown_name, " line " + std::to_string(line) + ": " + why);
}

Fault too_many_items(const std::string& shown_name, int line) {
  return illegal_at(shown_name, line,
                    "the TextGrid holds more than " + std::to_string(max_textgrid_items) +
                        " intervals and points, more than a TextGrid that is read; keep the "
                        "tiers the run needs, or split the recording and its TextGrid (Praat: "
                        "Extract part)");
}

// The shortest digits that read back as the same time.
std::string seconds_text(double seconds) {
  // The shortest form of a double takes at most 24 characters ("-2.2250738585072014e-308"), so 32
  // always suffice and the error code need not be looked at.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, written.ptr) + " s";
}

// The cut is made on the raw bytes, before printable() changes their number. A text of 41 bytes
// shows its first 40 and then "..."; one of exactly 40 is shown whole without dots.
std::string quoted(std::string_view text) {
  std::string shown = printable(text.substr(0, quoted_limit));
  return "\"" + shown + (text.size() > quoted_limit ? "...\"" : "\"");
}

// ---- Encodings --------------------------------------------------------------

void append_utf8(std::string& text, char32_t code) {
  // The code is not checked here: callers replace lone surrogates before they call. Example:
  // U+00E9 takes the two-byte branch, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr char32_t replacement_character = 0xFFFD;

// UTF-16 code units to UTF-8; a surrogate without its partner, or a last
// byte without its pair, becomes U+FFFD. U+0000 is refused, as Praat
// refuses it: no text of a TextGrid holds it.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian, const std::string& shown_name) {
  std::string text;
  text.reserve(bytes.size() / 2);
  // Reads the unit at byte i and needs i + 1 within bytes; the loop condition and the test for a
  // partner both see to that.
  auto unit_at = [&](size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  };
  int line = 1;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    if (i % interrupt_bytes == 0) check_interrupt();
    const char16_t unit = unit_at(i);
    if (unit == u'\n') ++line;
    if (unit == 0) {
      throw illegal_at(shown_name, line,
                       "holds the character U+0000, which no text of a TextGrid holds (Praat "
                       "refuses it too)");
    }
    // A pair needs all four bytes, hence i + 3. Without a low surrogate behind it, only this unit
    // is replaced, and the next one is read again on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits above 0x10000. Example: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The extra step of 2 here and the loop's own pass over both units.
        append_utf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? replacement_character : char32_t{unit});
  }
  // The loop stops with i on the last byte when the length is odd; that half unit is kept visible
  // as one U+FFFD.
  if (i < bytes.size()) append_utf8(text, replacement_character);
  return text;
}

// The length of the valid UTF-8 sequence at the start of bytes, 0 if none.
size_t utf8_sequence(std::string_view bytes) {
  // Needs at least one byte; both callers loop only while bytes is not empty.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  char32_t code = 0;
  // The smallest code that needs this length. It rejects overlong forms: C0 AF decodes to 0x2F,
  // which is below 0x80, so the result is 0.
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes counts as invalid, which also happens where a
  // file's first block ends inside a character.
  if (bytes.size() < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool valid_utf8(std::string_view bytes) {
  size_t checked = 0;
  while (!bytes.empty()) {
    // Counts characters rather than bytes, so a text of multi-byte characters goes further between
    // two looks for a signal.
    if (++checked % interrupt_bytes == 0) check_interrupt();
    const size_t length = utf8_sequence(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// Bytes that are no valid UTF-8: invalid sequences as U+FFFD.
std::string repaired_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t length = utf8_sequence(bytes);
    if (length == 0) {
      append_utf8(text, replacement_character);
      // Only one byte is dropped, so reading resumes at the next possible lead byte and no valid
      // character after the damage is lost. Example: E2 82 41 becomes two U+FFFD and then "A".
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  // The cast to unsigned char matters: where char is signed, byte 0xE9 would otherwise turn into a
  // huge code instead of U+00E9. Every byte is a valid Latin-1 character, so this conversion
  // cannot fail.
  for (char c : bytes) append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

struct DecodedText {
  std::string text;
  TextEncoding encoding = TextEncoding::utf8;
};

// The text of the file's bytes. A file in UTF-8 becomes its text without a
// copy (owned is moved): the reader keeps one copy of the file at a time.
DecodedText decode(std::string_view bytes, const std::string& shown_name, std::string* owned = nullptr) {
  auto starts_with = [&](std::string_view start) { return bytes.substr(0, start.size()) == start; };
  if (starts_with("\xFE\xFF")) {
    return {utf16_to_utf8(bytes.substr(2), true, shown_name), TextEncoding::utf16_big_endian};
  }
  if (starts_with("\xFF\xFE")) {
    return {utf16_to_utf8(bytes.substr(2), false, shown_name), TextEncoding::utf16_little_endian};
  }
  if (starts_with("ooBinaryFile")) {
    throw illegal(shown_name,
                  " is a binary TextGrid; Praat's Save as text file (or short text file) writes one "
                  "that is read");
  }
  if (bytes.find('\0') != std::string_view::npos) {
    throw illegal(shown_name,
                  " holds zero bytes: no text file, or UTF-16 without a byte-order mark (Praat "
                  "writes the mark)");
  }
  // The mark settles that the file is UTF-8, so invalid sequences are repaired here. Without a
  // mark, a single invalid sequence makes the whole file Latin-1.
  if (starts_with("\xEF\xBB\xBF")) return {repaired_utf8(bytes.substr(3)), TextEncoding::utf8_with_mark};
  if (valid_utf8(bytes)) {
    // From here on bytes may no longer point at valid text, so the move comes after the last look
    // at it.
    if (owned != nullptr) return {std::move(*owned), TextEncoding::utf8};
    return {std::string(bytes), TextEncoding::utf8};
  }
  return {latin1_to_utf8(bytes), TextEncoding::latin1};
}

// ---- Tokens -----------------------------------------------------------------

enum class TokenKind { number, text, flag, end };

// raw points into the text being read and is valid only as long as that text; text is a copy of
// its own and may be moved out.
struct Token {
  TokenKind kind = TokenKind::end;
  std::string_view raw;  // as written (a text without its quotes)
  std::string text;      // a text with its doubled quotes made single
  int line = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The underscore counts as a letter, so a name that holds one is skipped as a single word.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Splits decoded text into values and skips all that merely labels them. It holds a view of the
// text and a reference to the name, so both must outlive it.
class Tokens {
 public:
  Tokens(std::string_view text, const std::string& shown_name) : text_(text), name_(shown_name) {}

  // Returns the next value. Bare words, "=", ":", "?", indices and comments from "!" to the end of
  // the line are passed over, so "xmin = 0.5" and a plain "0.5" give the same token. Digits inside
  // a word belong to the word and are not taken for a number. At the end of the text each further
  // call gives another end token.
  Token next() {
    // The counter may wrap around without harm, because the interval is a power of two and divides
    // its range evenly.
    if (++tokens_read_ % interrupt_tokens == 0) check_interrupt();
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n' || c == '\r') {
        // CR LF, LF and a lone CR each end one line.
        if (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
        ++at_;
        ++line_;
      } else if (c == '!') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      } else if (c == '"') {
        return quoted_text();
      } else if (c == '<') {
        return flag();
      } else if (c == '[') {
        // An index ("item [1]:") is no value.
        while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
        if (at_ < text_.size() && text_[at_] == ']') ++at_;
      } else if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        return number();
      } else if (is_letter(c)) {
        while (at_ < text_.size() && (is_letter(text_[at_]) || is_digit(text_[at_]))) ++at_;
      } else {
        ++at_;
      }
    }
    // A new Token already has the kind end, so only its line is set.
    Token end;
    end.line = line_;
    return end;
  }

 private:
  // Reads from the opening quote to the first quote that is not doubled. Example: "say ""hi"""
  // gives the text say "hi". Line breaks inside are kept in the text.
  Token quoted_text() {
    Token token;
    token.kind = TokenKind::text;
    token.line = line_;
    const size_t start = ++at_;
    for (;;) {
      if (at_ >= text_.size()) {
        // Names the line of the opening quote, since the end of the text, where the lack shows,
        // says nothing of where the mistake lies.
        throw illegal_at(name_, token.line, "a text that starts here has no closing quote");
      }
      const char c = text_[at_];
      if (c == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
          token.text += '"';
          at_ += 2;
          continue;
        }
        token.raw = text_.substr(start, at_ - start);
        ++at_;
        return token;
      }
      // The CR of a CR LF is not counted, as the LF after it will be; a lone CR counts by itself.
      // This keeps line numbers equal to those next() counts outside of texts.
      if (c == '\n' || (c == '\r' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n'))) ++line_;
      token.text += c;
      ++at_;
    }
  }

  // A flag without its ">" ends at the line's end, so one missing bracket cannot swallow the lines
  // below.
  Token flag() {
    Token token;
    token.kind = TokenKind::flag;
    token.line = line_;
    const size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '>' && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    token.raw = text_.substr(start, at_ - start);
    token.text = std::string(token.raw);
    if (at_ < text_.size() && text_[at_] == '>') ++at_;
    return token;
  }

public:
  // True when the last token touches the end of the text, so that in a partial text it might go
  // on. fetch() relies on this.
  bool at_end() const { return at_ >= text_.size(); }

 private:
  // Takes everything up to a blank or a delimiter, without judging it. So "1,5" stays one token
  // that time_value() refuses as a whole, instead of passing for the two values 1 and 5.
  Token number() {
    Token token;
    token.kind = TokenKind::number;
    token.line = line_;
    const size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (is_blank(c) || c == '"' || c == '!' || c == '<' || c == '[' || c == ']') break;
      ++at_;
    }
    token.raw = text_.substr(start, at_ - start);
    return token;
  }

  std::string_view text_;
  const std::string& name_;
  size_t at_ = 0;
  int line_ = 1;
  unsigned tokens_read_ = 0;
};

std::string token_text(const Token& token) {
  switch (token.kind) {
    case TokenKind::number: return printable(token.raw.substr(0, quoted_limit));
    case TokenKind::text: return "the text " + quoted(token.text);
    case TokenKind::flag: return "<" + printable(token.raw.substr(0, quoted_limit)) + ">";
    case TokenKind::end: break;
  }
  return "the end of the file";
}

// ---- The grid ---------------------------------------------------------------

std::string tier_text(size_t index, const TextGridTier& tier) {
  // Indices count from 0 inside the code and from 1 in messages, as in Praat's "item [1]".
  return "tier " + std::to_string(index + 1) + " (" + quoted(tier.name) + ")";
}

// Reads the tokens in the one order the format allows: heading, times, flag, number of tiers, then
// the tiers one after another. One object reads one text once. The text and the shown name must
// outlive it, but the grid it returns holds copies and does not depend on them.
class Parser {
 public:
  Parser(std::string_view text, const std::string& shown_name)
      : tokens_(text, shown_name), name_(shown_name), text_size_(text.size()) {}

  // The file type and the object class that open every TextGrid Praat
  // writes as text. whole: the text is the whole file; else only its first
  // block, and a value that runs past its end is not judged.
  void check_heading(bool whole) {
    // An empty result means the first block cannot decide the matter. That is no refusal: parse()
    // checks the heading again on the whole text.
    std::optional<Token> type = fetch(whole);
    if (!type) return;
    if (type->kind == TokenKind::text && type->text == chronological_marker) {
      throw illegal_at(name_, type->line, chronological_hint);
    }
    if (type->kind != TokenKind::text ||
        (type->text != "ooTextFile" && type->text != "ooTextFile short")) {
      throw illegal_at(name_, type->line,
                       "found " + token_text(*type) +
                           " where a Praat text file starts with File type = \"ooTextFile\"");
    }
    std::optional<Token> object = fetch(whole);
    if (!object) return;
    if (object->kind != TokenKind::text || object->text != "TextGrid") {
      throw illegal_at(name_, object->line,
                       "found " + token_text(*object) +
                           " where a TextGrid has Object class = \"TextGrid\"");
    }
  }

  TextGrid parse() {
    TextGrid grid;
    check_heading(true);
    grid.start_s = time_value([] { return std::string("the TextGrid's start time (xmin)"); });
    grid.end_s = time_value([] { return std::string("the TextGrid's end time (xmax)"); });
    const int end_line = last_line_;
    // Equal times are refused as well: a grid must have a length, while a single tier may start
    // and end at the same time.
    if (!(grid.end_s > grid.start_s)) {
      throw illegal_at(name_, end_line,
                       "the TextGrid ends at " + seconds_text(grid.end_s) + ", not after its start at " +
                           seconds_text(grid.start_s));
    }

    const Token tiers = next();
    if (tiers.kind == TokenKind::text && tiers.text == chronological_marker) {
      throw illegal_at(name_, tiers.line, chronological_hint);
    }
    if (tiers.kind != TokenKind::flag || (tiers.text != "exists" && tiers.text != "absent")) {
      throw illegal_at(name_, tiers.line,
                       "found " + token_text(tiers) + " where tiers? <exists> or <absent> stands");
    }
    // With <absent> the grid keeps its times and has no tiers; whatever follows is not read.
    if (tiers.text == "absent") return grid;
    const int64_t tier_count = count_value([] { return std::string("the number of tiers (size)"); });
    // Every tier is an item of its own too: a grid of a million empty tiers
    // is no smaller than one of a million intervals.
    take_items(tier_count, last_line_);
    // The count is only a claim of the file at this point, so the memory set aside for it is
    // capped and the vector grows as tiers really arrive.
    grid.tiers.reserve(static_cast<size_t>(std::min<int64_t>(tier_count, 1024)));
    for (int64_t t = 0; t < tier_count; ++t) grid.tiers.push_back(parse_tier(static_cast<size_t>(t)));
    return grid;
  }

 private:
  // All tokens of the parser come through here, so last_line_ is always the line on which the
  // latest token starts. A caller that needs the line of an earlier value must save it before
  // reading on.
  Token next() {
    Token token = tokens_.next();
    last_line_ = token.line;
    return token;
  }

  // The next token, or none when the text is only the file's first block
  // and the token may go on beyond it.
  std::optional<Token> fetch(bool whole) {
    try {
      Token token = next();
      // Even a text that looks closed is in doubt when its quote is the block's last byte, since
      // the next byte could be a second quote that makes it a doubled one.
      if (!whole && (token.kind == TokenKind::end || tokens_.at_end())) return std::nullopt;
      return token;
    } catch (const Fault&) {
      if (whole) throw;
      return std::nullopt;  // a text whose closing quote lies beyond the block
    }
  }

  // Counts the items (intervals and points) of the grid against its limit:
  // a count beyond what is left is refused before any item is read.
  void take_items(int64_t count, int line) {
    if (count > items_left_) throw too_many_items(name_, line);
    // The allowance is shared by the whole grid: tiers, intervals and points all draw on it, so
    // many tiers of modest size are stopped just like a single huge one.
    items_left_ -= count;
  }

  template <typename What>
  [[noreturn]] void expected(const Token& found, What what, const char* kind) {
    throw illegal_at(name_, found.line,
                     "expected " + what() + ", " + kind + ", found " + token_text(found));
  }

  template <typename What>
  double time_value(What what) {
    const Token token = next();
    if (token.kind != TokenKind::number) expected(token, what, "a number");
    std::string_view digits = token.raw;
    // std::from_chars takes a minus sign but no plus sign, so "+1.5" is read from its "1.5".
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole token must be used up: "1.5s" stops at the "s" and is refused. A value such as
    // "-inf" starts with a sign, so it arrives as a number token and std::from_chars accepts it;
    // isfinite turns it away.
    if (read.ec != std::errc{} || read.ptr != digits.data() + digits.size() || !std::isfinite(value)) {
      expected(token, what, "a finite number");
    }
    return value;
  }

  template <typename What>
  int64_t count_value(What what) {
    const Token token = next();
    int64_t value = -1;
    if (token.kind == TokenKind::number) {
      auto read = std::from_chars(token.raw.data(), token.raw.data() + token.raw.size(), value);
      // A partly read number has already set value: "3.0" gives 3 with ".0" left over. Setting it
      // back to -1 makes the check below refuse it.
      if (read.ec != std::errc{} || read.ptr != token.raw.data() + token.raw.size()) value = -1;
    }
    // Every item takes at least two characters of the file: a larger count
    // cannot be what the file holds.
    if (value < 0 || value > static_cast<int64_t>(text_size_)) expected(token, what, "a count");
    return value;
  }

  template <typename What>
  std::string text_value(What what) {
    Token token = next();
    if (token.kind != TokenKind::text) expected(token, what, "a quoted text");
    return std::move(token.text);
  }

  // Reads one tier: class, name, start, end, and then its items. The name is stored before the
  // times are read, because the messages about them quote it through tier_text().
  TextGridTier parse_tier(size_t index) {
    TextGridTier tier;
    const std::string number = std::to_string(index + 1);
    const Token kind = next();
    tier.line = kind.line;
    if (kind.kind != TokenKind::text || (kind.text != "IntervalTier" && kind.text != "TextTier")) {
      throw illegal_at(name_, kind.line,
                       "found " + token_text(kind) + " where the class of tier " + number +
                           " stands, \"IntervalTier\" or \"TextTier\"");
    }
    tier.interval_tier = kind.text == "IntervalTier";
    tier.name = text_value([&] { return "the name of tier " + number; });
    tier.start_s = time_value([&] { return "the start time (xmin) of " + tier_text(index, tier); });
    tier.end_s = time_value([&] { return "the end time (xmax) of " + tier_text(index, tier); });
    const int end_line = last_line_;
    if (tier.end_s < tier.start_s) {
      throw illegal_at(name_, end_line,
                       tier_text(index, tier) + " ends at " + seconds_text(tier.end_s) +
                           ", before its start at " + seconds_text(tier.start_s));
    }
    if (tier.interval_tier) {
      parse_intervals(index, tier);
    } else {
      parse_points(index, tier);
    }
    return tier;
  }

  // Reads the intervals of a tier and keeps them in order of time without overlap, within
  // boundary_tolerance_s, so that rounded times of neighbours that touch do not count as an error.
  // A gap between neighbours is accepted.
  void parse_intervals(size_t index, TextGridTier& tier) {
    const int64_t count =
        count_value([&] { return "the number of intervals of " + tier_text(index, tier); });
    take_items(count, last_line_);
    tier.intervals.reserve(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    for (int64_t i = 0; i < count; ++i) {
      // Gives a callable that describes a value of this interval. The inner lambda copies value,
      // since that parameter is gone once the outer call returns, and refers to i, index and tier,
      // which live longer.
      auto what = [&](const char* value) {
        return [&, value] {
          return std::string(value) + " of interval " + std::to_string(i + 1) + " of " +
                 tier_text(index, tier);
        };
      };
      TextGridInterval interval;
      interval.start_s = time_value(what("the start time (xmin)"));
      interval.line = last_line_;
      interval.end_s = time_value(what("the end time (xmax)"));
      // Saved before the label is read, which moves last_line_ on to the label's line.
      const int end_line = last_line_;
      interval.label = text_value(what("the label (text)"));

      const std::string which = "interval " + std::to_string(i + 1) + " of " + tier_text(index, tier);
      if (interval.end_s < interval.start_s - boundary_tolerance_s) {
        throw illegal_at(name_, end_line,
                         which + " ends at " + seconds_text(interval.end_s) + ", before its start at " +
                             seconds_text(interval.start_s));
      }
      if (!tier.intervals.empty()) {
        // This reference is good only until push_back below, which may move the intervals to new
        // memory.
        const TextGridInterval& before = tier.intervals.back();
        // Tested before the overlap, because an interval that starts too early would mostly fail
        // both tests and this message says more. After an interval from 1 s to 2 s, a start at 0.5
        // s is out of order and one at 1.5 s overlaps. The i in the message is the previous
        // interval's number, as messages count from 1.
        if (interval.start_s < before.start_s - boundary_tolerance_s) {
          throw illegal_at(name_, interval.line,
                           which + " starts at " + seconds_text(interval.start_s) +
                               ", before interval " + std::to_string(i) + " (line " +
                               std::to_string(before.line) + ") at " + seconds_text(before.start_s) +
                               ": the intervals are out of order");
        }
        if (interval.start_s < before.end_s - boundary_tolerance_s) {
          throw illegal_at(name_, interval.line,
                           which + " starts at " + seconds_text(interval.start_s) +
                               ", before interval " + std::to_string(i) + " (line " +
                               std::to_string(before.line) + ") ends at " + seconds_text(before.end_s) +
                               ": the intervals overlap");
        }
      }
      tier.intervals.push_back(std::move(interval));
    }
  }

  // Follows the same pattern as parse_intervals(), with one time and one mark for each point.
  // Points keep the order of the file, and their times are not compared with each other.
  void parse_points(size_t index, TextGridTier& tier) {
    const int64_t count =
        count_value([&] { return "the number of points of " + tier_text(index, tier); });
    take_items(count, last_line_);
    tier.points.reserve(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    for (int64_t i = 0; i < count; ++i) {
      auto what = [&](const char* value) {
        return [&, value] {
          return std::string(value) + " of point " + std::to_string(i + 1) + " of " +
                 tier_text(index, tier);
        };
      };
      TextGridPoint point;
      point.time_s = time_value(what("the time (number)"));
      point.line = last_line_;
      point.label = text_value(what("the mark"));
      tier.points.push_back(std::move(point));
    }
  }

  Tokens tokens_;
  const std::string& name_;
  // The size of the decoded text in bytes, used by count_value() as an upper bound for any count.
  size_t text_size_;
  int last_line_ = 1;
  // What is left of the limit for the whole grid; take_items() alone lowers it.
  int64_t items_left_ = max_textgrid_items;
};

// Ends the hints about a missing or unfit tier, so that the user sees which names and kinds there
// are to choose from.
std::string tier_list(const TextGrid& grid) {
  if (grid.tiers.empty()) return "it has no tiers";
  std::string list = "its tiers: ";
  for (size_t t = 0; t < grid.tiers.size(); ++t) {
    if (t > 0) list += ", ";
    list += quoted(grid.tiers[t].name) + (grid.tiers[t].interval_tier ? " (intervals)" : " (points)");
  }
  return list;
}

}  // namespace

namespace {

// Takes the decoded text by value to keep it alive while the parser's views point into it. The
// grid is complete before the text is dropped.
TextGrid parse_decoded(DecodedText decoded, const std::string& shown_name) {
  TextGrid grid = Parser(decoded.text, shown_name).parse();
  grid.encoding = decoded.encoding;
  return grid;
}

// The first block of a file that goes on: refused at once when it cannot
// start a TextGrid (a binary file, zero bytes, another kind of file), before
// the rest is read.
void check_first_block(std::string_view block, const std::string& shown_name) {
  // The block may end inside a character and then decode as Latin-1. This does no harm: the
  // expected heading is plain ASCII, and neither the text nor the encoding found here is kept.
  const DecodedText decoded = decode(block, shown_name);
  Parser(decoded.text, shown_name).check_heading(false);
}

}  // namespace

TextGrid parse_textgrid(std::string_view bytes, const std::string& shown_name) {
  return parse_decoded(decode(bytes, shown_name), shown_name);
}

// Reads the file on the first call and hands out the same grid afterwards, without looking at
// file_name again, so one object serves one file. If the reading throws, grid_ stays empty and the
// next call tries again.
std::shared_ptr<const TextGrid> TextGridReading::read(const std::string& file_name) {
  if (grid_ == nullptr) grid_ = std::make_shared<const TextGrid>(read_textgrid(file_name));
  return grid_;
}

// Reads the whole file into memory under a size limit, then decodes and parses it. The limit is
// tested before reading where the size is known, and during reading for every kind of input, such
// as a pipe or a file that grows.
TextGrid read_textgrid(const std::string& file_name) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(file_name.c_str(), "rb"));
  if (file == nullptr) {
    // Lets a pending signal be dealt with before the failure is reported as an error of the file;
    // the check after ferror below serves the same end.
    check_interrupt();
    throw Fault(format_message("** Error to open %s **", file_name), 1);
  }
  const std::string too_large = " holds more than " + std::to_string(max_textgrid_bytes) +
                                " bytes, more than a TextGrid that is read; keep the tiers the run "
                                "needs, or split the recording and its TextGrid (Praat: Extract part)";
  // Zeroed so that, if fstat fails, the mode matches neither a directory nor a regular file and
  // the size tests below are passed over.
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      throw Fault(format_message("** Error to open %s **", file_name), 1,
                  "Hint: " + printable(file_name) + " is a directory, not a TextGrid");
    }
    if (S_ISREG(info.st_mode) && info.st_size > max_textgrid_bytes) throw illegal(file_name, too_large);
  }
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
  std::vector<char> buffer(read_block);
  bool first = true;
  for (;;) {
    check_interrupt();
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    bytes.append(buffer.data(), got);
    if (static_cast<int64_t>(bytes.size()) > max_textgrid_bytes) throw illegal(file_name, too_large);
    // A short read means the end of the file or an error; ferror after the loop tells them apart.
    // A file that exactly fills its last block takes one more read, which gets 0 bytes.
    if (got < buffer.size()) break;
    // Reached only when the first block was full. A smaller file leaves the loop before this and
    // is judged by the parser alone.
    if (first) check_first_block(bytes, file_name);
    first = false;
  }
  if (std::ferror(file.get())) {
    check_interrupt();
    throw Fault(format_message("** Error to read %s **", file_name), 1);
  }
  file.reset();
  std::string_view view = bytes;
  // The decoder may move bytes away, so neither bytes nor view may be used after this call.
  return parse_decoded(decode(view, file_name, &bytes), file_name);
}

namespace {

// The tiers named, each name in the order given (a name given twice counts
// once), every tier of a name in the file's order; a name no tier has is
// refused. No names: every tier.
std::vector<const TextGridTier*> named_tiers(const TextGrid& grid, const std::string& shown_name,
                                             std::span<const std::string> names) {
  std::vector<const TextGridTier*> chosen;
  if (names.empty()) {
    for (const TextGridTier& tier : grid.tiers) chosen.push_back(&tier);
    return chosen;
  }
  for (size_t n = 0; n < names.size(); ++n) {
    // Looks for the same name among the earlier ones only, so its first mention decides the place.
    // Names b, a, b give all tiers called b, then all called a.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n), names[n]) !=
        names.begin() + static_cast<std::ptrdiff_t>(n)) {
      continue;
    }
    const size_t before = chosen.size();
    for (const TextGridTier& tier : grid.tiers) {
      if (tier.name == names[n]) chosen.push_back(&tier);
    }
    // If the list has not grown, no tier has this name. So every name that gets past here has
    // brought in at least one tier.
    if (chosen.size() == before) {
      throw illegal(shown_name, " has no tier " + quoted(names[n]) + "; " + tier_list(grid));
    }
  }
  return chosen;
}

}  // namespace

std::vector<const TextGridTier*> select_interval_tiers(const TextGrid& grid,
                                                       const std::string& shown_name,
                                                       std::span<const std::string> tier_names,
                                                       std::ostream* notes) {
  // Keeps the interval tiers of the choice and remembers the first point tier for the message.
  // Point tiers alone are refused; mixed with interval tiers they are left out, with a hint for
  // each if notes is given.
  std::vector<const TextGridTier*> chosen;
  const TextGridTier* point_tier = nullptr;
  for (const TextGridTier* tier : named_tiers(grid, shown_name, tier_names)) {
    if (tier->interval_tier) {
      chosen.push_back(tier);
    } else if (point_tier == nullptr) {
      point_tier = tier;
    }
  }
  if (chosen.empty()) {
    if (tier_names.empty()) throw illegal(shown_name, " has no interval tier; " + tier_list(grid));
    // point_tier cannot be null here: with names given, named_tiers() returns at least one tier or
    // throws, and none of those returned was an interval tier.
    throw illegal(shown_name, "'s tier " + quoted(point_tier->name) +
                                  " is a point tier, whose points have no length; " + tier_list(grid));
  }
  if (notes != nullptr) {
    // A second pass, made only once the choice is known to hold an interval tier, so no hint is
    // written ahead of a refusal.
    for (const TextGridTier* tier : named_tiers(grid, shown_name, tier_names)) {
      if (tier->interval_tier) continue;
      *notes << "Hint: --intervals passes over " << printable(shown_name) << "'s point tier "
             << quoted(tier->name) << ": its points have no length\n";
    }
  }
  return chosen;
}

std::vector<const TextGridTier*> select_figure_tiers(const TextGrid& grid,
                                                     const std::string& shown_name,
                                                     std::span<const std::string> tier_names) {
  // Without this test a grid without tiers and a call without names would quietly give an empty
  // choice. Tiers of both kinds are accepted here.
  if (grid.tiers.empty()) throw illegal(shown_name, " has no tier");
  return named_tiers(grid, shown_name, tier_names);
}

// Applies two degrees of strictness. An interval in the given tiers that ends after the recording
// is refused, since its sound does not exist; a mere difference in length only gives a hint. A
// grid of 10 s with a recording of 12 s thus passes with the hint. Point tiers have no intervals
// and go through unchecked.
void check_textgrid_for_recording(const TextGrid& grid,
                                  std::span<const TextGridTier* const> tiers,
                                  const std::string& shown_name, double recording_s,
                                  bool empty_labels_count, std::ostream* diagnostics) {
  const std::string lengths = "the TextGrid spans " + seconds_text(grid.start_s) + " to " +
                              seconds_text(grid.end_s) + ", the recording " +
                              seconds_text(recording_s);
  for (const TextGridTier* tier : tiers) {
    for (size_t i = 0; i < tier->intervals.size(); ++i) {
      const TextGridInterval& interval = tier->intervals[i];
      // Unless empty labels count, a blank interval that runs past the end, such as a closing
      // silence, is no reason to refuse the file.
      if (!empty_labels_count && is_empty_label(interval.label)) continue;
      if (interval.end_s > recording_s + recording_length_tolerance_s) {
        throw illegal_at(shown_name, interval.line,
                         "interval " + std::to_string(i + 1) + " of tier " + quoted(tier->name) +
                             " (" + quoted(interval.label) + ", " + seconds_text(interval.start_s) +
                             " to " + seconds_text(interval.end_s) +
                             ") ends after the recording's end; " + lengths +
                             ": is it the TextGrid of another recording?");
      }
    }
  }
  // Compares lengths, not end times, so a grid from 5 s to 15 s matches a recording of 10 s in
  // this test, though its intervals past 10 s are still refused above.
  if (diagnostics != nullptr &&
      std::fabs((grid.end_s - grid.start_s) - recording_s) > recording_length_tolerance_s) {
    *diagnostics << "Hint: " << printable(shown_name) << ": " << lengths
                 << ": is it the TextGrid of another recording?\n"
                 << std::flush;
  }
}

// A label of length zero is empty too, as all_of holds for no characters. Only ASCII blanks count:
// a no-break space makes the label non-empty.
bool is_empty_label(std::string_view label) {
  return std::all_of(label.begin(), label.end(), is_blank);
}

}  // namespace vocalyse
