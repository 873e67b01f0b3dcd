// Placeholder sinks: they create their files and write nothing yet.
#include "exports.h"

#include "result_writer.h"

namespace vocalyse {
namespace {

class EmptySink : public FrameSink {
 public:
  explicit EmptySink(const std::string& file_name) { file_.create(file_name); }
  void begin(const WavInfo&, const AnalysisConditions&) override {}
  void write_frame(const FrameResult&) override {}
  void flush() override { file_.flush(); }
  void finish() override { file_.close(); }

 private:
  OutputFile file_;
};

}  // namespace

std::unique_ptr<FrameSink> create_csv_sink(const std::string& file_name) {
  return std::make_unique<EmptySink>(file_name);
}
std::unique_ptr<FrameSink> create_pitchtier_sink(const std::string& file_name) {
  return std::make_unique<EmptySink>(file_name);
}

}  // namespace vocalyse
