// The screen window on SDL2: the framebuffer scaled by a whole number,
// centred in a resizable window, and the keyboard read as the original
// machines delivered it (one code per character key, a zero code and a scan
// code for cursor and function keys).
//
// libSDL2 is loaded when the first window opens, not with the program: the
// library and the thirty-odd libraries it brings (X11, Wayland, PulseAudio,
// D-Bus...) would cost every run's start-up some milliseconds, and most runs
// open no window.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "display/screen_window.h"

namespace vocalyse {
namespace {

// The functions of libSDL2 that the window calls.
#define VOCALYSE_SDL_CALLS(X) \
  X(CreateRenderer) \
  X(CreateTexture) \
  X(CreateWindow) \
  X(DestroyRenderer) \
  X(DestroyTexture) \
  X(DestroyWindow) \
  X(GetDisplayUsableBounds) \
  X(GetError) \
  X(GetTicks64) \
  X(Init) \
  X(PollEvent) \
  X(Quit) \
  X(RenderClear) \
  X(RenderCopy) \
  X(RenderPresent) \
  X(RenderSetIntegerScale) \
  X(RenderSetLogicalSize) \
  X(SetHint) \
  X(SetRenderDrawColor) \
  X(SetWindowMinimumSize) \
  X(StartTextInput) \
  X(UpdateTexture) \
  X(WaitEventTimeout)

struct SdlCalls {
#define VOCALYSE_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  VOCALYSE_SDL_CALLS(VOCALYSE_SDL_POINTER)
#undef VOCALYSE_SDL_POINTER
};

// The library's run-time name on Linux (its soname).
constexpr const char* sdl_library_name = "libSDL2-2.0.so.0";

// libSDL2's functions, looked up once for the process; nullptr with the
// reason in *error when the library or one of them is missing. The library
// stays loaded: SDL keeps threads and handlers of its own.
const SdlCalls* sdl_calls(std::string* error) {
  static const SdlCalls* const loaded = [] () -> const SdlCalls* {
    void* library = ::dlopen(sdl_library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static SdlCalls calls;
    bool found = true;
#define VOCALYSE_SDL_LOOKUP(name)                                                        \
    calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, "SDL_" #name)); \
    found = found && calls.name != nullptr;
    VOCALYSE_SDL_CALLS(VOCALYSE_SDL_LOOKUP)
#undef VOCALYSE_SDL_LOOKUP
    return found ? &calls : nullptr;
  }();
  if (loaded == nullptr && error != nullptr) {
    *error = std::string("the window needs ") + sdl_library_name + ", which could not be loaded";
  }
  return loaded;
}

// Redraws while drawing: at most 25 a second.
constexpr Uint64 redraw_interval_ms = 40;
// How long one wait for events lasts before the interrupt flag is looked at.
constexpr int wait_slice_ms = 50;
// Room kept for the title bar and the panels when choosing the first scale.
constexpr int window_frame_allowance = 48;

// The PC keyboard's scan code of a cursor or function key, -1 for others.
int extended_scan_code(const SDL_Keysym& key) {
  const bool num_lock = (key.mod & KMOD_NUM) != 0;
  switch (key.scancode) {
    case SDL_SCANCODE_F1: return 59;
    case SDL_SCANCODE_F2: return 60;
    case SDL_SCANCODE_F3: return 61;
    case SDL_SCANCODE_F4: return 62;
    case SDL_SCANCODE_F5: return 63;
    case SDL_SCANCODE_F6: return 64;
    case SDL_SCANCODE_F7: return 65;
    case SDL_SCANCODE_F8: return 66;
    case SDL_SCANCODE_F9: return 67;
    case SDL_SCANCODE_F10: return 68;
    case SDL_SCANCODE_F11: return 133;
    case SDL_SCANCODE_HOME: return 71;
    case SDL_SCANCODE_UP: return 72;
    case SDL_SCANCODE_PAGEUP: return 73;
    case SDL_SCANCODE_LEFT: return 75;
    case SDL_SCANCODE_RIGHT: return 77;
    case SDL_SCANCODE_END: return 79;
    case SDL_SCANCODE_DOWN: return 80;
    case SDL_SCANCODE_PAGEDOWN: return 81;
    case SDL_SCANCODE_INSERT: return 82;
    case SDL_SCANCODE_DELETE: return 83;
    default: break;
  }
  // The keypad without Num Lock is a second set of cursor keys; with Num
  // Lock its digits arrive as text.
  if (num_lock) return -1;
  switch (key.scancode) {
    case SDL_SCANCODE_KP_7: return 71;
    case SDL_SCANCODE_KP_8: return 72;
    case SDL_SCANCODE_KP_9: return 73;
    case SDL_SCANCODE_KP_4: return 75;
    case SDL_SCANCODE_KP_6: return 77;
    case SDL_SCANCODE_KP_1: return 79;
    case SDL_SCANCODE_KP_2: return 80;
    case SDL_SCANCODE_KP_3: return 81;
    case SDL_SCANCODE_KP_0: return 82;
    case SDL_SCANCODE_KP_PERIOD: return 83;
    default: return -1;
  }
}

// The character code of a key that SDL delivers without text: Return,
// Escape, Backspace, Tab and the control letters. -1 for others.
int control_code(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return '\r';
    case SDLK_ESCAPE: return 27;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return '\t';
    default: break;
  }
  if ((key.mod & KMOD_CTRL) != 0 && key.sym >= SDLK_a && key.sym <= SDLK_z) {
    return 1 + static_cast<int>(key.sym - SDLK_a);
  }
  return -1;
}

// The video drivers to try, in turn, for the desktop the environment names:
// X11 when DISPLAY is set, then Wayland when WAYLAND_DISPLAY is; one nullptr
// (SDL's choice) when the user names one with SDL_VIDEODRIVER. Empty: no
// desktop to open a window on.
std::vector<const char*> video_drivers() {
  std::vector<const char*> drivers;
  if (std::getenv("SDL_VIDEODRIVER") != nullptr) {
    drivers.push_back(nullptr);
  } else {
    if (std::getenv("DISPLAY") != nullptr) drivers.push_back("x11");
    if (std::getenv("WAYLAND_DISPLAY") != nullptr) drivers.push_back("wayland");
  }
  return drivers;
}

constexpr const char* no_display = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";

// Keys typed ahead of the wait, as the keyboard buffer held them.
class KeyQueue {
 public:
  bool empty() const { return count_ == 0; }
  bool has_room(int codes) const { return count_ + codes <= static_cast<int>(codes_.size()); }
  void push(int code) {
    if (!has_room(1)) return;
    codes_[static_cast<size_t>((first_ + count_) % static_cast<int>(codes_.size()))] = code;
    ++count_;
  }
  int pop() {
    int code = codes_[static_cast<size_t>(first_)];
    first_ = (first_ + 1) % static_cast<int>(codes_.size());
    --count_;
    return code;
  }
  void clear() { count_ = 0; }

