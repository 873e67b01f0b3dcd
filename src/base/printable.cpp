#include "base/printable.h"

namespace vocalyse {

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (is_control_character(c)) c = '?';
  }
  return shown;
}

}  // namespace vocalyse
