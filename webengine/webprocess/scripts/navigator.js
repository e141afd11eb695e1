// navigator.appName, appVersion, appCodeName and userAgent as the box's settings give them;
// pages whose address names the tablet video site (or "iPad") see the tablet agent when the box
// turns it on. The getters keep the engine's check of their receiver: used on anything but a
// Navigator they throw the engine's TypeError.
(function(rt, global) {
  'use strict';
  var N = typeof global.Navigator === 'function' ? global.Navigator.prototype : null;
  if (!N) return;
  var s = rt.settings;
  var getOwn = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var indexOf = String.prototype.indexOf;
  function documentUrl() {
    try {
      var d = global.document;
      return d ? String(d.URL) : '';
    } catch (e) {
      return '';
    }
  }
  function install(name, value) {
    var d = getOwn(N, name);
    if (!d || !d.get || !d.configurable) return;
    var check = d.get;
    define(N, name, {
      configurable: true, enumerable: d.enumerable,
      get: function() {
        var engine = check.call(this);
        var v = value();
        return typeof v === 'string' ? v : engine;
      }
    });
  }
  install('appName', function() { return s.appName; });
  install('appVersion', function() { return s.appVersion; });
  install('appCodeName', function() { return s.appCodeName; });
  install('userAgent', function() {
    if (typeof s.tabletAgent === 'string' && s.tabletAgent) {
      var url = documentUrl();
      if (indexOf.call(url, 'iPad') >= 0 ||
          (typeof s.tabletHost === 'string' && s.tabletHost && indexOf.call(url, s.tabletHost) >= 0))
        return s.tabletAgent;
    }
    return s.userAgent;
  });
})
