/*
 * Works out whether the desktop prefers dark by asking the D-Bus settings portal first and running
 * gsettings only when the portal yields no usable number. Each source has a reader and a separate
 * pure function that turns the raw value into an answer. Both reads block the calling thread.
 */
#include "host/appearance.h"

#include <gio/gio.h>

#include "core/process.h"
#include "core/text.h"

namespace orvy::host {

std::optional<bool> dark_from_portal_value(std::optional<uint32_t> value) {
  if (!value) return std::nullopt;
  return *value == 1;
}

std::optional<bool> dark_from_gsettings_text(const std::string& text) {
  std::string t = trim_ws(lossy_utf8(text));
  // The size test keeps a lone quote from making size() - 2 wrap around. `'prefer-dark'` goes from
  // 13 characters to 11; `''` becomes empty and so gives nothing.
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  if (t.empty()) return std::nullopt;
  return ascii_lower(t) == "prefer-dark";
}

namespace {

std::optional<uint32_t> read_portal_color_scheme() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // The call waits at most 1000 ms and doesn't start a portal that isn't running.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<uint32_t> out;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  // The portal wraps the value once more in a variant.
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    // The child comes with its own reference, so it must be taken before its parent is released.
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

class DesktopAppearance final : public Appearance {
 public:
  std::optional<bool> prefers_dark() override {
    // This tests for presence, not truth: a portal value of 0 gives false and ends the search.
    if (auto dark = dark_from_portal_value(read_portal_color_scheme())) return dark;
    auto r = run_captured({.argv = {"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}},
                          std::chrono::milliseconds(3000));
    if (!r || !r->status.success()) return std::nullopt;
    return dark_from_gsettings_text(r->out);
  }
};

}  // namespace

std::unique_ptr<Appearance> Appearance::make_default() { return std::make_unique<DesktopAppearance>(); }

}  // namespace orvy::host
