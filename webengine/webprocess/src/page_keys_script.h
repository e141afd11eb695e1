// The page-side scripts of keys and TV events, evaluated in every frame before the page's own
// scripts: one half in the page's script world, one in an isolated world of the box's own.
#ifndef PAGE_KEYS_SCRIPT_H
#define PAGE_KEYS_SCRIPT_H

namespace jsbridge {

// The page's half, evaluated in the page's own script world before its scripts run: it
// counts listeners, gives attribute handlers their numeric answers, adds the "onirkeypress"
// and "onsystemevent" properties and puts the box's fields (codes, parameters) on the events
// that the isolated half dispatches. The page may tamper with all of it, which changes only
// what its own handlers see: which frame gets a key and what is dispatched is decided by the
// isolated half. The object it answers is kept by the extension and never reachable by the page.
inline constexpr char kPageHooksSource[] = R"JS(
(function(global) {
  'use strict';
  var counts = Object.create(null);
  var twins = [];
  var origOf = new WeakMap();
  var last = {value: undefined, zero: false};
  var pending = null;
  var ET = typeof EventTarget === 'function' ? EventTarget.prototype : null;
  var nativeAdd = ET && ET.addEventListener, nativeRemove = ET && ET.removeEventListener;
  var nativePath = typeof Event === 'function' ? Event.prototype.composedPath : null;
  var trustedOf = (function() {
    var d = typeof Event === 'function' && Object.getOwnPropertyDescriptor(Event.prototype, 'isTrusted');
    return d && d.get ? function(ev) { return d.get.call(ev); } : function(ev) { return !!ev.isTrusted; };
  })();
  var defineProperty = Object.defineProperty;
  function note(type, n) { counts[type] = Math.max(0, (counts[type] || 0) + n); }
  function capOf(o) { return typeof o === 'boolean' ? o : !!(o && o.capture); }
  if (ET) {
    ET.addEventListener = function(type, fn, options) {
      if (fn) note(String(type), 1);
      if (fn && this === global) note('window:' + String(type), 1);
      if (fn && String(type) === 'keypress') twins.push({target: this, fn: fn, capture: capOf(options), added: false});
      return nativeAdd.apply(this, arguments);
    };
    ET.removeEventListener = function(type, fn, options) {
      if (fn) note(String(type), -1);
      if (fn && this === global) note('window:' + String(type), -1);
      if (fn && String(type) === 'keypress') {
        for (var i = twins.length - 1; i >= 0; --i) {
          var t = twins[i];
          if (t.target !== this || t.fn !== fn || t.capture !== capOf(options)) continue;
          if (t.added) nativeRemove.call(this, 'irkeypress', fn, t.capture);
          twins.splice(i, 1);
        }
      }
      return nativeRemove.apply(this, arguments);
    };
  }
  // Attribute handlers: the answer is kept; a number that converts to the integer 0 cancels
  // as the box's rules say.
  function wrap(fn) {
    var w = function() {
      var r = fn.apply(this, arguments);
      last.value = r;
      if (typeof r === 'number' && (r | 0) === 0) last.zero = true;
      return r;
    };
    origOf.set(w, fn);
    return w;
  }
  var keyTypes = ['keydown', 'keypress', 'keyup'];
  var protoNames = ['Window', 'Document', 'HTMLElement', 'SVGElement', 'Element'];
  var saved = new Map();  // object -> {type: native descriptor}
  protoNames.map(function(n) { return typeof global[n] === 'function' ? global[n].prototype : null; })
    .concat([global]).forEach(function(p) {
      if (!p) return;
      keyTypes.forEach(function(t) {
        var d = Object.getOwnPropertyDescriptor(p, 'on' + t);
        if (!d || !d.get || !d.set || !d.configurable) return;
        if (!saved.has(p)) saved.set(p, {});
        saved.get(p)[t] = d;
        Object.defineProperty(p, 'on' + t, {
          configurable: true, enumerable: d.enumerable,
          get: function() { var w = d.get.call(this); return (w && origOf.get(w)) || w; },
          set: function(f) { d.set.call(this, typeof f === 'function' && !origOf.has(f) ? wrap(f) : f); }
        });
      });
    });
  function nativeHandler(node, type) {
    for (var p = node; p; p = Object.getPrototypeOf(p)) {
      var s = saved.get(p);
      if (s && s[type]) return {value: s[type].get.call(node), set: s[type].set};
    }
    return null;
  }
  // onirkeypress and onsystemevent on windows, documents and elements.
  var tvStore = new WeakMap();
  function tvRecord(target) {
    var rec = tvStore.get(target);
    if (!rec) { rec = {}; tvStore.set(target, rec); }
    return rec;
  }
  function tvSet(target, type, f, text) {
    var rec = tvRecord(target);
    if (rec[type]) { nativeRemove.call(target, type, rec[type].w, false); note(type, -1); }
    rec[type] = null;
    if (typeof f !== 'function') return;
    rec[type] = {f: f, w: wrap(f), text: text};
    nativeAdd.call(target, type, rec[type].w, false);
    note(type, 1);
  }
  if (ET) ['irkeypress', 'systemevent'].forEach(function(t) {
    var desc = {
      configurable: true,
      get: function() { var rec = tvStore.get(this); return rec && rec[t] ? rec[t].f : null; },
      set: function(f) { tvSet(this, t, f, null); }
    };
    protoNames.forEach(function(n) {
      var p = typeof global[n] === 'function' ? global[n].prototype : null;
      if (p && !Object.getOwnPropertyDescriptor(p, 'on' + t)) Object.defineProperty(p, 'on' + t, desc);
    });
    if (!Object.getOwnPropertyDescriptor(global, 'on' + t)) Object.defineProperty(global, 'on' + t, desc);
  });
  // Markup attributes: onkeydown="..." compiled by the engine gets our wrapper; onirkeypress
  // and onsystemevent are compiled here.
  function prepareNode(node, type) {
    if (type === 'irkeypress' || type === 'systemevent') {
      if (typeof node.getAttribute !== 'function') return;
      var text = node.getAttribute('on' + type);
      var rec = tvStore.get(node);
      if (text === null || (rec && rec[type] && rec[type].text === text)) return;
      var fn;
      try { fn = new Function('event', text); } catch (e) { return; }
      tvSet(node, type, fn, text);
    } else {
      var h = nativeHandler(node, type);
      if (h && typeof h.value === 'function' && !origOf.has(h.value)) h.set.call(node, wrap(h.value));
    }
  }
  function doc() { return typeof document === 'object' && document ? document : null; }
  function listens(type) {
    if (counts[type] > 0) return true;
    var d = doc();
    if (!d) return typeof global['on' + type] === 'function';
    if (typeof global['on' + type] === 'function' || typeof d['on' + type] === 'function') return true;
    try { return !!d.querySelector('[on' + type + ']'); } catch (e) { return false; }
  }
  function setField(ev, name, value) {
    try { defineProperty(ev, name, {value: value, enumerable: true, configurable: true}); } catch (e) {}
  }
  // The first listener of the window, capturing: the event of the box that is being dispatched
  // gets its fields before any handler of the page sees it, and the handlers on its path are
  // made ready.
  function decorate(ev) {
    var wire = pending;
    if (!wire || wire.seen || trustedOf(ev) || ev.type !== wire.name) return;
    wire.seen = true;
    if (wire.keypressAsIr && wire.name === 'irkeypress') {
      twins.forEach(function(t) {
        if (t.added) return;
        nativeAdd.call(t.target, 'irkeypress', t.fn, t.capture);
        t.added = true;
      });
    }
    var path = nativePath ? nativePath.call(ev) : [];
    path.forEach(function(node) { prepareNode(node, wire.name); });
    if (wire.keypressAsIr && wire.name === 'irkeypress')
      path.forEach(function(node) {
        var h = nativeHandler(node, 'keypress');
        var f = h && h.value && (origOf.get(h.value) || h.value);
        var rec = tvStore.get(node);
        if (typeof f === 'function' && !(rec && rec.irkeypress && rec.irkeypress.f === f)) tvSet(node, 'irkeypress', f, null);
      });
    setField(ev, 'keyCode', wire.keyCode);
    setField(ev, 'charCode', wire.charCode);
    setField(ev, 'which', wire.keyCode);
    setField(ev, 'keyIdentifier', wire.keyIdentifier);
    var isKey = wire.name === 'keydown' || wire.name === 'keypress' || wire.name === 'keyup';
    if (!isKey) {
      setField(ev, 'shiftKey', wire.shift);
      setField(ev, 'ctrlKey', wire.ctrl);
      setField(ev, 'altKey', wire.alt);
    }
    if (wire.raw) {
      setField(ev, 'rawCode', wire.rawCode);
      setField(ev, 'rawFlags', wire.rawFlags);
    }
    if (wire.name === 'systemevent') setField(ev, 'param', wire.param);
    if (wire.numericType !== undefined) setField(ev, 'type', wire.numericType);
  }
  if (global.addEventListener && nativeAdd)
    keyTypes.concat(['irkeypress', 'systemevent']).forEach(function(t) { nativeAdd.call(global, t, decorate, true); });
  function answerOf(v) {
    if (typeof v === 'number' && isFinite(v)) return v | 0;
    if (typeof v === 'string' && /^\s*[-+]?\d+\s*$/.test(v)) return parseInt(v, 10);
    return 1;
  }
  // Before the isolated half dispatches: the event's fields.
  function prepare(wire) {
    pending = wire;
    last.value = undefined;
    last.zero = false;
  }
  // After it: [the handlers' integer answer, a handler's 0 consumed the event].
  function finish() {
    var wire = pending;
    pending = null;
    if (!wire) return [1, false];
    var tvWindow = listens('irkeypress') || listens('systemevent');
    var zero = last.zero && (wire.name === 'keydown' || (tvWindow && wire.name !== 'keyup'));
    return [answerOf(last.value), zero];
  }
  // A context without a document (no events to dispatch): the global handler stands for the
  // page. [consumed, answer].
  function callGlobal(wire) {
    var h = global['on' + wire.name];
    if (typeof h !== 'function') return [false, 1];
    var pev = {type: wire.name, keyCode: wire.keyCode, charCode: wire.charCode, which: wire.keyCode,
               param: wire.param, defaultPrevented: false, preventDefault: function() { this.defaultPrevented = true; }};
    var r;
    try { r = h.call(global, pev); } catch (e) { r = undefined; }
    var zero = typeof r === 'number' && (r | 0) === 0;
    return [r === false || pev.defaultPrevented || zero, answerOf(r)];
  }
  // Listener flags of the state: keydown 0x1, keypress 0x2, keyup 0x4, irkeypress 0x8,
  // systemevent 0x10, a load listener on the window 0x20.
  function flags() {
    var f = 0;
    if (listens('keydown')) f |= 0x1;
    if (listens('keypress')) f |= 0x2;
    if (listens('keyup')) f |= 0x4;
    if (listens('irkeypress')) f |= 0x8;
    if (listens('systemevent')) f |= 0x10;
    if (counts['window:load'] > 0 || typeof global.onload === 'function') f |= 0x20;
    return [f];
  }
  return {prepare: prepare, finish: finish, callGlobal: callGlobal, flags: flags, hasDocument: function() { return [!!doc()]; }};
})
)JS";

