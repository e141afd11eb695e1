// A changed file of the broadcast carousel: the box names its path (the carousel's own name
// dropped) to every frame of the page. The frame found by following first children down from
// the top frame to the deepest one reloads when it shows a dvb:// document whose address holds
// that path; it tells the box what it found either way.
(function(rt, global) {
  'use strict';
  rt.on('carousel-reload', function(record) {
    if (!record || typeof record.path !== 'string') return;
    var target = global.top;
    try {
      for (var depth = 0; target.frames.length > 0 && depth < 64; ++depth) target = target.frames[0];
    } catch (e) {
      return;
    }
    if (target !== global.window) return;
    var url = String(global.location.href);
    var path = record.path;
    var matches = url.lastIndexOf('dvb://', 0) === 0 && path.length > 1 && url.indexOf(path.substring(1)) >= 0;
    rt.request('carousel-frame', {url: url, reload: matches});
    if (matches) global.location.reload();
  });
})
