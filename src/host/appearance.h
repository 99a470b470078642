// The desktop's light or dark preference.
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace orvy::host {

class Appearance {
 public:
  virtual ~Appearance() = default;
  // True when the desktop prefers dark, false when it prefers light or has no
  // preference, nothing when it cannot be read.
  virtual std::optional<bool> prefers_dark() = 0;
  // Reads the XDG desktop portal's org.freedesktop.appearance color-scheme, else
  // GNOME's org.gnome.desktop.interface color-scheme.
  static std::unique_ptr<Appearance> make_default();
};

// The portal's color-scheme value: 1 is dark, 0 and 2 are not.
std::optional<bool> dark_from_portal_value(std::optional<uint32_t> value);
// GNOME's setting text, e.g. "'prefer-dark'" (quotes and blanks allowed).
std::optional<bool> dark_from_gsettings_text(const std::string& text);

}  // namespace orvy::host
