#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace rure::webview::detail {
namespace {

constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__RURE_IPC__')) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.rure_ipc;
  var token = @TOKEN@;
  var label = @LABEL@;
  var callbacks = new Map();
  var nextCallback = 1;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject('IPC channel unavailable'); return; }
      var text;
      try {
        text = stringify({ token: token, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      channel.postMessage(text).then(function (reply) {
        var r;
        try { r = parse(reply); } catch (e) { reject('malformed IPC reply'); return; }
        if (r && r.ok === true) resolve(r.value === undefined ? null : r.value);
        else reject(r ? r.error : 'malformed IPC reply');
      }, function (e) {
        reject(e && e.message ? e.message : String(e));
      });
    });
  }
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function dispatchEvent(event, payload, targets) {
    for (var i = 0; i < targets.length; i++) {
      var handle = targets[i][1];
      var c = callbacks.get(handle);
      if (!c) continue;
      if (c.once) callbacks.delete(handle);
      try { c.fn({ event: event, id: targets[i][0], payload: payload }); } catch (e) { console.error(e); }
    }
  }
  function sendChannel(id, message) {
    var c = callbacks.get(id);
    if (!c) return;
    try { c.fn(message); } catch (e) { console.error(e); }
  }
  var ipc = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: label }) }),
    __dispatchEvent: dispatchEvent,
    __sendChannel: sendChannel
  });
  Object.defineProperty(window, '__RURE_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__RURE_WEBVIEW__', { value: true, writable: false, configurable: false, enumerable: false });
})();
)JS";

void replace(std::string& text, const std::string& what, const std::string& with) {
    const auto pos = text.find(what);
    if (pos != std::string::npos) text.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& label, const std::string& token) {
    std::string script = kBridge;
    replace(script, "@TOKEN@", nlohmann::json(token).dump());
    replace(script, "@LABEL@", nlohmann::json(label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return script;
}

}  // namespace rure::webview::detail
