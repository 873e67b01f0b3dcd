/*
 * Sends a page's text through one stdio stream, which is either a duplicate of the caller's
 * descriptor or the stream of a WholeFile held here. The writers all end in put, which throws on a
 * short write, so callers check no results. Base64 carries state between calls, so end_base64 has
 * to come before any other text. commit comes last: it clears stream_, and nothing can be written
 * after it.
 */
#include "run/outputs/page_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {
namespace {
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t base64_line = 76;
}  // namespace

PageText::PageText(const std::string& file_name, int descriptor) : file_name_(file_name) {
  if (descriptor >= 0) {
    // The duplicate lets fclose end this stream while the caller's descriptor stays open; 3 keeps
    // it clear of the standard streams' numbers.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    stream_ = own >= 0 ? ::fdopen(own, "w") : nullptr;
    if (stream_ == nullptr) {
      if (own >= 0) ::close(own);
      throw write_error(file_name_, std::string("Hint: ") + std::strerror(errno));
    }
    return;
  }
  whole_.emplace(file_name_);
  if (!whole_->is_open() || (stream_ = whole_->stream()) == nullptr) {
    throw open_error(file_name_, "Hint: the page cannot be written beside " + file_name_ + " (" +
                                     whole_->error() + ")");
  }
}

PageText::~PageText() {
  // A WholeFile's stream is left to whole_; after commit stream_ is null, so nothing is closed
  // twice.
  if (!whole_ && stream_ != nullptr) std::fclose(stream_);
}

void PageText::put(const char* bytes, size_t count) {
  if (count == 0) return;
  if (std::fwrite(bytes, 1, count, stream_) != count) {
    throw write_error(file_name_, std::string("Hint: ") + std::strerror(errno));
  }
}

void PageText::write(std::string_view text) { put(text.data(), text.size()); }

void PageText::write_format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // vsnprintf returns the untruncated length, so the count is capped at the 511 characters that
  // text can hold.
  if (length > 0) put(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

void PageText::write_html_text(std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': write("&amp;"); break;
      case '<': write("&lt;"); break;
      case '>': write("&gt;"); break;
      default: put(&c, 1);
    }
  }
}

void PageText::write_json_field(std::string_view name, std::string_view value) {
  write("\"");
  write(name);
  write("\":\"");
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare below 0x20 and pass unchanged.
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      put(escaped, 2);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      write_format("\\u%04x", c);
    } else {
      put(reinterpret_cast<const char*>(&c), 1);
    }
  }
  write("\"");
}

void PageText::base64_group(const unsigned char* group, size_t count) {
  // Missing bytes count as zero bits and their digits become '=': the single byte 0x4D gives
  // digits 19 and 16, "TQ==".
  const unsigned value = (unsigned{group[0]} << 16) | (count > 1 ? unsigned{group[1]} << 8 : 0u) |
                         (count > 2 ? unsigned{group[2]} : 0u);
  char out[4] = {base64_digits[(value >> 18) & 63], base64_digits[(value >> 12) & 63],
                 count > 1 ? base64_digits[(value >> 6) & 63] : '=', count > 2 ? base64_digits[value & 63] : '='};
  put(out, 4);
  line_length_ += 4;
  if (line_length_ >= base64_line) {
    put("\n", 1);
    line_length_ = 0;
  }
}

void PageText::write_base64(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    pending_[pending_count_++] = bytes[i];
    if (pending_count_ == 3) {
      base64_group(pending_, 3);
      pending_count_ = 0;
    }
  }
}

void PageText::end_base64() {
  if (pending_count_ > 0) base64_group(pending_, pending_count_);
  pending_count_ = 0;
}

void PageText::commit() {
  check_interrupt();
  if (whole_) {
    if (!whole_->commit()) throw write_error(file_name_, "Hint: " + whole_->error());
    stream_ = nullptr;
    return;
  }
  // fclose writes out what is still buffered, so a full disk may show only here; stream_ is
  // cleared before the throw to keep the destructor from closing it again.
  const bool failed = std::fclose(stream_) != 0;
  stream_ = nullptr;
  if (failed) throw write_error(file_name_, std::string("Hint: ") + std::strerror(errno));
}

}  // namespace vocalyse
