/*
 * Produces the script the shell injects into its page by filling a fixed JavaScript template with
 * the launch key, the page's scheme and host, and the message handler's name. The script runs only
 * in the top frame of the expected origin, keeps the key in a closure, and joins each command
 * message from string pieces before posting it to the shell's handler. Replies come back through
 * settle, which resolves or rejects the pending promise by call id, and events through emit, which
 * calls every listener registered for the event name. A capture-phase mousedown handler turns
 * presses on drag regions into window commands: a double click maximizes or restores, a single
 * press starts a drag.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

#include "lib/config.h"

namespace vantorel::app::shell {
namespace {

// {0}: the key as a JS string literal (Z85 has no quote or backslash), {1}: the page's scheme
// with its colon, {2}: the page's host, {3}: the message handler's name.
constexpr std::string_view kScript = R"JS((function () {{
  "use strict";
  // Only our own page in the top frame gets the key and the channel.
  if (window.top !== window || location.protocol !== "{1}" || location.host !== "{2}") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["{3}"];
  if (!channel) return;
  const KEY = "{0}";
  // Taken now, before any script of the page runs, so that nothing can wrap them later.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const toText = String;
  const Waiter = Promise;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  // The message text is joined from pieces: the key never sits in an object or passes through
  // a function that a script of the page could have replaced or hooked (a toJSON on
  // Object.prototype sees the arguments only). The key is Z85: no quote or backslash.
  function message(id, name, args) {{
    const cmd = stringify(toText(name));
    const body = stringify(args === undefined ? {{}} : args);
    if (typeof body !== "string") throw new TypeError("the arguments cannot be written as JSON");
    return '{{"key":"' + KEY + '","id":' + id + ',"cmd":' + cmd + ',"args":' + body + "}}";
  }}

  function invoke(name, args) {{
    return new Waiter(function (resolve, reject) {{
      const id = nextCall++;
      pending.set(id, {{ resolve: resolve, reject: reject }});
      try {{
        post(message(id, name, args));
      }} catch (error) {{
        pending.delete(id);
        reject(toText(error));
      }}
    }});
  }}

  function listen(event, handler) {{
    const name = String(event);
    return invoke("event|listen", {{ event: name }}).then(function () {{
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {{
        const set = listeners.get(name);
        if (set && set.delete(id)) invoke("event|unlisten", {{ event: name, id: id }}).catch(function () {{}});
      }};
    }});
  }}

  function settle(id, ok, value) {{
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }}

  function emit(event, payload) {{
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {{
      try {{ handler(payload); }} catch (error) {{ console.error(error); }}
    }}
  }}

  define(window, "__VANTOREL__", {{ value: freeze({{ invoke: invoke, listen: listen }}) }});
  define(window, "__VANTOREL_IPC__", {{ value: freeze({{ settle: settle, emit: emit }}) }});

  document.addEventListener("mousedown", function (e) {{
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-drag-region]")) return;
    if (e.target.closest("button, a, input, select, textarea, [role=button]")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "window|toggle_maximize" : "window|start_dragging", {{}}).catch(function () {{}});
  }}, true);
}})();
)JS";

}  // namespace

// The template goes through fmt::format, so every literal brace of the JavaScript is written
// doubled and any single brace added to it would be read as a replacement field. The colon is
// appended because location.protocol includes it: a scheme named "app" must be compared as "app:".
std::string bridge_script(std::string_view key) {
    return fmt::format(kScript, key, std::string(kPageScheme) + ":", kPageHost, kMessageHandler);
}

}  // namespace vantorel::app::shell
