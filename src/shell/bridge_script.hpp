// The page's side of the script bridge, injected before any script of the page runs.
//   window.__VARNELITH__.invoke(name, args)  -> a promise of the command's one reply; a failure
//                                               rejects with the core's error text (a string)
//   transformCallback(fn, once) -> id          registers a function the shell may call back
//   unregisterCallback(id), runCallback(id, data)
// Events: invoke("plugin:event|listen", {event, target, handler: id}) answers an event id; the
// shell then calls the handler with {event, id, payload}.
#pragma once

namespace vl::shell {

inline constexpr const char* bridge_script = R"JS(
(() => {
  'use strict';
  if (window.__VARNELITH__) return;
  const port = window.webkit.messageHandlers.varnelith;
  const callbacks = new Map();
  let nextId = 1;
  const bridge = {
    invoke(cmd, args) {
      const message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      return port.postMessage(message).then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      });
    },
    transformCallback(fn, once = false) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(data);
    },
  };
  Object.defineProperty(window, '__VARNELITH__', { value: Object.freeze(bridge) });
})();
)JS";

}  // namespace vl::shell
