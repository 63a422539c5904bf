#include "framework/gtk/bridge_script.h"

#include "framework/bridge_message.h"

namespace okd::fw::gtk {

// Both worlds exchange {okdBridge: "call", id, message} and
// {okdBridge: "answer", id, ok, value} through window.postMessage.

std::string bridge_script(const Config& config) {
  std::string script;
  if (config.freeze_prototype) script += "Object.freeze(Object.prototype);\n";
  if (!config.global_bridge) return script;
  // Everything the bridge uses is taken now, before any page script can
  // replace it; the page only ever sees the frozen object.
  script += R"JS((function () {
  "use strict";
  var post = window.postMessage.bind(window);
  var listen = window.addEventListener.bind(window);
  var stringify = JSON.stringify, parse = JSON.parse, P = Promise, S = String;
  var pending = Object.create(null);
  var next = 0;
  function text(e) {
    return e && typeof e.message === "string" ? e.message : S(e);
  }
  listen("message", function (event) {
    var d = event.source === window ? event.data : null;
    if (!d || d.okdBridge !== "answer" || typeof d.id !== "number") return;
    var call = pending[d.id];
    if (!call) return;
    delete pending[d.id];
    if (!d.ok) return call.reject(S(d.value));
    try {
      call.resolve(typeof d.value === "string" ? parse(d.value) : null);
    } catch (e) {
      call.reject(text(e));
    }
  });
  function invoke(name, args) {
    var message;
    try {
      message = stringify({ name: S(name), args: args === undefined ? null : args });
    } catch (e) {
      return P.reject(text(e));
    }
    return new P(function (resolve, reject) {
      var id = ++next;
      pending[id] = { resolve: resolve, reject: reject };
      post({ okdBridge: "call", id: id, message: message }, "*");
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

std::string bridge_world_script() {
  // Only what the main frame's document posted to itself counts: a message
  // from a frame has another source, and one the page dispatched by hand is
  // not trusted. The stamp is location.href of this document now.
  std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[")JS";
  script += kBridgeChannel;
  script += R"JS("];
  if (!channel) return;
  var send = channel.postMessage.bind(channel);
  var post = window.postMessage.bind(window);
  var stringify = JSON.stringify, S = String;
  var longest = )JS";
  script += std::to_string(kBridgeMessageMaxLength);
  script += R"JS(, invalid = ")JS";
  script += kInvalidMessageText;
  script += R"JS(";
  function answer(id, ok, value) {
    post({ okdBridge: "answer", id: id, ok: ok, value: value }, "*");
  }
  window.addEventListener("message", function (event) {
    if (!event.isTrusted || event.source !== window) return;
    var d = event.data;
    if (!d || d.okdBridge !== "call" || typeof d.id !== "number" ||
        typeof d.message !== "string")
      return;
    var id = d.id;
    // The program refuses longer ones too; refused here they never cost
    // its main loop the copy.
    var envelope = d.message.length > longest ? "" :
        stringify({ page: S(location.href), message: d.message });
    if (!envelope || envelope.length > longest) return answer(id, false, invalid);
    send(envelope).then(function (value) {
      answer(id, true, typeof value === "string" ? value : null);
    }, function (e) {
      answer(id, false, e && typeof e.message === "string" ? e.message : S(e));
    });
  });
})();
)JS";
  return script;
}

}  // namespace okd::fw::gtk
