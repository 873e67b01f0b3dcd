/*
 * Builds one HTML table from the summary lines of a batch. Each line is parsed back from CSV, its
 * values are picked by column places looked up in the summary's heading, and they are escaped on
 * their way into a row. Rows follow plan.jobs, and lines is matched to them by index alone, so
 * both must be in the same order. The page is put together in memory first, then written through
 * WholeFile.
 */
#include "run/batch/batch_index.h"

#include <string_view>

#include "base/fault.h"
#include "base/whole_file.h"
#include "run/batch/batch_summary.h"
#include "run/tables/csv_field.h"

namespace vocalyse {
namespace {

// The fields of one summary line (quoted fields undone).
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  read_csv_record(line, 0, fields);
  return fields;
}

// The double quote is escaped too, so the result fits a double-quoted attribute as well as plain
// text. The single quote is not, so attributes here must keep double quotes.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A path below OUTDIR as a link: each component's unsafe bytes
// percent-encoded, the slashes kept.
std::string link_of(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 shifts to a digit from 0 to 15: byte C3 becomes %C3, a
  // space %20.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

void write_corpus_page(const BatchPlan& plan, const CorpusPage& page, const std::string& out_dir,
                       const std::vector<std::string>& lines) {
  // The summary's columns the page shows, by their place in its heading.
  const std::vector<std::string> heading = fields_of(summary_heading);
  auto column = [&](std::string_view name) {
    for (size_t i = 0; i < heading.size(); ++i) {
      if (heading[i] == name) return i;
    }
    return heading.size();
  };
  // These places also hold for lines with provenance, whose extra fields come after the summary's
  // own.
  const size_t status = column("status");
  const size_t message = column("message");
  const size_t duration = column("duration_s");
  const size_t median = column("pitch_median_hz");

  std::string text =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Vocalyse batch</title>\n<style>\n"
      "body { font: 14px/1.4 system-ui, sans-serif; margin: 16px; color: #222; }\n"
      "table { border-collapse: collapse; } th, td { padding: 3px 10px; text-align: left; "
      "border-bottom: 1px solid #ddd; } td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
      ".failed, .interrupted { color: #a33; }\n</style>\n</head>\n<body>\n<h1>Vocalyse batch: " +
      std::to_string(plan.jobs.size()) + (plan.jobs.size() == 1 ? " recording" : " recordings") +
      "</h1>\n<table>\n<tr><th>recording</th><th>status</th><th>duration (s)</th>"
      "<th>median pitch (Hz)</th><th>message</th></tr>\n";
  // The folder out gives out/, and out/ stays as it is, so the cut below leaves no leading slash.
  const std::string prefix = out_dir.empty() || out_dir.back() == '/' ? out_dir : out_dir + "/";
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    const BatchJob& job = plan.jobs[i];
    const std::vector<std::string> f = fields_of(i < lines.size() ? lines[i] : std::string());
    auto field = [&](size_t at) { return at < f.size() ? f[at] : std::string(); };
    // An empty or absent line means the batch never came to this job.
    const std::string state = lines.size() > i && !lines[i].empty() ? field(status) : "not run";
    std::string name = escaped(job.recording.data_file_name);
    for (const JobOutput& output : job.outputs) {
      // Only ok and kept rows get a link; for other states the file may be absent or an earlier
      // run's.
      if (output.kind != page.kind || (state != "ok" && state != "kept")) continue;
      const std::string below = output.path.starts_with(prefix) ? output.path.substr(prefix.size()) : output.path;
      // The path is percent-encoded first, then escaped as an attribute; name was escaped above
      // and must not be escaped twice.
      name = "<a href=\"" + escaped(link_of(below)) + "\">" + name + "</a>";
    }
    text += "<tr><td>" + name + "</td><td class=\"" + escaped(state) + "\">" + escaped(state) +
            "</td><td class=\"n\">" + escaped(field(duration)) + "</td><td class=\"n\">" +
            escaped(field(median)) + "</td><td>" + escaped(field(message)) + "</td></tr>\n";
  }
  text += "</table>\n</body>\n</html>\n";

  WholeFile file(page.path);
  // The chain stops at the first step that fails, and file.error() then gives the reason.
  if (!file.is_open() || !file.write(text.data(), text.size()) || !file.commit()) {
    throw write_error(page.path, "Hint: " + file.error());
  }
}

}  // namespace vocalyse
