// The screen a page sees is the box's: its width and height are the view's screen setting
// (the configured or declared size, else the display's), the whole of it is available, and
// colours are 24 bits deep. "settings" notices change the size at once.
(function(rt, global) {
  'use strict';
  var proto = global.Screen && global.Screen.prototype;
  if (!proto) return;
  var s = rt.settings;
  function size(field, display) {
    var v = s[field];
    if (typeof v === 'number' && v > 0) return v;
    v = s[display];
    return typeof v === 'number' && v > 0 ? v : 0;
  }
  var values = {
    width: function() { return size('screenWidth', 'displayWidth'); },
    height: function() { return size('screenHeight', 'displayHeight'); },
    availWidth: function() { return size('screenWidth', 'displayWidth'); },
    availHeight: function() { return size('screenHeight', 'displayHeight'); },
    availLeft: function() { return 0; },
    availTop: function() { return 0; },
    colorDepth: function() { return 24; },
    pixelDepth: function() { return 24; }
  };
  Object.keys(values).forEach(function(name) {
    var d = Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.configurable || typeof d.get !== 'function') return;
    var read = values[name];
    Object.defineProperty(proto, name, {
      configurable: true, enumerable: d.enumerable,
      get: { [name]: function() { return read(); } }[name]
    });
  });
})
