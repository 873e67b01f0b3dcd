/*
 * Passes each drawing call to the wrapped device first and records it through emit afterwards, so
 * an operation that throws in the device leaves no line. The constructor settles where the lines
 * go for the whole life of the log: a non-null stream_ means the caller's stream, a null one means
 * file_. Every line is flushed at once, and closegraph ends the log.
 */
#include "display/draw_log.h"

#include <cstdarg>
#include <string>

#include "base/fault.h"

namespace vocalyse {

// The stream is borrowed, not owned: it has to outlive the log.
DrawLog::DrawLog(std::unique_ptr<GraphicsDevice> inner, std::ostream& out)
    : inner_(std::move(inner)), stream_(&out) {
  // Asks inner_, because the parameter inner is null after the move.
  emit("initgraph %d\n", inner_->driver_id());
}

DrawLog::DrawLog(std::unique_ptr<GraphicsDevice> inner, const std::string& file_name)
    : inner_(std::move(inner)) {
  // Has to come before the first emit, which writes to this file since stream_ stays null here.
  file_.create(file_name);
  emit("initgraph %d\n", inner_->driver_id());
}

void DrawLog::emit(const char* format, ...) {
  char text[512];
  std::va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  std::string line;
  // The length excludes the terminating zero: 511 characters fit the buffer, 512 do not and are
  // formatted a second time at full size.
  if (static_cast<size_t>(length) < sizeof text) {
    line.assign(text, static_cast<size_t>(length));
  } else {
    line.resize(static_cast<size_t>(length) + 1);
    // The first pass used the argument list up, so it is started afresh.
    va_start(arguments, format);
    std::vsnprintf(line.data(), line.size(), format, arguments);
    va_end(arguments);
    line.resize(static_cast<size_t>(length));
  }
  if (stream_ != nullptr) {
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
  } else {
    // Written as it happens: a run that ends by a fault keeps its operations.
    file_.write(line.data(), line.size());
    file_.flush();
  }
}

void DrawLog::setcolor(int colour) {
  inner_->setcolor(colour);
  emit("setcolor %d\n", colour);
}

void DrawLog::outtextxy(int x, int y, std::string_view text) {
  inner_->outtextxy(x, y, text);
  // The precision bounds the read, as a string_view need not end in a zero.
  emit("outtextxy %d %d %.*s\n", x, y, static_cast<int>(text.size()), text.data());
}

void DrawLog::rectangle(int left, int top, int right, int bottom) {
  inner_->rectangle(left, top, right, bottom);
  emit("rectangle %d %d %d %d\n", left, top, right, bottom);
}

void DrawLog::line(int x1, int y1, int x2, int y2) {
  inner_->line(x1, y1, x2, y2);
  emit("line %d %d %d %d\n", x1, y1, x2, y2);
}

void DrawLog::moveto(int x, int y) {
  inner_->moveto(x, y);
  emit("moveto %d %d\n", x, y);
}

void DrawLog::lineto(int x, int y) {
  inner_->lineto(x, y);
  emit("lineto %d %d\n", x, y);
}

void DrawLog::cleardevice() {
  inner_->cleardevice();
  emit("cleardevice\n");
}

int DrawLog::getch() {
  // The line appears only after the key has come; which key it was is not recorded.
  int key = inner_->getch();
  emit("getch\n");
  return key;
}

void DrawLog::closegraph() {
  inner_->closegraph();
  emit("closegraph\n");
  // Nothing is drawn after closegraph: a close that fails is a failed write.
  file_.close();
}

}  // namespace vocalyse
