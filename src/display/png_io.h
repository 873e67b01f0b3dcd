// PNG images of the framebuffer: indexed colour with the 16-colour palette,
// exactly the framebuffer's pixels, and the reverse for tests and checks.
#pragma once

#include <optional>
#include <string>

#include "display/framebuffer.h"

namespace vocalyse {

// Writes the framebuffer to path, whole or not at all (base/whole_file.h: a
// new temporary file beside it, synced and renamed over it, so that a watcher
// never sees half a file). Returns an empty string on success, otherwise the
// reason.
std::string save_png(const Framebuffer& framebuffer, const std::string& path);
// The same as a new file at path (O_CREAT | O_EXCL | O_NOFOLLOW), for a
// folder of the caller's own that nobody else writes or reads: no temporary
// file, no rename. A file that fails is removed.
std::string save_new_png(const Framebuffer& framebuffer, const std::string& path);

// Reads any PNG whose colours all belong to the default palette (transparency
// ignored) into a framebuffer of its size. nullopt with the reason in *error
// when the file cannot be read or holds another colour.
std::optional<Framebuffer> load_png(const std::string& path, std::string* error = nullptr);

}  // namespace vocalyse