 private:
  std::array<int, 32> codes_{};
  int first_ = 0;
  int count_ = 0;
};

class SdlWindow final : public ScreenWindow {
 public:
  SdlWindow(const SdlCalls& sdl, const Framebuffer& framebuffer)
      : sdl_(&sdl),
        framebuffer_(framebuffer),
        argb_(static_cast<size_t>(framebuffer.width()) * static_cast<size_t>(framebuffer.height())) {}
  ~SdlWindow() override { close(); }

  bool open(const std::string& title, std::string* error) {
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    sdl_->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A 640-pixel screen needs no GPU: SDL's own renderer copies it to the
    // window exactly, without loading OpenGL (SDL_RENDER_DRIVER overrides).
    sdl_->SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (!start_video(error)) return false;
    const int width = framebuffer_.width();
    const int height = framebuffer_.height();
    int scale = 1;
    SDL_Rect usable;
    if (sdl_->GetDisplayUsableBounds(0, &usable) == 0) {
      scale = std::max(1, std::min(usable.w / width, (usable.h - window_frame_allowance) / height));
    }
    window_ = sdl_->CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width * scale, height * scale, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) return fail(error);
    sdl_->SetWindowMinimumSize(window_, width, height);
    renderer_ = sdl_->CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) renderer_ = sdl_->CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return fail(error);
    if (sdl_->RenderSetLogicalSize(renderer_, width, height) != 0 ||
        sdl_->RenderSetIntegerScale(renderer_, SDL_TRUE) != 0) {
      return fail(error);
    }
    texture_ = sdl_->CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    if (texture_ == nullptr) return fail(error);
    sdl_->StartTextInput();
    open_ = true;
    show();
    return true;
  }

  bool is_open() const override { return open_; }

  void drawn() override {
    if (!open_ || sdl_->GetTicks64() - last_shown_ms_ < redraw_interval_ms) return;
    pump_events();
    show();
  }

  void show() override {
    if (!open_) return;
    const std::span<const uint8_t> pixels = framebuffer_.pixels();
    for (size_t i = 0; i < pixels.size(); ++i) {
      const Rgb& colour = default_palette[pixels[i] & (palette_size - 1)];
      argb_[i] = 0xff000000u | (Uint32{colour.red} << 16) | (Uint32{colour.green} << 8) | colour.blue;
    }
    sdl_->UpdateTexture(texture_, nullptr, argb_.data(), framebuffer_.width() * 4);
    sdl_->SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->RenderClear(renderer_);
    sdl_->RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl_->RenderPresent(renderer_);
    last_shown_ms_ = sdl_->GetTicks64();
    needs_redraw_ = false;
  }

