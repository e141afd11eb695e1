// Page sound effects. Pages attach sounds to user actions with the "soundeffect",
// "soundeffect-process", "soundeffect-src", "soundeffect-volumerate" and
// "soundeffect-playcontrol" declarations (in style attributes and style sheets, whose raw texts
// are read here because the engine drops properties it does not know), with four methods of
// every element that write them into the element's style attribute, and with Eventgroup objects
// (a key range, a class name and a sound). The box plays the sounds: with each key, and with
// the box's focus move of an arrow, the extension asks the "sounds" service (begin as the key
// starts, read once it is done, left in a frame the focus move left) for the descriptions that
// apply (the focused element's, the element focused as the key began, the submit form's and the
// document's for the key); a pointer button or double click runs its focus sound hook here once
// the engine handled it and sends each sound as a "soundeffect-hook" request; engine-side
// actions (form-control changes, list selection, the pointer over and out of an element, the
// page's unload) go to the box as "soundeffect" requests; the top frame reports its body and
// sound base path (the meta "soundFileDefaultPath") as "soundeffect-page" for the load
// notification. The requests go only to a box whose settings say it takes them ("soundEffects").
(function(rt, global) {
  'use strict';
  var D = global.Document, E = global.Element;
  if (typeof D !== 'function' || typeof E !== 'function') return;
  var EP = E.prototype;
  var getAttr = EP.getAttribute, setAttr = EP.setAttribute, matches = EP.matches;
  var queryAllDoc = D.prototype.querySelectorAll;
  var activeOf = (function() {
    for (var p = D.prototype; p; p = Object.getPrototypeOf(p)) {
      var d = Object.getOwnPropertyDescriptor(p, 'activeElement');
      if (d && d.get) return d.get;
    }
    return null;
  })();
  var isArray = Array.isArray, define = Object.defineProperty;
  var XHR = global.XMLHttpRequest;
  var ET = global.EventTarget && global.EventTarget.prototype;
  var listen = ET && ET.addEventListener;
  var later = global.setTimeout;
  var trustedOf = (function() {
    var d = typeof global.Event === 'function' && Object.getOwnPropertyDescriptor(global.Event.prototype, 'isTrusted');
    return d && d.get ? function(ev) { return d.get.call(ev); } : function(ev) { return !!ev.isTrusted; };
  })();

  // ---- Keywords: the actions and play controls, with the box's ids ----
  var names = ['onabort', 'onblur', 'onchange', 'onclick', 'oncontextmenu', 'ondblclick', 'ondrag', 'ondragend',
    'ondragenter', 'ondragleave', 'ondragover', 'ondragstart', 'ondrop', 'onerror', 'onfocus', 'oninput',
    'oninvalid', 'onkeydown', 'onkeypress', 'onkeyup', 'onload', 'onmousedown', 'onmousemove', 'onmouseout',
    'onmouseover', 'onmouseup', 'onmousewheel', 'onscroll', 'onselect', 'onsubmit', 'oneventtrigger',
    'onbeforecut', 'oncut', 'onbeforecopy', 'oncopy', 'onbeforepaste', 'onpaste', 'onreset', 'onsearch',
    'onselectstart', 'stop'];
  var idOfName = Object.create(null), nameOfId = Object.create(null);
  names.forEach(function(n, i) { idOfName[n] = 669 + i; nameOfId[669 + i] = n; });
  idOfName.onunload = 717; nameOfId[717] = 'onunload';
  idOfName['default'] = 718; nameOfId[718] = 'default';
  var STOP = 709, DEFAULT = 718;
  var A = {blur: 670, change: 671, click: 672, dblclick: 674, focus: 683, keydown: 686, keypress: 687, keyup: 688,
           load: 689, mousedown: 690, mouseout: 692, mouseover: 693, mouseup: 694, select: 697, submit: 698,
           eventtrigger: 699, unload: 717};
  // A text's keyword id: 0 for an empty text, one longer than 36 characters or holding a
  // character 0 or above 126, and for an unknown keyword.
  function keywordId(text) {
    text = String(text);
    if (!text || text.length > 36) return 0;
    for (var i = 0; i < text.length; ++i) {
      var c = text.charCodeAt(i);
      if (c === 0 || c > 126) return 0;
    }
    text = text.toLowerCase();
    if (text.indexOf('-apple-') === 0 || text.indexOf('-khtml-') === 0) text = '-webkit-' + text.slice(7);
    return idOfName[text] || 0;
  }
  function isEvent(id) { return (id >= 669 && id <= 708) || id === 717; }
  function toInteger(text) {
    var m = /^\s*([-+]?\d+)/.exec(String(text));
    if (!m || !/^\s*[-+]?\d+(\.\d*)?%?\s*$/.test(String(text))) return 0;
    var n = parseInt(m[1], 10);
    return n > 2147483647 ? 2147483647 : n < -2147483648 ? -2147483648 : n;
  }

  // ---- Ids of documents and elements, as the box names them ----
  var ids = new WeakMap(), nextId = 1;
  function idOf(o) {
    if (!o) return 0;
    var id = ids.get(o);
    if (!id) { id = nextId++; ids.set(o, id); }
    return id;
  }

  // ---- Declarations ----
  // The declarations of a block: its text split at ';' outside quotes and parentheses.
  function splitBlock(text) {
    var out = [], cur = '', quote = '', depth = 0;
    text = String(text || '');
    for (var i = 0; i < text.length; ++i) {
      var c = text[i];
      if (quote) { if (c === quote) quote = ''; else if (c === '\\') { cur += c + (text[++i] || ''); continue; } }
      else if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth = Math.max(0, depth - 1);
      else if (c === ';' && !depth) { out.push(cur); cur = ''; continue; }
      cur += c;
    }
    out.push(cur);
    return out;
  }
  function nameOf(declaration) {
    var colon = declaration.indexOf(':');
    return colon > 0 ? declaration.slice(0, colon).trim().toLowerCase() : '';
  }
  // [[name, value], ...] of the block's sound-effect declarations; malformed ones are skipped.
  function declarations(text) {
    var out = [];
    splitBlock(text).forEach(function(decl) {
      var name = nameOf(decl);
      var value = decl.slice(decl.indexOf(':') + 1).replace(/!\s*important\s*$/i, '').trim();
      if (name.indexOf('soundeffect') === 0 && value) out.push([name, value]);
    });
    return out;
  }
  function unquote(v) {
    v = v.trim();
    var m = /^url\(\s*(['"]?)(.*?)\1\s*\)$/i.exec(v);
    if (m) return m[2];
    if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) return v.slice(1, -1);
    return null;
  }
  function tokens(v) {
    var out = [], re = /"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|url\([^)]*\)|\S+/gi, m;
    while ((m = re.exec(v))) out.push(m[0]);
    return out;
  }
  var numberRe = /^[-+]?(\d+\.?\d*|\.\d+)%?$/;
  // The play control list: at most two items, each "default", "stop" or a number; the list
  // ends at the first other keyword.
  function playControl(list, d) {
    for (var i = 0, n = 0; i < list.length && n < 2; ++i, ++n) {
      var t = list[i].toLowerCase();
      if (t === 'default') d.control = DEFAULT;
      else if (t === 'stop') d.control = STOP;
      else if (numberRe.test(t)) d.times = toInteger(t);
      else break;
    }
  }
  // One description from one declaration block, or null without a valid action.
  function describeBlock(decls) {
    var d = {action: 0, src: '', volume: 0, control: 0, times: 1};
    decls.forEach(function(pair) {
      var name = pair[0], v = pair[1];
      if (name === 'soundeffect-process') {
        var id = keywordId(v);
        if (isEvent(id)) d.action = id;
      } else if (name === 'soundeffect-src') {
        var s = unquote(v);
        if (s !== null) d.src = s;
      } else if (name === 'soundeffect-volumerate') {
        d.volume = numberRe.test(v) ? toInteger(v) : 0;
      } else if (name === 'soundeffect-playcontrol') {
        playControl(tokens(v), d);
      } else if (name === 'soundeffect') {
        var list = tokens(v), i = 0;
        if (i < list.length && isEvent(keywordId(list[i]))) d.action = keywordId(list[i++]);
        if (i < list.length && unquote(list[i]) !== null) d.src = unquote(list[i++]);
        if (i < list.length && numberRe.test(list[i])) d.volume = toInteger(list[i++]);
        playControl(list.slice(i), d);
      }
    });
    return d.action ? d : null;
  }

  // ---- Style sheets: their rules with sound-effect declarations ----
  // [{selector, decls}] of a sheet's text; at-rules with blocks of rules are read inside.
  function parseSheet(text) {
    var rules = [];
    text = String(text || '').replace(/\/\*[\s\S]*?\*\//g, '');
    var i = 0;
    function block(from) {  // the index after the '}' that closes the block opened before `from`
      var depth = 1, quote = '';
      for (var j = from; j < text.length; ++j) {
        var c = text[j];
        if (quote) { if (c === quote) quote = ''; else if (c === '\\') ++j; continue; }
        if (c === '"' || c === "'") quote = c;
        else if (c === '{') depth++;
        else if (c === '}' && --depth === 0) return j + 1;
      }
      return text.length + 1;
    }
    function read(start, end) {
      var k = start;
      while (k < end) {
        var open = text.indexOf('{', k);
        var semi = text.indexOf(';', k);
        if (open < 0 || open >= end) return;
        var prelude = text.slice(k, open).trim();
        if (prelude[0] === '@' && semi >= 0 && semi < open) { k = semi + 1; continue; }  // @import ...;
        var close = block(open + 1);
        var body = text.slice(open + 1, close - 1);
        if (prelude[0] === '@') {
          if (/^@(media|supports|document)\b/i.test(prelude)) read(open + 1, close - 1);
        } else if (prelude) {
          var decls = declarations(body);
          if (decls.length) rules.push({selector: prelude, decls: decls});
        }
        k = close;
      }
    }
    read(i, text.length);
    return rules;
  }
  var styleCache = new WeakMap();   // <style> element -> {text, rules}
  var linkCache = Object.create(null);  // address -> rules (an empty list while it loads)
  function sameOrigin(url) {
    try {
      var u = new global.URL(url, global.document.baseURI), here = global.location;
      if (u.protocol === 'file:' && here.protocol === 'file:') return true;
      return u.origin === here.origin && u.origin !== 'null';
    } catch (e) { return false; }
  }
  function linkRules(href) {
    if (href in linkCache) return linkCache[href];
    linkCache[href] = [];
    if (typeof XHR !== 'function' || !sameOrigin(href)) return linkCache[href];
    try {
      var x = new XHR();
      x.open('GET', href, true);
      x.onload = function() { linkCache[href] = parseSheet(x.responseText); };
      x.send();
    } catch (e) {}
    return linkCache[href];
  }
  // Every sound-effect rule of the document's sheets, in document order.
  function sheetRules(d) {
    var out = [];
    var nodes = queryAllDoc.call(d, 'style, link[rel~="stylesheet" i][href]');
    for (var i = 0; i < nodes.length; ++i) {
      var n = nodes[i];
      if (String(n.localName) === 'style') {
        var text = n.textContent, c = styleCache.get(n);
        if (!c || c.text !== text) { c = {text: text, rules: parseSheet(text)}; styleCache.set(n, c); }
        out.push.apply(out, c.rules);
      } else {
        out.push.apply(out, linkRules(n.href));
      }
    }
    return out;
  }

  // The element's own descriptions: those of the sheets' rules it matches, then its style
  // attribute's; one per action, the later one winning.
  function ownOf(el, rules) {
    if (!el || el.nodeType !== 1) return [];
    var byAction = Object.create(null), order = [];
    function add(d) {
      if (!d) return;
      if (!(d.action in byAction)) order.push(d.action);
      byAction[d.action] = d;
    }
    rules.forEach(function(r) {
      var hit = false;
      try { hit = matches.call(el, r.selector); } catch (e) {}
      if (hit) add(describeBlock(r.decls));
    });
    add(describeBlock(declarations(getAttr.call(el, 'style'))));
    return order.map(function(a) { return byAction[a]; });
  }
  function ownFor(el, action, rules) {
    var list = ownOf(el, rules);
    for (var i = 0; i < list.length; ++i) if (list[i].action === action) return list[i];
    return null;
  }

  // ---- Eventgroup ----
  // new Eventgroup(): a group of the global's document; called without new a TypeError, and a
  // ReferenceError when the global's document is gone. Attributes (bad arguments):
  //   range: an array, each item converted to a 32-bit integer, at most 4,096 kept; anything
  //     else is ignored. Reads the codes in decimal ("%u") without separators.
  //   className, soundeffectSrc: any value, stored as its text.
  //   soundeffectProcess, soundeffectPlaycontrol: a keyword; an unknown one, one longer than 36
  //     characters or holding a character 0 or above 126 stores 0 (no action; reads "").
  //   soundeffectVolumerate, soundeffectPlaytimes: a decimal integer text ("80", "50%"); any
  //     other text stores 0 (a volume 0 never plays).
  // Read or written on anything but an Eventgroup, the attributes throw a TypeError. The first
  // assignment of any attribute (an ignored range included) enters the group in its document's
  // list, once.
  var groupState = new WeakMap();  // eventgroup -> its fields
  var groupsOf = new WeakMap();    // document -> its eventgroups, in order of first assignment
  function Eventgroup() {
    if (!new.target) throw new TypeError("Constructor Eventgroup requires 'new'");
    var d = global.document;
    if (!d || d.defaultView !== global) throw new ReferenceError('Eventgroup constructor associated document is unavailable');
    groupState.set(this, {range: [], className: '', process: 0, src: '', volume: 0, control: 0, times: 0, doc: d,
                          listed: false});
  }
  function stateOf(self) {
    var s = groupState.get(self);
    if (!s) throw new TypeError('The object is not an Eventgroup');
    return s;
  }
  function attribute(name, get, set) {
    define(Eventgroup.prototype, name, {
      enumerable: true, configurable: false,
      get: function() { return get(stateOf(this)); },
      set: function(v) {
        var s = stateOf(this);
        set(s, v);
        if (!s.listed) {
          var list = groupsOf.get(s.doc);
          if (!list) groupsOf.set(s.doc, list = []);
          list.push(this);
          s.listed = true;
        }
      }
    });
  }
  attribute('range', function(s) { return s.range.map(function(c) { return String(c >>> 0); }).join(''); },
            function(s, v) {
              if (!isArray(v)) return;
              var n = Math.min(v.length, 4096), codes = [];
              for (var i = 0; i < n; ++i) codes.push(v[i] | 0);
              s.range = codes;
            });
  attribute('className', function(s) { return s.className; }, function(s, v) { s.className = String(v); });
  attribute('soundeffectProcess', function() { return ''; }, function(s, v) { s.process = keywordId(v); });
  attribute('soundeffectSrc', function(s) { return s.src; }, function(s, v) { s.src = String(v); });
  attribute('soundeffectVolumerate', function() { return ''; }, function(s, v) { s.volume = toInteger(v); });
  attribute('soundeffectPlaycontrol', function(s) { return nameOfId[s.control] || ''; },
            function(s, v) { s.control = keywordId(v); });
  attribute('soundeffectPlaytimes', function(s) { return String(s.times | 0); },
            function(s, v) { s.times = toInteger(v); });
  define(Eventgroup.prototype, 'constructor', {value: Eventgroup, writable: false, enumerable: false, configurable: false});
  define(global, 'Eventgroup', {value: Eventgroup, writable: true, enumerable: false, configurable: false});

  // The document's lookup for (action, key): each eventgroup whose range holds the key, in order;
  // its own sound when its process is the action, else a rule of its class name whose process
  // is the action. The first hit wins.
  function classRule(rules, className, action) {
    if (!className) return null;
    var wanted = '.' + className;
    for (var i = rules.length - 1; i >= 0; --i) {
      var parts = rules[i].selector.split(','), hit = false;
      for (var j = 0; j < parts.length && !hit; ++j) {
        var p = parts[j].trim();
        hit = p === wanted || (p.length > wanted.length && p.slice(-wanted.length) === wanted && /[\w\]*)]$/.test(p.slice(0, -wanted.length)));
      }
      if (!hit) continue;
      var d = describeBlock(rules[i].decls);
      if (d && d.action === action) return d;
    }
    return null;
  }
  function documentFor(d, action, key, rules) {
    var list = groupsOf.get(d) || [];
    for (var i = 0; i < list.length; ++i) {
      var s = groupState.get(list[i]);
      if (s.range.indexOf(key) < 0) continue;
      if (s.process === action) return {action: action, src: s.src, volume: s.volume, control: s.control, times: s.times};
      var r = classRule(rules, s.className, action);
      if (r) return r;
    }
    return null;
  }

  // ---- Element methods ----
  // soundeffectProcess(event), soundeffectSrc(event, source), soundeffectVolumerate(event, rate),
  // soundeffectPlaycontrol(event, control, value) write their property into the element's style
  // attribute and answer undefined. Bad arguments: called on anything but an element, a
  // TypeError; every argument is converted to text first, and a conversion that throws ends the
  // call with its exception before anything is written; a missing argument is the text
  // "undefined", which the lookups read as no valid value (the declaration gives no sound).
  // Writes one property into the element's style attribute text, replacing an earlier one.
  function setInline(el, property, value) {
    var text = getAttr.call(el, 'style');
    var kept = splitBlock(text === null ? '' : text).filter(function(decl) {
      return decl.trim() && nameOf(decl) !== property;
    }).map(function(decl) { return decl.trim(); });
    kept.push(property + ': ' + value);
    setAttr.call(el, 'style', kept.join('; '));
  }
  function elementMethod(name, fn) {
    var holder = {};
    holder[name] = function() {
      if (!(this instanceof E)) throw new TypeError(name + ' can only be called on an element');
      var args = [];
      for (var i = 0; i < arguments.length; ++i) args.push(String(arguments[i]));
      fn(this, args);
      return undefined;
    };
    define(EP, name, {value: holder[name], writable: true, enumerable: false, configurable: true});
  }
  // The frame's pending stop request: the element whose "stop" sounds go with the next key.
  var stopRequest = null;
  elementMethod('soundeffectProcess', function(el, a) { setInline(el, 'soundeffect-process', a[0]); });
  elementMethod('soundeffectSrc', function(el, a) {
    setInline(el, 'soundeffect-src', '"' + String(a[1]).replace(/["\\]/g, '\\$&') + '"');
  });
  elementMethod('soundeffectVolumerate', function(el, a) { setInline(el, 'soundeffect-volumerate', a[1]); });
  elementMethod('soundeffectPlaycontrol', function(el, a) {
    var control = String(a[1]);
    setInline(el, 'soundeffect-playcontrol', control + ' ' + String(a[2]));
    var own = ownOf(el, sheetRules(el.ownerDocument || global.document));
    for (var i = 0; i < own.length; ++i) {
      if (nameOfId[own[i].action] !== String(a[0])) continue;
      if (control.indexOf('stop') >= 0) stopRequest = el;
      else if (stopRequest === el) stopRequest = null;
    }
  });

  // ---- What the box asks and is told ----
  function doc() { var d = global.document; return d && typeof d === 'object' ? d : null; }
  function focusedIn(d) {
    var a = null;
    try { a = activeOf ? activeOf.call(d) : d.activeElement; } catch (e) {}
    return a && a !== d.body && a !== d.documentElement ? a : null;
  }
  function basePath(d) {
    var metas = queryAllDoc.call(d, 'meta[name]');
    for (var i = 0; i < metas.length; ++i)
      if (String(getAttr.call(metas[i], 'name')).toLowerCase() === 'soundfiledefaultpath')
        return String(getAttr.call(metas[i], 'content') || '');
    return '';
  }
  function isSubmit(el) {
    var tag = String(el.localName || '').toLowerCase(), type = String(getAttr.call(el, 'type') || '').toLowerCase();
    if (tag === 'button') return type === '' || type === 'submit';
    return tag === 'input' && (type === 'submit' || type === 'image');
  }
  function entry(who, d) { return [who, d.action, d.volume, d.control, d.times, d.src]; }
  var previous = null;
  var documentActions = {keyup: [A.keyup], keydown: [A.keydown, A.click, A.keypress, A.keyup],
                         irkeypress: [A.keydown, A.click, A.keypress, A.keyup], systemevent: [A.eventtrigger]};
  // The extension's service: begin() as a key starts, read(wire) once it is done (the box's
  // focus move reads again after the key's own answer, so the element noted stays until the next
  // begin), and left() in the frame a focus move left for another: the element focused as the
  // key began and its descriptions, when it no longer has the focus.
  function begin() {
    var d = doc();
    previous = d ? focusedIn(d) : null;
    return null;
  }
  function left() {
    var d = doc(), P = previous && previous.isConnected ? previous : null;
    if (!d || !P || P === focusedIn(d)) return [0, []];
    return [idOf(P), ownOf(P, sheetRules(d)).map(function(x) { return entry(2, x); })];
  }
  function read(wire) {
    var d = doc();
    if (!d) return null;
    var rules = sheetRules(d), items = [], flags = 0;
    var F = focusedIn(d), form = null;
    var P = !(wire && wire.previousElsewhere) && previous && previous.isConnected ? previous : null;
    ownOf(F, rules).forEach(function(x) { items.push(entry(1, x)); });
    if (P && P !== F) ownOf(P, rules).forEach(function(x) { items.push(entry(2, x)); });
    if (F && isSubmit(F) && F.form) {
      form = F.form;
      flags |= 1;
      ownOf(form, rules).forEach(function(x) { items.push(entry(3, x)); });
    }
    var key = Number(wire && wire.soundKey) | 0;
    // Enter or space on a list confirms its selection (no key listener of this module: the box's
    // key rules read a page's key listeners).
    if (F && tagOf(F) === 'select' && (key === 13 || key === 32) && wire && (wire.name === 'keydown' ||
        wire.name === 'irkeypress'))
      report(F, A.select);
    (documentActions[wire && wire.name] || []).forEach(function(action) {
      var x = documentFor(d, action, key, rules);
      if (x) items.push(entry(4, x));
    });
    var stopId = 0;
    if (stopRequest) {
      flags |= 4;
      stopId = idOf(stopRequest);
      ownOf(stopRequest, rules).forEach(function(x) { if (x.control === STOP) items.push(entry(5, x)); });
      stopRequest = null;
    }
    var dropped = Math.max(0, items.length - 64);
    return [idOf(d), idOf(F), P && P !== F ? idOf(P) : 0, idOf(form), flags, stopId, basePath(d), dropped,
            items.slice(0, 64)];
  }
  rt.provide('sounds', Object.freeze({begin: begin, read: read, left: left}));

  // The focus sound hook of a pointer button (kind "down", "up") or double click ("double"):
  // the target's sound for each action of the press (its own, else the document's), then the
  // onblur of the element under the pointer as the press began when the focus is elsewhere now,
  // and for a double click the onsubmit of the focused submit control's form and the focused
  // element's onfocus; last, the "stop" sounds of a pending stop request. Each goes to the box
  // as "soundeffect-hook", which falls back on the module's configuration.
  var pressActions = {up: [A.mouseup], down: [A.mousedown, A.click], 'double': [A.dblclick]};
  function pointerHook(kind, target, before) {
    var d = doc();
    if (!d) return;
    var rules = sheetRules(d), base = basePath(d), F = focusedIn(d);
    function send(el, action, own, fallback) {
      var record = {action: action, document: idOf(d), element: idOf(el), base: base, own: !!own, fallback: fallback};
      if (own) { record.src = own.src; record.volume = own.volume; record.control = own.control; record.times = own.times; }
      if (fallback) {
        var x = documentFor(d, action, -1, rules);
        record.docOwn = !!x;
        if (x) { record.docSrc = x.src; record.docVolume = x.volume; record.docControl = x.control; record.docTimes = x.times; }
      }
      rt.request('soundeffect-hook', record);
    }
    function element(el, action) { send(el, action, el ? ownFor(el, action, rules) : null, false); }
    pressActions[kind].forEach(function(action) {
      var T = describedFrom(target, action);
      send(T, action, T ? ownFor(T, action, rules) : null, true);
    });
    if (kind !== 'up' && before && before.isConnected && before !== F) element(before, A.blur);
    if (kind === 'double' && F) {
      if (isSubmit(F) && F.form) element(F.form, A.submit);
      element(F, A.focus);
    }
    if (stopRequest) {
      var el = stopRequest;
      stopRequest = null;
      ownOf(el, rules).forEach(function(x) { if (x.control === STOP) send(el, x.action, x, false); });
    }
  }

  // An engine-side action of an element: the box's module hears it and the box plays the
  // element's own description for it (sent along), else the module's configured sound.
  function report(el, action) {
    var d = doc();
    if (!d || !el || rt.settings.soundEffects !== true) return;
    var own = ownFor(el, action, sheetRules(d));
    var record = {action: action, document: idOf(d), element: idOf(el), base: basePath(d), own: !!own};
    if (own) { record.src = own.src; record.volume = own.volume; record.control = own.control; record.times = own.times; }
    rt.request('soundeffect', record);
  }
  // The nearest element from the target up that has a description for the action, else the
  // target itself.
  function describedFrom(target, action) {
    var d = doc(), rules = d ? sheetRules(d) : [];
    for (var el = target; el && el.nodeType === 1; el = el.parentElement)
      if (ownFor(el, action, rules)) return el;
    return target && target.nodeType === 1 ? target : null;
  }
  function tagOf(el) { return el && el.localName ? String(el.localName).toLowerCase() : ''; }
  if (listen && rt.settings.soundEffects === true) {
    var on = function(type, fn) { listen.call(global, type, fn, true); };
    // Form controls: a list's selection changes, a field's value changes.
    on('change', function(ev) { if (tagOf(ev.target) === 'select') report(ev.target, A.change); });
    on('input', function(ev) {
      var t = tagOf(ev.target);
      if (t === 'input' || t === 'textarea') report(ev.target, A.change);
    });
    // The pointer over and out of an element: engine-side actions of the target or its nearest
    // element with a sound. The element under the pointer is the pointer's "previous focus".
    var mouseTarget = null;
    var pointer = function(type, action) {
      on(type, function(ev) {
        if (!trustedOf(ev)) return;
        if (type === 'mouseover') mouseTarget = ev.target && ev.target.nodeType === 1 ? ev.target : null;
        report(describedFrom(ev.target, action), action);
      });
    };
    pointer('mouseover', A.mouseover);
    pointer('mouseout', A.mouseout);
    // A button down or up, and the second press of a double click, run the focus sound hook
    // once the engine has handled the press (and moved the focus).
    var press = function(type) {
      on(type, function(ev) {
        if (!trustedOf(ev)) return;
        var kind = type === 'mouseup' ? 'up' : ev.detail >= 2 ? 'double' : 'down';
        var target = ev.target, before = mouseTarget;
        later.call(global, function() { pointerHook(kind, target, before); }, 0);
      });
    };
    press('mousedown');
    press('mouseup');
    on('pagehide', function() {
      var d = doc();
      if (d && d.body) report(d.body, A.unload);
    });
    // The top frame's body and base path, for the load notification.
    var tellPage = function() {
      var d = doc();
      if (!d || !d.body || global.top !== global) return;
      var own = ownFor(d.body, A.load, sheetRules(d));
      var record = {document: idOf(d), body: idOf(d.body), base: basePath(d), own: !!own};
      if (own) { record.src = own.src; record.volume = own.volume; record.control = own.control; record.times = own.times; }
      rt.request('soundeffect-page', record);
    };
    on('DOMContentLoaded', tellPage);
  }
})
