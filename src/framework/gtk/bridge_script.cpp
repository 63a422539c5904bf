#include "framework/gtk/bridge_script.h"

namespace okd::fw::gtk {

std::string bridge_script(const Config& config) {
  std::string script;
  if (config.freeze_prototype) script += "Object.freeze(Object.prototype);\n";
  if (!config.global_bridge) return script;
  // Everything the bridge uses is taken now, before any page script can
  // replace it; the page only ever sees the frozen object.
  script += R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[")JS";
  script += kBridgeChannel;
  script += R"JS("];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, parse = JSON.parse, P = Promise, S = String;
  function text(e) {
    return e && typeof e.message === "string" ? e.message : S(e);
  }
  function invoke(name, args) {
    var message;
    try {
      message = stringify({ name: S(name), args: args === undefined ? null : args });
    } catch (e) {
      return P.reject(text(e));
    }
    return new P(function (resolve, reject) {
      post(message).then(function (answer) {
        try {
          resolve(typeof answer === "string" ? parse(answer) : null);
        } catch (e) {
          reject(text(e));
        }
      }, function (e) {
        reject(text(e));
      });
    });
  }
  Object.defineProperty(window, ")JS";
  script += kBridgeGlobal;
  script += R"JS(", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  return script;
}

}  // namespace okd::fw::gtk
