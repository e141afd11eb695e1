// The runtime the box's page scripts share in one frame: the frame's settings from the box,
// the sender of page requests and the dispatcher of the box's page notices. The extension
// evaluates it in the page's own script world before any script of the page runs and hands
// each module to use(); the object it answers stays with the extension.
(function(global, send, settings) {
  'use strict';
  var listeners = Object.create(null);
  var own = Object.prototype.hasOwnProperty;
  var state = settings && typeof settings === 'object' ? settings : {};
  var services = Object.create(null);
  var rt = Object.freeze({
    // The settings record of the frame; "settings" notices update it.
    settings: state,
    // Asks the box for something: a name and a record of plain fields. The box decides.
    request: function(name, record) {
      send(String(name), record && typeof record === 'object' ? record : {});
    },
    // Calls fn(record) for every page notice of that name.
    on: function(name, fn) {
      if (typeof fn !== 'function') return;
      (listeners[name] || (listeners[name] = [])).push(fn);
    },
    // What one module offers the modules after it, under a name (the first offer stays).
    provide: function(name, service) {
      if (!(name in services)) services[name] = service;
    },
    // A service an earlier module provided, or undefined.
    service: function(name) {
      return services[name];
    }
  });
  return {
    use: function(module) {
      try { module(rt, global); } catch (e) {}
    },
    // What a module provided, for the extension (the box's requests into the page).
    service: function(name) {
      return services[name];
    },
    notice: function(name, record) {
      record = record && typeof record === 'object' ? record : {};
      if (name === 'settings')
        for (var k in record) if (own.call(record, k)) state[k] = record[k];
      var list = listeners[name];
      if (!list) return;
      list.slice().forEach(function(fn) {
        try { fn(record); } catch (e) {}
      });
    }
  };
})
