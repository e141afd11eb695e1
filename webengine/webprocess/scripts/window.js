// window.moveTo and window.resizeTo ask the box, which moves the requesting view's window: a
// page widget through the browser application, any other view within the screen. Arguments
// are truncated toward zero; fewer than two throw a TypeError (as the engine's own do), and a
// value that is not a finite number makes the call do nothing. Both answer undefined.
(function(rt, global) {
  'use strict';
  var isFinite = Number.isFinite, trunc = Math.trunc;
  function replace(name, fields) {
    var d = Object.getOwnPropertyDescriptor(global, name);
    if (!d || !d.configurable) return;
    var fn = {
      [name]: function(a, b) {
        if (arguments.length < 2)
          throw new TypeError('Not enough arguments');
        var p = Number(a), q = Number(b);
        if (!isFinite(p) || !isFinite(q)) return undefined;
        var record = {};
        record[fields[0]] = trunc(p);
        record[fields[1]] = trunc(q);
        rt.request(name, record);
        return undefined;
      }
    }[name];
    Object.defineProperty(global, name, {
      configurable: true, enumerable: d.enumerable, writable: d.writable !== false, value: fn
    });
  }
  replace('moveTo', ['x', 'y']);
  replace('resizeTo', ['width', 'height']);
})
