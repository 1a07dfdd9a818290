#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace mirvak::shell {

namespace {

// The window label and the back end's transport (`post`) are put in front of
// this at injection.
constexpr std::string_view kBridge = R"JS(
  if (window.__MIRVAK_IPC__) {
    return;
  }
  const handlers = new Map();
  let nextHandler = 1;

  function invoke(cmd, args = {}) {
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

std::string bridge_script(std::string_view label, std::string_view transport) {
    return "(() => {\n  const label = " + nlohmann::json(std::string(label)).dump() + ";\n" +
           std::string(transport) + std::string(kBridge) + "})();\n";
}

}  // namespace mirvak::shell
