// The text of a page (--html) as it is written: into a file written whole
// (base/whole_file.h) beside its target, or into a batch's staged file,
// with the escapes a page needs: HTML text, JSON strings that never close
// the script element they stand in, and base64 in lines of 76 characters.
// A failed write: "** Error to write %s **", status 1, with the reason.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/whole_file.h"

namespace vocalyse {

class PageText {
 public:
  // descriptor: the staged file's, or -1 to write file_name whole.
  PageText(const std::string& file_name, int descriptor);
  ~PageText();
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;

  void write(std::string_view text);
  void write(const char* text, size_t length) { write(std::string_view(text, length)); }
  void write_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text with &, < and > escaped.
  void write_html_text(std::string_view text);
  // "name":"value", the value a JSON string whose '<' is written \u003c.
  void write_json_field(std::string_view name, std::string_view value);
  // Bytes as base64, continued by the next call; end_base64 writes the rest.
  void write_base64(const unsigned char* bytes, size_t count);
  void end_base64();
  // Puts the page in place (or ends the staged file).
  void commit();

 private:
  void put(const char* bytes, size_t count);
  void base64_group(const unsigned char* group, size_t count);

  std::string file_name_;
  std::optional<WholeFile> whole_;
  std::FILE* stream_ = nullptr;
  unsigned char pending_[3] = {};
  size_t pending_count_ = 0;
  size_t line_length_ = 0;
};

}  // namespace vocalyse
