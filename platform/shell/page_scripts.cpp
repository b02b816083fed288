// The page globals the shell adds to every page, before any script of the page.
//
// The public page API, window.__VARLO__, wraps invoke("plugin:<set>|<command>",
// args) for each of the shell's own sets. Its shapes, the same in every set:
// - A window (and its one web view) is named by its label; `label` may be left
//   out and then means the caller's own window.
// - Positions are {x, y} and sizes {width, height}, in logical pixels, on the
//   screen for windows and inside the window for web views.
// - A monitor is {name, position, size, workArea: {position, size}, scaleFactor}
//   or null.
// - Bytes travel as base64 text in JSON, or as the raw body of the call; the
//   wrappers take and give Uint8Array.
// - Images and menus are resources: the shell holds them for the page that
//   made them and names them by a number, `rid`; they go with that page (a new
//   page load or the window's end) or with resources.close(rid).
// - Failures reject the promise with one line of text: an argument that does
//   not fit is "invalid args `<key>` for command `<command>`: <reason>", as for
//   the app's own commands; anything else is "<command>: <reason>".
//
//   window   title, innerPosition, innerSize, outerPosition, outerSize,
//            scaleFactor, currentMonitor, primaryMonitor, availableMonitors,
//            cursorPosition, theme ("light" | "dark"), isAlwaysOnTop,
//            isClosable, isDecorated, isEnabled, isFocused, isFullscreen,
//            isMaximizable, isMaximized, isMinimizable, isMinimized,
//            isResizable, isVisible, toggleMaximize: each (label?);
//            monitorFromPoint(x, y, label?); getAll() -> [label].
//            ("activity_name" and "scene_identifier" mean nothing here and are
//            refused.)
//   webview  getAll() -> [{label, windowLabel}], position(label?),
//            size(label?), toggleDevtools(label?) (refused unless the shell
//            turned developer tools on).
//   path     basename(path, ext?), dirname(path), extname(path),
//            isAbsolute(path), normalize(path), join(...paths),
//            resolve(...paths) (from the shell's working folder),
//            resolveDirectory(directory, path?) for "home", "config", "data",
//            "cache", "state", "runtime", "temp", "desktop", "document",
//            "download", "music", "picture", "public", "template", "video" and
//            the app's own "appConfig", "appData", "appLocalData", "appCache",
//            "appState", "appLog" (under the app's identifier); `path` must
//            stay inside the folder. Text rules only: no file is looked at.
//   image    fromBytes(bytes) (PNG, JPEG, GIF, BMP, ICO, ... through
//            gdk-pixbuf), fromPath(path), new(rgba, width, height) -> rid;
//            rgba(rid) -> straight RGBA bytes, rows from the top;
//            size(rid) -> {width, height}.
//   resources close(rid).
//   menu     new(items?), createDefault() -> rid. An item is
//            {id?, kind?: "normal" | "check" | "separator" | "submenu",
//             text?, enabled?, checked?, accelerator? (GTK's form, such as
//             "<Control>q"), role?, icon? (an image rid), items? (a
//             submenu's)}; ids are unique in a menu ("item-<n>" when left out).
//            Roles act in the window the menu shows in: "undo", "redo", "cut",
//            "copy", "paste", "select_all", "minimize", "maximize",
//            "fullscreen", "close". append/prepend(rid, items, parent?),
//            insert(rid, items, position, parent?), remove(rid, item),
//            removeAt(rid, position, parent?) -> the item, items(rid, parent?),
//            get(rid, item) -> item | null, text/isEnabled/isChecked(rid, item),
//            setText(rid, item, text), setEnabled(rid, item, enabled),
//            setChecked(rid, item, checked), setAccelerator(rid, item, accel |
//            null), setIcon(rid, item, imageRid | null), popup(rid, {label?, x?,
//            y?}) (at the pointer unless x and y are given),
//            setAsWindowMenu(rid, label?), setAsAppMenu(rid) (every open
//            window). onItem(handler): a chosen item calls handler with
//            {menu, item, checked?}, in the page that made the menu only.
//   app      getName, getVersion, getIdentifier, getShellVersion,
//            getBundleType, supportsMultipleWindows; onWindowClosed(handler):
//            handler gets {label} when a window of the app closes. Each
//            listening call gives back a function that stops it.
#include "platform/shell/ipc.h"