// The box's half, evaluated in a script world of its own that the page cannot reach: it
// reads the document's real focus state, dispatches the box's events at the focused element
// and carries out the defaults of keys the page left alone. realDone (native) reports that the
// engine's copy of a real key has been through.
inline constexpr char kPageKeysSource[] = R"JS(
(function(global, realDone) {
  'use strict';
  var realWanted = false;
  function doc() { return typeof document === 'object' && document ? document : null; }
  function focused() {
    var d = doc();
    var a = d && d.activeElement;
    return a && a !== d.body && a !== d.documentElement ? a : null;
  }
  function editable(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    var tag = (el.tagName || '').toUpperCase();
    if (tag === 'TEXTAREA') return !el.readOnly && !el.disabled;
    if (tag !== 'INPUT') return false;
    var t = (el.type || 'text').toLowerCase();
    return ['text', 'search', 'url', 'tel', 'email', 'password', 'number'].indexOf(t) >= 0 && !el.readOnly && !el.disabled;
  }
  function loaded() {
    try {
      var nav = performance.getEntriesByType('navigation')[0];
      if (nav) return nav.loadEventEnd > 0;
      return performance.timing.loadEventEnd > 0;
    } catch (e) { return false; }
  }
  // [flags without the listener flags, ms since the load started, address, top frame,
  //  the frame has the engine's focus and no child frame of it is focused].
  function state() {
    var d = doc(), f = focused();
    var flags = 0;
    if (loaded()) flags |= 0x40;
    if (f) flags |= 0x80;
    if (f && (f.tagName || '').toUpperCase() === 'OBJECT') flags |= 0x100;
    if (editable(f)) flags |= 0x200;
    var hasFocus = false;
    try { hasFocus = !!(d && d.hasFocus()); } catch (e) {}
    if (hasFocus) flags |= 0x400;
    var isFrame = !!(f && /^I?FRAME$/.test((f.tagName || '').toUpperCase()));
    var since = 0;
    try { since = performance.now(); } catch (e) {}
    return [flags, since, String(global.location ? global.location.href : ''), global.top === global, hasFocus && !isFrame];
  }
  var textTypes = ['text', 'search', 'url', 'tel', 'email', 'password'];
  // The engine's editing default of a key the page did not consume.
  function edit(wire, target) {
    var sel = global.getSelection ? global.getSelection() : null;
    var cmd = wire.command, d = doc();
    if (!d) return false;
    if (editable(target)) {
      var moves = {
        MoveLeft: ['move', 'backward', 'character'], MoveRight: ['move', 'forward', 'character'],
        MoveLeftAndModifySelection: ['extend', 'backward', 'character'],
        MoveRightAndModifySelection: ['extend', 'forward', 'character'],
        MoveWordLeft: ['move', 'backward', 'word'], MoveWordRight: ['move', 'forward', 'word'],
        MoveWordLeftAndModifySelection: ['extend', 'backward', 'word'],
        MoveWordRightAndModifySelection: ['extend', 'forward', 'word'],
        MoveUp: ['move', 'backward', 'line'], MoveDown: ['move', 'forward', 'line'],
        MoveUpAndModifySelection: ['extend', 'backward', 'line'],
        MoveDownAndModifySelection: ['extend', 'forward', 'line'],
        MoveToBeginningOfLine: ['move', 'backward', 'lineboundary'],
        MoveToEndOfLine: ['move', 'forward', 'lineboundary'],
        MoveToBeginningOfLineAndModifySelection: ['extend', 'backward', 'lineboundary'],
        MoveToEndOfLineAndModifySelection: ['extend', 'forward', 'lineboundary'],
        MoveToBeginningOfDocument: ['move', 'backward', 'documentboundary'],
        MoveToEndOfDocument: ['move', 'forward', 'documentboundary'],
        MoveToBeginningOfDocumentAndModifySelection: ['extend', 'backward', 'documentboundary'],
        MoveToEndOfDocumentAndModifySelection: ['extend', 'forward', 'documentboundary']
      };
      var exec = {
        DeleteBackward: 'delete', DeleteForward: 'forwardDelete', DeleteWordBackward: null,
        Cut: 'cut', Copy: 'copy', Paste: 'paste', SelectAll: 'selectAll', Undo: 'undo', Redo: 'redo',
        ToggleBold: 'bold', ToggleItalic: 'italic'
      };
      // With real input the engine does each of these itself when the box hands it the key.
      var real = function(f) { return wire.realInput ? (realWanted = true) : f(); };
      if (cmd && moves[cmd] && sel && sel.modify) {
        var singleLine = (target.tagName || '').toUpperCase() === 'INPUT';
        if (singleLine && (cmd === 'MoveUp' || cmd === 'MoveDown')) return false;
        return real(function() { sel.modify.apply(sel, moves[cmd]); return true; });
      }
      if (cmd === 'DeleteWordBackward' && sel && sel.modify)
        return real(function() { sel.modify('extend', 'backward', 'word'); return d.execCommand('delete'); });
      if (cmd === 'DeleteWordForward' && sel && sel.modify)
        return real(function() { sel.modify('extend', 'forward', 'word'); return d.execCommand('delete'); });
      if (cmd && exec[cmd]) return real(function() { return d.execCommand(exec[cmd]); });
      if (cmd === 'InsertNewline') {
        if ((target.tagName || '').toUpperCase() === 'INPUT') {
          if (target.form && typeof target.form.requestSubmit === 'function')
            return real(function() { target.form.requestSubmit(); return true; });
          return false;
        }
        return real(function() { return d.execCommand('insertLineBreak'); });
      }
      if (cmd === 'InsertTab' || cmd === 'InsertBacktab' || cmd === 'Cancel') return false;
      if (wire.insert) return real(function() { return d.execCommand('insertText', false, wire.insert); });
      return false;
    }
    // Activating a link or a button with OK; OK on a drop-down list opens it (the engine's own
    // default for the key, so the key goes to the engine).
    if (target && wire.activate) {
      var tag = (target.tagName || '').toUpperCase();
      var type = (target.type || '').toLowerCase();
      if (tag === 'SELECT' && !target.multiple && !(target.size > 1)) return wire.realInput ? (realWanted = true) : false;
      if ((tag === 'A' && target.href) || tag === 'BUTTON' || tag === 'AREA' || tag === 'SUMMARY' ||
          (tag === 'INPUT' && ['submit', 'button', 'reset', 'checkbox', 'radio', 'image'].indexOf(type) >= 0)) {
        if (wire.realInput) return (realWanted = true);
        target.click();
        return true;
      }
    }
    return false;
  }
  // Scrolls the frame, or the nearest parent that can still move, for a key: page up/down,
  // line left/up/right/down.
  function scroll(key) {
    var steps = {33: [0, -1, true], 34: [0, 1, true], 37: [-1, 0], 38: [0, -1], 39: [1, 0], 40: [0, 1], 41: [0, 1]};
    var s = steps[key];
    if (!s) return false;
    for (var w = global; w; w = w.parent === w ? null : w.parent) {
      try {
        var page = s[2] ? Math.max(w.innerHeight * 0.875, w.innerHeight - 40) : 40;
        var x0 = w.scrollX, y0 = w.scrollY;
        w.scrollBy(s[0] * 40, s[1] * page);
        if (w.scrollX !== x0 || w.scrollY !== y0) return true;
      } catch (e) { return false; }
    }
    return false;
  }
  // Dispatches one key or TV event at the focused element (the page's half puts the box's
  // fields on it): [consumed], or null without a document.
  function dispatch(wire) {
    var d = doc();
    var target = (d && (d.activeElement || d.body)) || d;
    if (!target || typeof target.dispatchEvent !== 'function') return null;
    var isKey = wire.name === 'keydown' || wire.name === 'keypress' || wire.name === 'keyup';
    var init = {bubbles: true, cancelable: true, view: global, key: wire.key, shiftKey: wire.shift,
                ctrlKey: wire.ctrl, altKey: wire.alt, metaKey: false};
    var ev;
    try {
      ev = isKey ? new KeyboardEvent(wire.name, init) : new Event(wire.name, init);
    } catch (e) { ev = new Event(wire.name, {bubbles: true, cancelable: true}); }
    var passed = target.dispatchEvent(ev);
    return [!passed || ev.defaultPrevented];
  }
  // The defaults of a key the page did not consume: [edited, scrolled, real]. real: the default
  // belongs to the engine (text entry, editing, activating a link or button) and the box is to
  // hand the engine the key itself, so that it is done as real input with user activation.
  function defaults(wire) {
    var d = doc();
    var target = (d && (d.activeElement || d.body)) || d;
    var edited = false, scrolled = false;
    realWanted = false;
    if (wire.edit) {
      try { edited = !!edit(wire, target); } catch (e) { edited = false; }
    }
    if (!edited && wire.scroll) scrolled = scroll(wire.scroll);
    return [edited, scrolled, realWanted];
  }
  // The engine's own copy of a key handed to it as real input does its default only: its key
  // events never reach the page's handlers, which saw the box's copy. This is the window's first
  // capturing listener of this world, made before any script of the page ran. Each key up of
  // such a copy is reported, so that the box hands over the next key only after it.
  function stopRealCopy(ev) {
    if (!ev.isTrusted) return;
    ev.stopImmediatePropagation();
    if (ev.type === 'keyup' && typeof realDone === 'function') realDone();
  }
  if (typeof global.addEventListener === 'function')
    ['keydown', 'keypress', 'keyup'].forEach(function(t) { global.addEventListener(t, stopRealCopy, true); });
  return {dispatch: dispatch, defaults: defaults, state: state};
})
)JS";

}  // namespace jsbridge

#endif
