// Marquee events: "marqueeonstart" when a scroll loop begins, "marqueeonbounce" when an
// alternating marquee turns, "marqueeonfinish" once the loop limit is reached and the final
// position has been drawn; the attributes onstart, onbounce and onfinish are their handlers.
// The engine shows where a marquee's content stands through its scroll offsets, so each
// marquee is watched on animation frames while it is in a document: a scroll or slide loop
// begins where the position jumps back, an alternating marquee turns where its motion
// reverses. The end of the last loop is the end seen in the loops before it, else the position
// where the motion stops for good.
(function(rt, global) {
  'use strict';
  var M = typeof global.HTMLMarqueeElement === 'function' ? global.HTMLMarqueeElement.prototype : null;
  var MO = global.MutationObserver, raf = global.requestAnimationFrame;
  if (!M || typeof MO !== 'function' || typeof raf !== 'function') return;
  var E = global.Element.prototype, ET = global.EventTarget.prototype;
  var getAttr = E.getAttribute, queryAll = E.querySelectorAll, rects = E.getClientRects;
  var addListener = ET.addEventListener, removeListener = ET.removeEventListener, dispatch = ET.dispatchEvent;
  var left = Object.getOwnPropertyDescriptor(E, 'scrollLeft').get;
  var top = Object.getOwnPropertyDescriptor(E, 'scrollTop').get;
  var connected = Object.getOwnPropertyDescriptor(global.Node.prototype, 'isConnected').get;
  var Ev = global.Event, now = function() { return global.performance.now(); };
  var watched = new Map();  // marquee -> its state
  var ticking = false;

  function word(m, name) { return String(getAttr.call(m, name) || '').trim().toLowerCase(); }
  function limitOf(m) {
    var n = parseInt(getAttr.call(m, 'loop'), 10);
    return n >= 1 ? n : -1;
  }
  // How long a marquee may stand still before its last loop counts as finished: several of
  // its own steps (scrolldelay, at least 60 ms unless truespeed), at least a second.
  function stillMs(m) {
    var delay = parseInt(getAttr.call(m, 'scrolldelay'), 10);
    if (!(delay >= 0)) delay = 85;
    if (delay < 60 && getAttr.call(m, 'truespeed') === null) delay = 60;
    return Math.max(6 * delay, 1000);
  }

  // The attribute handlers, compiled like the engine's own on… attributes when the event comes.
  var handlers = new WeakMap();  // marquee -> {type: {text, listener}}
  function syncHandler(m, type, attr) {
    var all = handlers.get(m);
    if (!all) handlers.set(m, all = {});
    var text = getAttr.call(m, attr);
    var rec = all[type];
    if (rec && rec.text === text) return;
    if (rec) removeListener.call(m, type, rec.listener, false);
    all[type] = null;
    if (text === null) return;
    var fn;
    try { fn = new Function('event', text); } catch (e) { return; }
    var listener = function(ev) {
      if (fn.call(this, ev) === false) ev.preventDefault();
    };
    all[type] = {text: text, listener: listener};
    addListener.call(m, type, listener, false);
  }
  function fire(m, type, attr) {
    syncHandler(m, type, attr);
    var ev;
    try { ev = new Ev(type, {bubbles: false, cancelable: true}); } catch (e) { return; }
    dispatch.call(m, ev);
  }

  function fresh() {
    return {started: false, pos: 0, start: 0, dir: 0, loops: 0, turn: null, end: null, changed: 0,
            finishing: false, finished: false, paused: false};
  }
  function tick() {
    ticking = false;
    var t = now();
    watched.forEach(function(st, m) {
      if (!connected.call(m)) { watched.delete(m); return; }
      if (!rects.call(m).length) return;  // not shown: the engine does not move it either
      var dir = word(m, 'direction');
      var p = dir === 'up' || dir === 'down' ? top.call(m) : left.call(m);
      var limit = limitOf(m), alternate = word(m, 'behavior') === 'alternate';
      if (st.finished) {
        if (p !== st.pos) { watched.set(m, st = fresh()); } else return;  // started over
      }
      if (!st.started) {
        st.started = true;
        st.pos = st.start = p;
        st.changed = t;
        fire(m, 'marqueeonstart', 'onstart');
        return;
      }
      if (st.finishing) {
        st.finishing = false;
        st.finished = true;
        fire(m, 'marqueeonfinish', 'onfinish');
        return;
      }
      var last = limit >= 1 && st.loops === limit - 1;
      if (p !== st.pos) {
        var step = p > st.pos ? 1 : -1;
        if (st.dir && step !== st.dir) {
          st.loops += 1;  // a loop ended where the motion turned back
          if (alternate) {
            if (st.turn === null) st.turn = st.pos;
            st.dir = step;
            st.pos = p;
            st.changed = t;
            fire(m, 'marqueeonbounce', 'onbounce');
          } else {
            st.end = st.pos;
            st.pos = p;
            st.changed = t;
            fire(m, 'marqueeonstart', 'onstart');
          }
          return;
        }
        st.dir = st.dir || step;
        st.pos = p;
        st.changed = t;
        if (last) {
          // The end this loop runs to, when an earlier loop showed it.
          var end = alternate ? (st.loops % 2 ? st.start : st.turn) : st.end;
          if (end !== null && p === end) st.finishing = true;  // dispatched after this frame is drawn
        }
        return;
      }
      if (last && st.dir && !st.paused && t - st.changed > stillMs(m)) st.finishing = true;
    });
    if (watched.size) schedule();
  }
  function schedule() {
    if (ticking) return;
    ticking = true;
    raf.call(global, tick);
  }
  function watch(m) {
    if (watched.has(m)) return;
    watched.set(m, fresh());
    schedule();
  }
  function visit(node) {
    if (!node || node.nodeType !== 1) return;
    if (node instanceof global.HTMLMarqueeElement) watch(node);
    var inner = queryAll.call(node, 'marquee');
    for (var i = 0; i < inner.length; ++i) watch(inner[i]);
  }
  // A marquee that a script stops does not count as finished while it stands.
  ['stop', 'start'].forEach(function(name) {
    var f = M[name];
    if (typeof f !== 'function') return;
    M[name] = {[name]: function() {
      var st = watched.get(this);
      if (st) { st.paused = name === 'stop'; st.changed = now(); }
      return f.apply(this, arguments);
    }}[name];
  });
  var observer = new MO(function(records) {
    for (var i = 0; i < records.length; ++i) {
      var added = records[i].addedNodes;
      for (var j = 0; j < added.length; ++j) visit(added[j]);
    }
  });
  var observed = null;
  function scan() {
    var d = global.document;
    if (!d) return;
    if (d !== observed) {
      observed = d;
      observer.disconnect();
      observer.observe(d, {childList: true, subtree: true});
    }
    var all = d.querySelectorAll('marquee');
    for (var i = 0; i < all.length; ++i) watch(all[i]);
  }
  scan();
  addListener.call(global, 'DOMContentLoaded', scan, true);
})
