// Shared by the built-in pages: the box's time and clock, the key list and the "media" object check.
var Box = (function () {
  var started = Date.now();
  function two(n) { return (n < 10 ? '0' : '') + n; }
  // The box's local time, as the programme times are given: the broadcast's UTC time with the
  // broadcast's zone offset (Tavrix.misc.UTCTime and .timeZone) once the box has taken a time
  // from the broadcast, and the host's time in the host's zone before that (the box's own clock
  // then still counts from 1970). `broadcast` says which of the two it is.
  function now() {
    try {
      var utc = String(Tavrix.misc.UTCTime), zone = Number(Tavrix.misc.timeZone);
      var m = /^(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)$/.exec(utc);
      if (m && Number(m[1]) >= 2000 && isFinite(zone)) {
        var d = new Date(Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) + zone * 1000);
        return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(),
                 hours: d.getUTCHours(), minutes: d.getUTCMinutes(), seconds: d.getUTCSeconds(), broadcast: true };
      }
    } catch (e) {}
    var h = new Date();
    return { year: h.getFullYear(), month: h.getMonth() + 1, day: h.getDate(), hours: h.getHours(),
             minutes: h.getMinutes(), seconds: h.getSeconds(), broadcast: false };
  }
  function clockText(t, seconds) {
    return two(t.hours) + ':' + two(t.minutes) + (seconds ? ':' + two(t.seconds) : '');
  }
  function dateText(t) { return t.year + '-' + two(t.month) + '-' + two(t.day); }
  function tick() {
    var t = now();
    var clock = document.getElementById('clock');
    if (clock) clock.textContent = clockText(t, true);
    var date = document.getElementById('date');
    if (date) date.textContent = dateText(t);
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

  return { now: now, clockText: clockText, dateText: dateText, startClock: startClock, watchKeys: watchKeys,
           showMedia: showMedia };
})();
