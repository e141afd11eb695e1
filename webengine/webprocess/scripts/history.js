// history.back(), forward() and go(n) ask the box for the step, which keeps the floor that
// "clearHistory" sets, when the box's settings say it takes them ("history"); go(0) and go()
// reload as the engine does. The receiver check stays the
// engine's (a TypeError on anything but a History); n converts as the engine converts a long
// (a value that is no number is 0). All answer undefined.
(function(rt, global) {
  'use strict';
  var H = typeof global.History === 'function' ? global.History.prototype : null;
  if (!H || rt.settings.history !== true) return;
  var lengthOf = Object.getOwnPropertyDescriptor(H, 'length');
  var nativeGo = H.go;
  if (!lengthOf || !lengthOf.get || typeof nativeGo !== 'function') return;
  function step(self, delta) {
    lengthOf.get.call(self);  // the engine's receiver check
    if (delta === 0) return nativeGo.call(self, 0);
    rt.request('history', {delta: delta});
    return undefined;
  }
  function replace(name, fn) {
    var d = Object.getOwnPropertyDescriptor(H, name);
    if (!d || !d.configurable) return;
    Object.defineProperty(H, name, {
      configurable: true, enumerable: d.enumerable, writable: d.writable !== false, value: fn
    });
  }
  replace('back', {back: function() { return step(this, -1); }}.back);
  replace('forward', {forward: function() { return step(this, 1); }}.forward);
  replace('go', {go: function(delta) { return step(this, Number(delta) | 0); }}.go);
})
