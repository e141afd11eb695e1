// A page-script module of the tests only (built into the tests' copy of the extension): a page
// asks the box through it and reads the notices of the name "probe" and its frame's settings.
(function(rt, global) {
  'use strict';
  var seen = [];
  rt.on('probe', function(record) { seen.push(JSON.stringify(record)); });
  Object.defineProperty(global, 'boxProbe', {
    value: Object.freeze({
      request: function(name, record) { rt.request(name, record); },
      notices: function() { return seen.join('|'); },
      settings: function() { return JSON.stringify(rt.settings); }
    })
  });
})