namespace varlo::shell {

namespace {

// The internal bridge object. It keeps its own references to fetch and the
// other built-ins it relies on, so a page that replaces them later does not
// change how commands travel.
//
// Events: the bridge makes a secret for its document, sends it with every
// listen (of the event set and of the app's lifecycle events), and takes a delivery only when it
// presents that secret, so events meant for one document never reach the next one shown in the same
// view.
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
    var listens = name === "plugin:event|listen" || name === "plugin:app|register_listener";
    if (listens && args !== null && typeof args === "object" && !raw) {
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

  // ---- The shell's own sets (shapes in this file's header comment).
  function builtinSets() {
    function call(set, name, args) { return invoke("plugin:" + set + "|" + name, args || {}); }
    function labelled(set, name) {
      return function (label) { return call(set, name, label === undefined ? {} : { label: label }); };
    }
    function camel(name) { return name.replace(/_([a-z])/g, function (m, c) { return c.toUpperCase(); }); }
    function toBase64(bytes) {
      var u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes.buffer || bytes, bytes.byteOffset || 0, bytes.byteLength);
      var text = "";
      for (var i = 0; i < u8.length; i += 0x8000) text += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
      return btoa(text);
    }
    function fromBase64(text) {
      var raw = atob(text);
      var out = new Uint8Array(raw.length);
      for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
      return out;
    }
    var win = {
      getAll: function () { return call("window", "get_all_windows"); },
      toggleMaximize: labelled("window", "internal_toggle_maximize"),
      monitorFromPoint: function (x, y, label) { return call("window", "monitor_from_point", { x: x, y: y, label: label }); },
      activityName: labelled("window", "activity_name"),
      sceneIdentifier: labelled("window", "scene_identifier"),
    };
    ["title", "inner_position", "inner_size", "outer_position", "outer_size", "scale_factor",
     "current_monitor", "primary_monitor", "available_monitors", "cursor_position", "theme",
     "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
     "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
     "is_visible"].forEach(function (n) { win[camel(n)] = labelled("window", n); });
    function onePath(name) { return function (path) { return call("path", name, { path: path }); }; }
    function manyPaths(name) {
      return function () { return call("path", name, { paths: Array.prototype.slice.call(arguments) }); };
    }
    function item(name, key) {
      return function (rid, id, value) {
        var args = { rid: rid, item: id };
        if (key) args[key] = value === undefined ? null : value;
        return call("menu", name, args);
      };
    }
    function onLifecycle(event) {
      return function (handler) {
        var id = ipc.__register(handler, "varlo://app/" + event);
        return call("app", "register_listener", { event: event, handler: id }).then(function () {
          return function () {
            ipc.__forget(id);
            return call("app", "remove_listener", { event: event, handler: id });
          };
        });
      };
    }
    function appQuery(name) { return function () { return call("app", name); }; }
    return {
      window: Object.freeze(win),
      webview: Object.freeze({
        getAll: function () { return call("webview", "get_all_webviews"); },
        position: labelled("webview", "webview_position"),
        size: labelled("webview", "webview_size"),
        toggleDevtools: labelled("webview", "internal_toggle_devtools"),
      }),
      path: Object.freeze({
        basename: function (path, ext) { return call("path", "basename", { path: path, ext: ext }); },
        dirname: onePath("dirname"),
        extname: onePath("extname"),
        isAbsolute: onePath("is_absolute"),
        normalize: onePath("normalize"),
        join: manyPaths("join"),
        resolve: manyPaths("resolve"),
        resolveDirectory: function (directory, path) {
          return call("path", "resolve_directory", { directory: directory, path: path });
        },
      }),
      image: Object.freeze({
        fromBytes: function (bytes) {
          return invoke("plugin:image|from_bytes", bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes);
        },
        fromPath: function (path) { return call("image", "from_path", { path: path }); },
        new: function (rgba, width, height) {
          return call("image", "new", { rgba: toBase64(rgba), width: width, height: height });
        },
        rgba: function (rid) { return call("image", "rgba", { rid: rid }).then(fromBase64); },
        size: function (rid) { return call("image", "size", { rid: rid }); },
      }),
      resources: Object.freeze({ close: function (rid) { return call("resources", "close", { rid: rid }); } }),
      menu: Object.freeze({
        new: function (items) { return call("menu", "new", { items: items }); },
        createDefault: function () { return call("menu", "create_default"); },
        append: function (rid, items, parent) { return call("menu", "append", { rid: rid, items: items, parent: parent }); },
        prepend: function (rid, items, parent) { return call("menu", "prepend", { rid: rid, items: items, parent: parent }); },
        insert: function (rid, items, position, parent) {
          return call("menu", "insert", { rid: rid, items: items, position: position, parent: parent });
        },
        remove: item("remove"),
        removeAt: function (rid, position, parent) { return call("menu", "remove_at", { rid: rid, position: position, parent: parent }); },
        items: function (rid, parent) { return call("menu", "items", { rid: rid, parent: parent }); },
        get: item("get"),
        text: item("text"),
        setText: item("set_text", "text"),
        isEnabled: item("is_enabled"),
        setEnabled: item("set_enabled", "enabled"),
        isChecked: item("is_checked"),
        setChecked: item("set_checked", "checked"),
        setAccelerator: item("set_accelerator", "accelerator"),
        setIcon: item("set_icon", "icon"),
        popup: function (rid, at) {
          var o = at || {};
          return call("menu", "popup", { rid: rid, label: o.label, x: o.x, y: o.y });
        },
        setAsWindowMenu: function (rid, label) { return call("menu", "set_as_window_menu", { rid: rid, label: label }); },
        setAsAppMenu: function (rid) { return call("menu", "set_as_app_menu", { rid: rid }); },
        onItem: function (handler) { return listen("varlo://menu-item", handler); },
      }),
      app: Object.freeze({
        getName: appQuery("name"),
        getVersion: appQuery("version"),
        getIdentifier: appQuery("identifier"),
        getShellVersion: appQuery("shell_version"),
        getBundleType: appQuery("bundle_type"),
        supportsMultipleWindows: appQuery("supports_multiple_windows"),
        onWindowClosed: onLifecycle("window-closed"),
      }),
    };
  }
  // ---- End of the shell's own sets.
  Object.defineProperty(window, "__VARLO__", {
    value: Object.freeze(Object.assign({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    }, builtinSets())),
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
