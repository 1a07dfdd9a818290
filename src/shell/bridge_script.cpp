/*
 * Builds the script that links a page to the shell: `invoke` carries a command out through the
 * transport's `post`, and `fire` brings messages back to functions stored by `callback`. `invoke`
 * measures the arguments first and rejects at once what cannot travel, then parses the text reply,
 * resolving with its value or throwing its error. The mouse and link listeners go through the same
 * `invoke`, so a page gets both without calling anything. `label` and `post` are free names in the
 * bridge text, so the text that defines them has to come before it.
 */
#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace mirvak::shell {

namespace {

// The window label and the back end's transport (`post`) are put in front of
// this at injection. The bounds are the shell's own for the arguments, which
// sit one level inside the message (kPageMessageLimits; a test holds them alike).
constexpr std::string_view kBridge = R"JS(
  if (window.__MIRVAK_IPC__) {
    return;
  }
  const maxArgDepth = 512;
  const maxArgBytes = 4194304;
  const handlers = new Map();
  let nextHandler = 1;

  // Why the arguments cannot travel as JSON within the shell's bounds, or null.
  // The transport drops what JSON cannot hold and never answers for what it
  // cannot serialise: refused here, the promise does not wait for ever. The
  // walk keeps its own stack, so depth cannot exhaust the script's.
  function unsendable(args) {
    const pending = [[args, 1]];
    let size = 0;
    while (pending.length > 0) {
      const [value, depth] = pending.pop();
      const type = typeof value;
      if (type === "function" || type === "symbol" || type === "bigint") {
        return `a ${type} cannot be sent`;
      }
      size += type === "string" ? value.length + 3 : 8;
      if (size > maxArgBytes) return `the arguments are larger than ${maxArgBytes} bytes`;
      if (value === null || type !== "object") continue;
      if (depth > maxArgDepth) return `the arguments are nested deeper than ${maxArgDepth} levels`;
      if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) {
        return "binary data (a typed array or buffer) cannot be sent; pass an array";
      }
      for (const key of Object.keys(value)) {
        size += key.length + 4;
        pending.push([value[key], depth + 1]);
      }
    }
    return null;
  }

  function invoke(cmd, args = {}) {
    let refusal;
    try {
      refusal = unsendable(args);
    } catch (error) {
      refusal = `the arguments cannot be read: ${error}`;
    }
    if (refusal) {
      return Promise.reject(`invalid args for command \`${cmd}\`: ${refusal}`);
    }
    return post({ cmd, args }).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  function callback(fn) {
    const id = nextHandler++;
    handlers.set(id, fn);
    return id;
  }
  function dropCallback(id) {
    handlers.delete(id);
  }
  function fire(id, message) {
    const fn = handlers.get(id);
    if (fn) fn(message);
  }

  Object.defineProperty(window, "__MIRVAK_IPC__", {
    value: Object.freeze({ label, invoke, callback, dropCallback, fire }),
    enumerable: false, configurable: false, writable: false,
  });

  // Frameless windows move when pressed inside a drag region, but not on its controls.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest("[data-mirvak-drag-region]")) return;
    if (event.target.closest("button, input, textarea, select, a, [contenteditable]")) return;
    invoke("plugin:window|start_dragging", { label }).catch(() => {});
  }, true);

  // Links that would open a new window go to the system's default handler.
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest("a[href]");
    if (!link || link.target !== "_blank") return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    event.preventDefault();
    invoke("plugin:shell|open", { path: href }).catch(() => {});
  });
)JS";

}  // namespace

// The size check in the script is an estimate made without serialising: `{a: "xy"}` counts 8 for
// the object, 1 + 4 for the key and 2 + 3 for the string, 18 in all. Depth starts at 1 for the
// arguments themselves, so an object at level 512 passes and one at 513 is refused.
std::string bridge_script(std::string_view label, std::string_view transport) {
    // Dumping the label as JSON adds the quotes and escapes, so a quote or backslash in it cannot
    // end the string literal early. All parts share one function body: a bare `return` in the
    // transport or the bridge ends the whole script, and neither the object nor the listeners are
    // installed.
    return "(() => {\n  const label = " + nlohmann::json(std::string(label)).dump() + ";\n" +
           std::string(transport) + std::string(kBridge) + "})();\n";
}

}  // namespace mirvak::shell
