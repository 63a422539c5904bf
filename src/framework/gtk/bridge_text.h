// Taking a bridge message's text out of the script engine.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <optional>
#include <string>

#include "framework/bridge_message.h"

namespace okd::fw::gtk {

// The text of a message that is a string of at most max_length UTF-16 code
// units; nothing for any other value. The length is read from the engine
// first, so a longer string is refused without being copied or converted.
std::optional<std::string> take_bridge_text(JSCValue* value,
                                            std::size_t max_length = kBridgeMessageMaxLength);

}  // namespace okd::fw::gtk
