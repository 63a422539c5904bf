#include "framework/gtk/bridge_text.h"

#include <glib-object.h>

namespace okd::fw::gtk {

std::optional<std::string> take_bridge_text(JSCValue* value, std::size_t max_length) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  // The value lives in the program's own script context, which no page can
  // reach, so "length" is the string's own.
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const bool fits = length && jsc_value_is_number(length) &&
                    jsc_value_to_double(length) <= static_cast<double>(max_length);
  if (length) g_object_unref(length);
  if (!fits) return std::nullopt;
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace okd::fw::gtk
