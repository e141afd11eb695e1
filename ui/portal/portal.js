// What the portal's pages share. Portal.say(text) writes one line "PORTAL <page> <text>" through
// Tavrix.debug (config.ini's use-tavrix-debug-print = yes puts it in the box's log) and to the
// console; Portal.ready() says the page is ready with the text its screen shows, once the load
// event has ended (keys reach a page only then). The Back key (8) and the exit key (27) go to
// the page's parent, unless a text field with text has the focus, where Back deletes as usual.
var Portal = (function () {
  var page = 'page', parent = 'ui://init.htm';
  var KEY_BACK = 8, KEY_EXIT = 27, KEY_HOME = 0x1002, KEY_INFO = 0x1004;
  var texts = {
    zh: {
      'TV': '电视', 'Guide': '节目指南', 'Media': '媒体', 'Photos': '相册', 'Settings': '设置', 'About': '关于',
      'Keys': '按键', 'Smart card': '智能卡', 'Conditional access': '条件接收', 'Back': '返回', 'Volume': '音量', 'Mute': '静音', 'Picture': '图像', 'Network': '网络',
      'Storage': '存储', 'Language': '语言', 'Reset to defaults': '恢复默认', 'Save network': '保存网络',
      'Brightness': '亮度', 'Contrast': '对比度', 'Saturation': '饱和度'
    }
  };
  function $(id) { return document.getElementById(id); }
  function say(text) {
    var line = 'PORTAL ' + page + ' ' + text;
    try { if (window.Tavrix && Tavrix.debug) Tavrix.debug(line); } catch (e) {}
    console.log(line);
  }
  function status(text, bad) {
    var s = $('state');
    if (!s) return;
    s.textContent = text;
    s.className = bad ? 'bad' : '';
  }
  // The header's clock and date: the box's local time (ui://box.js), as the guide's programmes.
  function tick() {
    var now = Box.now();
    if ($('clock')) $('clock').textContent = Box.clockText(now);
    if ($('date')) $('date').textContent = Box.dateText(now);
  }
  // The language of the page texts is kept in the page's local storage (kept across restarts).
  function language() {
    try { return localStorage.getItem('portal.language') || 'en'; } catch (e) { return 'en'; }
  }
  function setLanguage(lang) {
    try { localStorage.setItem('portal.language', lang); } catch (e) {}
    translate();
  }
  // Elements with data-text show that English text, or its translation.
  function translate() {
    var table = texts[language()] || {};
    var nodes = document.querySelectorAll('[data-text]');
    for (var i = 0; i < nodes.length; ++i) {
      var en = nodes[i].getAttribute('data-text');
      nodes[i].textContent = table[en] || en;
    }
  }
  function leave() {
    say('back');
    location.href = parent;
  }
  // `irkeys`: the page listens for irkeypress alone (and handles Back itself), so that the
  // arrows reach it; a keydown listener here would take them away.
  function start(name, up, irkeys) {
    page = name;
    if (up !== undefined && up !== null) parent = up;
    tick();
    setInterval(tick, 1000);
    translate();
    // Each move of the focus is said, with the element's id.
    document.addEventListener('focusin', function (e) { if (e.target.id) say('focus ' + e.target.id); }, false);
    // A field's text is chosen when it takes the focus: the first key typed replaces it.
    document.addEventListener('focusin', function (e) { if (e.target.tagName === 'INPUT') e.target.select(); }, false);
    if (irkeys) return;
    // An address field takes the remote's * as the dot it has no key for.
    document.addEventListener('keydown', function (e) {
      var a = e.target;
      if (a.tagName !== 'INPUT' || !a.hasAttribute('data-address') || (e.keyCode !== 106 && e.key !== '*')) return;
      e.preventDefault();
      a.value += '.';
      a.dispatchEvent(new Event('input'));
    }, false);
    // The remote's home key (主页) comes home from every page; its exit key (退出) is a Back.
    document.addEventListener('keydown', function (e) {
      if (e.keyCode !== KEY_HOME || page === 'home') return;
      e.preventDefault();
      say('home key');
      location.href = 'ui://init.htm';
    }, false);
    // The remote's Info key (信息) opens the CA page; on the home page the keyboard's I does too.
    document.addEventListener('keydown', function (e) {
      if ((e.keyCode !== KEY_INFO && !(page === 'home' && e.keyCode === 73 && !e.ctrlKey && !e.altKey)) ||
          page === 'ca')
        return;
      e.preventDefault();
      say('info key');
      location.href = 'ui://ca/index.htm';
    }, false);
    document.addEventListener('keydown', function (e) {
      if ((e.keyCode !== KEY_BACK && e.keyCode !== KEY_EXIT) || !parent) return;
      var a = document.activeElement;
      if (a && a.tagName === 'INPUT' && a.value !== '') return;
      e.preventDefault();
      leave();
    }, false);
  }
  // The first element that can take the focus, or the one named, takes it.
  function focusFirst(id) {
    var el = id ? $(id) : document.querySelector('a[href], button, input, li[tabindex]');
    if (el) el.focus();
  }
  function ready(extra) {
    window.addEventListener('load', function () {
      setTimeout(function () {
        var main = document.querySelector('main') || document.body;
        say('ready ' + (extra ? extra() + ' ' : '') + '| ' + main.textContent.replace(/\s+/g, ' ').trim());
      }, 0);
    });
  }
  function guard(f, fallback) {
    try { var v = f(); return v === undefined || v === null ? fallback : v; } catch (e) { return fallback; }
  }
  return { say: say, status: status, start: start, ready: ready, focusFirst: focusFirst, leave: leave,
           language: language, setLanguage: setLanguage, translate: translate, guard: guard, $: $ };
})();