  int next_input() override {
    while (open_) {
      if (!keys_.empty()) return keys_.pop();
      check_interrupt();
      SDL_Event event;
      if (sdl_->WaitEventTimeout(&event, wait_slice_ms) != 0) {
        handle(event);
        pump_events();
      }
      if (needs_redraw_) show();
    }
    return window_closed_input;
  }

  void close() override {
    open_ = false;
    keys_.clear();
    if (texture_ != nullptr) sdl_->DestroyTexture(texture_);
    if (renderer_ != nullptr) sdl_->DestroyRenderer(renderer_);
    if (window_ != nullptr) sdl_->DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    if (sdl_started_) sdl_->Quit();
    sdl_started_ = false;
  }

 private:
  // Starts SDL's video on the desktop the environment names: X11 when
  // DISPLAY is set, else Wayland when WAYLAND_DISPLAY is. SDL's own fallbacks
  // (an invisible offscreen or dummy screen) would swallow the pages, so they
  // are used only when the user names a driver with SDL_VIDEODRIVER.
  bool start_video(std::string* error) {
    const std::vector<const char*> drivers = video_drivers();
    if (drivers.empty()) {
      if (error != nullptr) *error = no_display;
      return false;
    }
    for (const char* driver : drivers) {
      if (driver != nullptr) sdl_->SetHint(SDL_HINT_VIDEODRIVER, driver);
      if (sdl_->Init(SDL_INIT_VIDEO) == 0) {
        sdl_started_ = true;
        return true;
      }
    }
    return fail(error);
  }

  bool fail(std::string* error) {
    if (error != nullptr) *error = sdl_->GetError();
    close();
    return false;
  }

  void pump_events() {
    SDL_Event event;
    while (open_ && sdl_->PollEvent(&event) != 0) handle(event);
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        close();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          close();
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   event.window.event == SDL_WINDOWEVENT_RESTORED) {
          needs_redraw_ = true;
        }
        break;
      case SDL_KEYDOWN:
        key_down(event.key.keysym, event.key.repeat != 0);
        break;
      case SDL_TEXTINPUT:
        text_input(event.text.text);
        break;
      default:
        break;
    }
  }

  void key_down(const SDL_Keysym& key, bool repeated) {
    if (key.scancode == SDL_SCANCODE_PRINTSCREEN || key.scancode == SDL_SCANCODE_F12) {
      if (!repeated) keys_.push(hard_copy_input);
      return;
    }
    if ((key.mod & KMOD_CTRL) != 0 && key.sym == SDLK_c) {
      // Ctrl-C in the window ends the run as it does in the terminal.
      simulate_interrupt(SIGINT);
      return;
    }
    int code = control_code(key);
    if (code >= 0) {
      keys_.push(code);
      return;
    }
    int scan_code = extended_scan_code(key);
    if (scan_code >= 0 && keys_.has_room(2)) {
      keys_.push(0);
      keys_.push(scan_code);
    }
  }

  // One code per character: ASCII as it is, Latin-1 letters as their code,
  // anything else as '?'.
  void text_input(const char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; bytes[i] != 0;) {
      unsigned char lead = bytes[i];
      size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      int code = '?';
      if (length == 1) {
        code = lead < 0x80 ? lead : '?';
      } else if (length == 2 && bytes[i + 1] != 0) {
        int point = ((lead & 0x1f) << 6) | (bytes[i + 1] & 0x3f);
        if (point < 0x100) code = point;
      }
      keys_.push(code);
      for (size_t k = 0; k < length && bytes[i] != 0; ++k) ++i;
    }
  }

  const SdlCalls* sdl_;
  const Framebuffer& framebuffer_;
  std::vector<Uint32> argb_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool sdl_started_ = false;
  bool open_ = false;
  bool needs_redraw_ = false;
  Uint64 last_shown_ms_ = 0;
  KeyQueue keys_;
};

}  // namespace

std::unique_ptr<ScreenWindow> open_screen_window(const Framebuffer& framebuffer,
                                                 const std::string& title, std::string* error) {
  // Without a desktop the library is not loaded at all.
  if (video_drivers().empty()) {
    if (error != nullptr) *error = no_display;
    return nullptr;
  }
  const SdlCalls* sdl = sdl_calls(error);
  if (sdl == nullptr) return nullptr;
  auto window = std::make_unique<SdlWindow>(*sdl, framebuffer);
  // Threads that SDL or its libraries start leave the signals to the run's
  // thread.
  InterruptsBlocked blocked;
  if (!window->open(title, error)) return nullptr;
  return window;
}

bool window_support_built() { return true; }

}  // namespace vocalyse
