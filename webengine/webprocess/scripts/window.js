// window.moveTo and window.resizeTo ask the box, which moves the requesting view's window: a
// page widget through the browser application, any other view within the screen. Arguments
// are truncated toward zero; fewer than two throw a TypeError (as the engine's own do), and a
// value that is not a finite number makes the call do nothing. Both answer undefined.
// The texts of alert, confirm and prompt reach the box as C strings, which a NUL would cut:
// each NUL becomes U+FFFD (the replacement character) before the engine's own dialog runs.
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

  var nul = /\u0000/g, StringOf = String, call = Function.prototype.call;
  var apply = call.bind(Function.prototype.apply), replaceIn = call.bind(String.prototype.replace);
  // A text argument as the engine would read it, its NULs replaced; anything the engine would
  // refuse or read another way (undefined, a symbol) goes through as it is.
  function whole(v) {
    if (v === undefined || typeof v === 'symbol') return v;
    return replaceIn(StringOf(v), nul, '\ufffd');
  }
  function wrapDialog(name) {
    var d = Object.getOwnPropertyDescriptor(global, name);
    if (!d || !d.configurable || typeof d.value !== 'function') return;
    var own = d.value;
    var fn = {
      [name]: function() {
        var args = [];
        for (var i = 0; i < arguments.length && i < 2; ++i) args.push(whole(arguments[i]));
        return apply(own, this, args);
      }
    }[name];
    Object.defineProperty(global, name, {
      configurable: true, enumerable: d.enumerable, writable: d.writable !== false, value: fn
    });
  }
  wrapDialog('alert');
  wrapDialog('confirm');
  wrapDialog('prompt');
})
