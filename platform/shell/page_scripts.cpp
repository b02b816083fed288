// The page globals the shell adds to every page, before any script of the page.
#include "platform/shell/ipc.h"

namespace varlo::shell {

namespace {

// The internal bridge object. It keeps its own references to fetch and the
// other built-ins it relies on, so a page that replaces them later does not
// change how commands travel.
//
// Events: the bridge makes a secret for its document, sends it with every
// listen, and takes a delivery only when it presents that secret, so events
// meant for one document never reach the next one shown in the same view.
//
// document.domain: a frame that shares a relaxed domain with the top document
// may script it and send with its fetch, as the top document's origin. The
// bridge keeps the top document's domain at its host (setting it to the host
// itself stays a no-op), and refuses to send should it change all the same.
constexpr const char* kBridge = R"JS((function () {
  if (window.__VARLO_IPC__) return;
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var apply = Reflect.apply;
  var handlers = new Map();
  var nextId = 1;
  var secret = (function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += (bytes[i] + 256).toString(16).slice(1);
    return s;
  })();
  var domain = Object.getOwnPropertyDescriptor(Document.prototype, "domain");
  var getDomain = domain && domain.get;
  var host = getDomain ? apply(getDomain, document, []) : "";
  if (getDomain && domain.configurable) {
    Object.defineProperty(Document.prototype, "domain", {
      get: getDomain,
      set: function (value) {
        if (String(value) !== host) {
          throw new DOMException("document.domain cannot be changed in this window", "SecurityError");
        }
      },
      enumerable: domain.enumerable,
      configurable: false,
    });
  }
  function invoke(cmd, args) {
    if (getDomain && apply(getDomain, document, []) !== host) {
      return Promise.reject("commands are not sent from a page whose document.domain was changed");
    }
    var name = String(cmd);
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (name === "plugin:event|listen" && args !== null && typeof args === "object" && !raw) {
      args = { event: args.event, handler: args.handler, secret: secret };
    }
    var body = raw ? args : stringify(args === undefined ? {} : args);
    return send("varlo-ipc://localhost/" + encodeURIComponent(name), {
      method: "POST",
      body: body,
      headers: { "Content-Type": raw ? "application/octet-stream" : "application/json" },
    }).then(
      function (r) {
        return r.text().then(function (t) {
          if (r.ok) return t === "" ? null : JSON.parse(t);
          throw t;
        });
      },
      function (e) {
        throw String((e && e.message) || e);
      }
    );
  }
  function register(fn, event) {
    var id = nextId++;
    handlers.set(id, { fn: fn, event: String(event) });
    return id;
  }
  // Delivered by the shell to the top frame, with the ids of this document's
  // handlers of the event; a handler sees only the event it listens to.
  function deliver(key, ids, event, payload) {
    if (key !== secret) return;
    for (var i = 0; i < ids.length; i++) {
      var h = handlers.get(ids[i]);
      if (h && h.event === event) {
        try {
          h.fn({ event: event, id: ids[i], payload: payload });
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      }
    }
  }
  Object.defineProperty(window, "__VARLO_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      __register: register,
      __forget: function (id) { handlers.delete(id); },
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// The public page API: the invoke entry, events and the shell's own sets.
constexpr const char* kApi = R"JS((function () {
  if (window.__VARLO__) return;
  var ipc = window.__VARLO_IPC__;
  function invoke(cmd, args) { return ipc.invoke(cmd, args); }
  function listen(event, handler) {
    var id = ipc.__register(handler, event);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    });
  }
  function unlisten(event, id) {
    ipc.__forget(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }
  function emit(event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }
  function app(name) { return function () { return invoke("plugin:app|" + name, {}); }; }
  Object.defineProperty(window, "__VARLO__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
      app: Object.freeze({
        getName: app("name"),
        getVersion: app("version"),
        getIdentifier: app("identifier"),
        getShellVersion: app("shell_version"),
      }),
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string platform_page_scripts(const manifest::AppManifest& manifest) {
  std::string s = kBridge;
  if (manifest.app.page_api_enabled) s += kApi;
  return s;
}

}  // namespace varlo::shell
