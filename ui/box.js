// Shared by the built-in pages: the clock, the key list and the "media" object check.
var Box = (function () {
  var started = Date.now();
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function tick() {
    var now = new Date();
    var clock = document.getElementById('clock');
    if (clock) clock.textContent = two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
    var date = document.getElementById('date');
    if (date) date.textContent = now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate());
    var up = document.getElementById('uptime');
    if (up) up.textContent = Math.floor((Date.now() - started) / 1000) + ' s';
  }
  function startClock() { tick(); setInterval(tick, 1000); }

  function watchKeys(body, max) {
    function add(e) {
      var row = document.createElement('tr');
      [e.type, e.keyCode || 0, e.charCode || 0, e.key || ''].forEach(function (value) {
        var cell = document.createElement('td');
        cell.textContent = String(value);
        row.appendChild(cell);
      });
      body.insertBefore(row, body.firstChild);
      while (body.rows.length > max) body.deleteRow(body.rows.length - 1);
    }
    ['keydown', 'keypress', 'irkeypress'].forEach(function (type) { document.addEventListener(type, add, false); });
  }

  function showMedia() {
    var state = document.getElementById('media');
    var value = document.getElementById('media-value');
    try {
      if (typeof media === 'undefined' || media === null) {
        state.textContent = 'absent';
        return;
      }
      state.textContent = 'present';
      value.textContent = String(media.no_use_at_all);
    } catch (e) {
      state.textContent = 'error: ' + e;
    }
  }

  return { startClock: startClock, watchKeys: watchKeys, showMedia: showMedia };
})();
