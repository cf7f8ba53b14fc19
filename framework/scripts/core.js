// The page's host object, window.__VEMO_HOST__: the command, event, window and
// facility entry points the web application uses, built on the bridge's
// window.__VEMO_IPC__ and frozen so that no page script can replace them.
(function () {
  var ipc = window.__VEMO_IPC__;
  if (!ipc || window.__VEMO_HOST__) return;
  function invoke(cmd, args) {
    return ipc.invoke(cmd, args);
  }
  function plugin(area, cmd, args) {
    return ipc.invoke('plugin:' + area + '|' + cmd, args);
  }
  function member(obj, name, value) {
    Object.defineProperty(obj, name, {
      value: Object.freeze(value),
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }
  function LogicalSize(width, height) {
    this.type = 'Logical';
    this.width = width;
    this.height = height;
  }
  function PhysicalSize(width, height) {
    this.type = 'Physical';
    this.width = width;
    this.height = height;
  }
  function LogicalPosition(x, y) {
    this.type = 'Logical';
    this.x = x;
    this.y = y;
  }
  function PhysicalPosition(x, y) {
    this.type = 'Physical';
    this.x = x;
    this.y = y;
  }
  function sizeValue(s) {
    return s == null ? null : { width: Number(s.width), height: Number(s.height) };
  }
  var event = {
    listen: function (name, handler) {
      return ipc.listen(name, handler);
    },
    once: function (name, handler) {
      var stop = null,
        done = false;
      return ipc
        .listen(name, function (e) {
          if (done) return;
          done = true;
          if (stop) stop();
          handler(e);
        })
        .then(function (u) {
          stop = u;
          if (done) u();
          return u;
        });
    },
    emit: function (name, payload) {
      return plugin('event', 'emit', { event: name, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, name, payload) {
      return plugin('event', 'emit_to', {
        target: target,
        event: name,
        payload: payload === undefined ? null : payload,
      });
    },
  };
  var dropEvents = {
    'vemo://drag-enter': 'enter',
    'vemo://drag-over': 'over',
    'vemo://drag-drop': 'drop',
    'vemo://drag-leave': 'leave',
  };
  function onDragDropEvent(handler) {
    var names = Object.keys(dropEvents);
    return Promise.all(
      names.map(function (n) {
        return ipc.listen(n, function (e) {
          var p = e.payload || {};
          handler({
            event: e.event,
            id: e.id,
            payload: { type: dropEvents[n], paths: p.paths || [], position: p.position || null },
          });
        });
      }),
    ).then(function (stops) {
      return function () {
        stops.forEach(function (s) {
          s();
        });
      };
    });
  }
  function makeWindow(label) {
    function q(cmd) {
      return function () {
        return plugin('window', cmd, { label: label });
      };
    }
    return Object.freeze({
      label: label,
      setSize: function (s) {
        return plugin('window', 'set_size', { label: label, value: sizeValue(s) });
      },
      setMinSize: function (s) {
        return plugin('window', 'set_min_size', { label: label, value: sizeValue(s) });
      },
      center: q('center'),
      setFocus: q('set_focus'),
      title: q('title'),
      isVisible: q('is_visible'),
      isMinimized: q('is_minimized'),
      isMaximized: q('is_maximized'),
      isFocused: q('is_focused'),
      innerSize: q('inner_size'),
      outerSize: q('outer_size'),
      innerPosition: q('inner_position'),
      outerPosition: q('outer_position'),
      scaleFactor: q('scale_factor'),
      listen: function (name, handler) {
        return ipc.listen(name, handler);
      },
      onDragDropEvent: onDragDropEvent,
    });
  }
  var current = makeWindow('main');
  var host = {};
  member(host, 'app', {
    getVersion: function () {
      return plugin('app', 'version');
    },
    getName: function () {
      return plugin('app', 'name');
    },
    getFrameworkVersion: function () {
      return plugin('app', 'framework_version');
    },
    getIdentifier: function () {
      return plugin('app', 'identifier');
    },
    getBundleType: function () {
      return plugin('app', 'bundle_type');
    },
  });
  member(host, 'core', {
    invoke: invoke,
    isHost: function () {
      return true;
    },
  });
  member(host, 'dpi', {
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition,
  });
  member(host, 'event', event);
  member(host, 'image', {
    fromBytes: function (bytes) {
      return plugin('image', 'from_bytes', { bytes: Array.from(bytes || []) });
    },
    fromPath: function (path) {
      return plugin('image', 'from_path', { path: path });
    },
  });
  member(host, 'menu', {
    create: function (options) {
      return plugin('menu', 'new', options || {});
    },
  });
  member(host, 'mocks', { clearMocks: function () {} });
  member(host, 'path', {
    join: function () {
      return plugin('path', 'join', { paths: Array.prototype.slice.call(arguments) });
    },
    basename: function (path, ext) {
      return plugin('path', 'basename', { path: path, ext: ext });
    },
    dirname: function (path) {
      return plugin('path', 'dirname', { path: path });
    },
    extname: function (path) {
      return plugin('path', 'extname', { path: path });
    },
    normalize: function (path) {
      return plugin('path', 'normalize', { path: path });
    },
    isAbsolute: function (path) {
      return plugin('path', 'is_absolute', { path: path });
    },
    resolve: function () {
      return plugin('path', 'resolve', { paths: Array.prototype.slice.call(arguments) });
    },
  });
  member(host, 'tray', {
    create: function (options) {
      return plugin('tray', 'new', options || {});
    },
  });
  member(host, 'webview', {
    getCurrentWebview: function () {
      return Object.freeze({ label: 'main', onDragDropEvent: onDragDropEvent });
    },
  });
  member(host, 'webviewWindow', {
    getCurrentWebviewWindow: function () {
      return current;
    },
  });
  member(host, 'window', {
    getCurrentWindow: function () {
      return current;
    },
    LogicalSize: LogicalSize,
    PhysicalSize: PhysicalSize,
    LogicalPosition: LogicalPosition,
    PhysicalPosition: PhysicalPosition,
  });
  Object.defineProperty(window, '__VEMO_HOST__', {
    value: host,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
