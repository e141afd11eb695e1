// The box's script dialogs (alert, confirm, prompt). Each is a page widget that the browser shows
// and runs modally; the page reads the message from its widget, and ends the modal run by
// minimising itself after writing the answer (selectedButton 1 for OK, the prompt's text).
// A message longer than its box scrolls within it: Page Down and Page Up (the remote's page
// keys) move it by a box less a line; the arrows keep moving the focus.
var Dialog = (function () {
  var WIDTH = 560, HEIGHT = 240, LINE = 28;  // LINE: one line of the message, in pixels
  var self = null, name = '', lastMessage = null;

  function widget() {
    try {
      if (!self && typeof Tavrix !== 'undefined' && Tavrix) {
        self = Tavrix.pageWidgets.getByName(name) || null;
        // The page may start before its widget can be found; the widget takes the dialog's
        // size and place when the page first finds it.
        if (self) place(self);
      }
    } catch (e) {
      self = null;
    }
    return self;
  }

  // The dialog's panel, in the middle of the screen.
  function place(w) {
    w.resizeTo(WIDTH, HEIGHT);
    w.moveTo(Math.round((1280 - WIDTH) / 2), Math.round((720 - HEIGHT) / 2));
    reveal();
  }

  // The page shows nothing until its widget has the panel's size and place: the first dialog
  // shows its widget while the page loads, still at the widget's own start size.
  function reveal() {
    if (document.body) document.body.classList.add('placed');
  }

  var timer = 0;

  function refresh() {
    var w = widget();
    if (!w) return;
    var message;
    try {
      message = w.alertMessage;
    } catch (e) {
      // The middleware's connection closes under the page as the box stops: read no more.
      if (timer) clearInterval(timer);
      timer = 0;
      return;
    }
    if (typeof message !== 'string') message = '';
    if (message !== lastMessage) {
      lastMessage = message;
      var box = document.getElementById('message');
      box.textContent = message;
      box.scrollTop = 0;
      var input = document.getElementById('input');
      if (input) {
        var text = w.inputMessage;
        input.value = typeof text === 'string' ? text : '';
      }
      focusFirst();
    }
  }

  function focusFirst() {
    var first = document.getElementById('input') || document.getElementById('ok');
    if (first) first.focus({ preventScroll: true });
  }

  // Scrolls the message a box less a line down (1) or up (-1): false when it has nothing more
  // that way.
  function scrollMessage(direction) {
    var box = document.getElementById('message');
    var room = box.scrollHeight - box.clientHeight;
    if (room <= 0 || (direction > 0 && box.scrollTop >= room) || (direction < 0 && box.scrollTop <= 0)) return false;
    var step = Math.max(LINE, box.clientHeight - LINE);
    box.scrollTop = Math.max(0, Math.min(room, box.scrollTop + direction * step));
    return true;
  }

  function finish(ok) {
    var w = widget();
    var input = document.getElementById('input');
    lastMessage = null;
    if (!w) {
      // Without the page-widget objects the answer travels in the title as the page closes.
      document.title = ok ? 'ok:' + (input ? input.value : '') : 'cancel';
      window.close();
      return;
    }
    if (input) w.inputMessage = ok ? input.value : '';
    w.selectedButton = ok ? 1 : 0;
    w.minimize();
  }

  function start(widgetName) {
    name = widgetName;
    widget();
    document.getElementById('ok').onclick = function () { finish(true); return false; };
    var cancel = document.getElementById('cancel');
    if (cancel) cancel.onclick = function () { finish(false); return false; };
    document.addEventListener('keydown', function (e) {
      // Enter on a focused button is its click; Escape and the remote's Back key cancel.
      if (e.keyCode === 27 || e.keyCode === 461) {
        finish(false);
        e.preventDefault();
      } else if (e.keyCode === 13 && e.target && e.target.id === 'input') {
        finish(true);
        e.preventDefault();
      } else if ((e.keyCode === 34 || e.keyCode === 33) && scrollMessage(e.keyCode === 34 ? 1 : -1)) {
        e.preventDefault();
      }
    }, false);
    refresh();
    timer = setInterval(refresh, 100);
    // The widget can be found once the page has loaded: it takes its size and place then, not
    // at the next refresh. A page that never finds its widget shows where the widget stands.
    window.addEventListener('load', function () { setTimeout(refresh, 0); }, false);
    setTimeout(reveal, 1000);
    focusFirst();
  }

  // The message the dialog shows now.
  function shown() {
    return document.getElementById('message').textContent;
  }

  // Where the message stands: the page's own scroll, the top of the message box in the page,
  // how far the box is scrolled and how far it can scroll (pixels, one space between).
  function layout() {
    var box = document.getElementById('message');
    var page = document.scrollingElement || document.documentElement;
    return [page.scrollTop, Math.round(box.getBoundingClientRect().top), box.scrollTop,
            Math.max(0, box.scrollHeight - box.clientHeight)].join(' ');
  }

  return { start: start, finish: finish, shown: shown, layout: layout };
})();
