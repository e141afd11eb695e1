// Plug-in elements: <object> and <embed> elements that name a built-in plug-in of the box get
// a plug-in instance in the box, shown as a window of the box over the element's box. This
// module resolves each element's plug-in type (class ids, types, MP3 sources), asks the box
// for the instance with the element's names and values, keeps the box told where the element
// is (size, scrolling, layout, visibility) and which element has the focus, and gives the
// elements postData(text). Elements that name Flash or a plug-in the box does not have show
// a "Missing Plug-in" box. The box decides whether a frame gets instances at all.
//
// Requests (ids are this frame's element numbers):
//   plugin-open {id, type, tag}, plugin-arg {id, name, value, more} (one per name and value; long
//   values come in pieces, `more` while pieces follow), plugin-start {id, x, y, width, height,
//   visible}, plugin-box {id, x, y, width, height, visible}, plugin-focus {id, focused},
//   plugin-post {id, text, more}, plugin-post-refused {id, length}, plugin-close {id}.
// Notices: plugin-state {id, ok, width, height} (width and height: the size the element takes
// when it gave none), plugin-call {id, attribute, text} (call the function the attribute names).
(function(rt, global) {
  'use strict';
  var D = global.Document, E = global.Element, MO = global.MutationObserver;
  if (typeof D !== 'function' || typeof E !== 'function' || typeof MO !== 'function') return;
  var getAttribute = E.prototype.getAttribute, hasAttribute = E.prototype.hasAttribute;
  var queryAllDoc = D.prototype.querySelectorAll, queryAll = E.prototype.querySelectorAll;
  var getRect = E.prototype.getBoundingClientRect;
  var computed = global.getComputedStyle;
  var RO = global.ResizeObserver, IO = global.IntersectionObserver;
  var ET = global.EventTarget && global.EventTarget.prototype;
  var listen = ET && ET.addEventListener;
  var Map_ = global.Map, WeakMap_ = global.WeakMap;
  var fromCharCode = String.fromCharCode;

  var BUILTIN = [
    'application/x-tavrix-midlet-plugin', 'application/x-tavrix-stock-plugin', 'application/x-tavrix-pbp-plugin',
    'application/x-tavrix-translate-plugin', 'application/x-tavrix-game-mame-plugin',
    'application/x-tavrix-photo-plugin', 'application/x-tavrix-app-download-plugin',
    'application/x-tavrix-lyric-plugin'
  ];
  var MEDIA_PLAYER = 'application/x-tavrix-mediaplayer-plugin';
  // Class ids of <object> (compared in lower case; the first match wins).
  var CLASS_IDS = [
    ['java:pbp-xlet', 'application/x-tavrix-pbp-plugin'],
    ['clsid:72e6f181-d1b0-4c22-b0d7-4a0740eeaef5', 'application/x-tavrix-midlet-plugin'],
    ['tavrix:midletsuite', 'application/x-tavrix-midlet-plugin'],
    ['tavrix:j2me-midp2', 'application/x-tavrix-midlet-plugin'],
    ['j2me-midp2*', 'application/x-tavrix-midlet-plugin'],
    ['tavrix:translate', 'application/x-tavrix-translate-plugin'],
    ['tavrix:photobrowser', 'application/x-tavrix-photo-plugin'],
    ['tavrix:mame', 'application/x-tavrix-game-mame-plugin'],
    ['tavrix:stock', 'application/x-tavrix-stock-plugin'],
    ['tavrix:app:download', 'application/x-tavrix-app-download-plugin'],
    ['tavrix:lyric', 'application/x-tavrix-lyric-plugin']
  ];
  // navigator.plugins and navigator.mimeTypes list nothing (the box's plug-ins are chosen by
  // type, not listed); the getters keep the engine's receiver check.
  var NP = global.Navigator && global.Navigator.prototype;
  function emptyList(name) {
    var list = {length: 0, item: function() { return null; }, namedItem: function() { return null; }};
    if (name === 'plugins') list.refresh = function() {};
    if (typeof Symbol === 'function' && Symbol.iterator) list[Symbol.iterator] = [][Symbol.iterator];
    return Object.freeze(list);
  }
  ['plugins', 'mimeTypes'].forEach(function(name) {
    var d = NP && Object.getOwnPropertyDescriptor(NP, name);
    if (!d || !d.configurable || typeof d.get !== 'function') return;
    var empty = emptyList(name), get = d.get;
    Object.defineProperty(NP, name, {
      configurable: true, enumerable: d.enumerable,
      get: {[name]: function() { get.call(this); return empty; }}[name]
    });
  });
  var MAX_POST = 65536;  // UTF-16 units of one postData text
  var PIECE = 300;       // UTF-16 units per request field (well inside the bridge's text limit)

  function attr(el, name) {
    var v = getAttribute.call(el, name);
    return v == null ? '' : String(v);
  }
  function typeOf(text) { return text.toLowerCase().split(';')[0].trim(); }
  function builtin(type) { return BUILTIN.indexOf(type) >= 0; }
  function classIdType(classid) {
    for (var i = 0; i < CLASS_IDS.length; ++i) {
      var row = CLASS_IDS[i][0];
      var star = row.charAt(row.length - 1) === '*';
      if (star ? classid.indexOf(row.slice(0, -1)) === 0 : classid === row) return CLASS_IDS[i][1];
    }
    return '';
  }
  function isFlash(type) { return type.indexOf('/x-shockwave-flash') >= 0; }

  // The plug-in of an element: {type} for a built-in one, {missing: true} for the indication,
  // null when the element is the engine's business.
  function resolve(el) {
    var tag = String(el.localName);
    if (tag === 'object') {
      var type = typeOf(attr(el, 'type'));
      var classid = attr(el, 'classid').toLowerCase();
      var byClass = classid ? classIdType(classid) : '';
      if (byClass) type = byClass;
      if (isFlash(type)) return {missing: true};
      if (builtin(type)) return {type: type};  // valid whatever the class id says
      if (classid && classid.indexOf('java:') !== 0) return {missing: true};
      if (/^application\/x-/.test(type)) return {missing: true};
      return null;
    }
    if (tag === 'embed') {
      var etype = typeOf(attr(el, 'type'));
      var src = hasAttribute.call(el, 'src') ? attr(el, 'src') : attr(el, 'code');
      if (src) {
        var full = src;
        try { full = new global.URL(src, global.document.baseURI).href; } catch (e) {}
        if (/mp3$/.test(full) || /mp3$/.test(src)) etype = MEDIA_PLAYER;
      }
      if (isFlash(etype)) return {missing: true};
      if (etype === MEDIA_PLAYER || builtin(etype)) return {type: etype};
      if (/^application\/x-/.test(etype)) return {missing: true};
      return null;
    }
    return null;
  }

  var nextId = 1;
  var records = new WeakMap_();  // element -> record
  var byId = new Map_();         // id -> record

  function pieces(text) {
    var out = [];
    for (var i = 0; i < text.length;) {
      var end = Math.min(text.length, i + PIECE);
      // A surrogate pair stays in one piece.
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xD800 && last <= 0xDBFF) --end;
      out.push(text.slice(i, end));
      i = end;
    }
    return out.length ? out : [''];
  }
  function sendLong(name, fields, field, text) {
    var parts = pieces(text);
    for (var i = 0; i < parts.length; ++i) {
      var r = {};
      for (var k in fields) r[k] = fields[k];
      r[field] = parts[i];
      r.more = i + 1 < parts.length;
      rt.request(name, r);
    }
  }

  // The element's content box in the top frame's viewport, and whether it shows.
  function boxOf(el) {
    var r = getRect.call(el);
    var cs = computed.call(global, el);
    var shown = el.isConnected && cs.display !== 'none' && cs.visibility !== 'hidden';
    function px(v) { var n = parseFloat(v); return n > 0 ? n : 0; }
    var left = px(cs.borderLeftWidth) + px(cs.paddingLeft), top = px(cs.borderTopWidth) + px(cs.paddingTop);
    var b = {
      x: r.left + left, y: r.top + top,
      width: Math.max(0, r.width - left - px(cs.borderRightWidth) - px(cs.paddingRight)),
      height: Math.max(0, r.height - top - px(cs.borderBottomWidth) - px(cs.paddingBottom))
    };
    // Through the frames above, as far as they can be read.
    var w = global;
    try {
      while (w.frameElement) {
        var f = w.frameElement, fr = getRect.call(f), fcs = computed.call(w.parent, f);
        b.x += fr.left + px(fcs.borderLeftWidth) + px(fcs.paddingLeft);
        b.y += fr.top + px(fcs.borderTopWidth) + px(fcs.paddingTop);
        w = w.parent;
      }
    } catch (e) {}
    b.x = Math.round(b.x); b.y = Math.round(b.y);
    b.width = Math.round(b.width); b.height = Math.round(b.height);
    // An element that names no size shows at the engine's default size for replaced
    // elements; the box then gives it the page's screen size.
    if (!hasAttribute.call(el, 'width') && !hasAttribute.call(el, 'height') && !el.style.width && !el.style.height &&
        b.width === 300 && b.height === 150)
      b.width = b.height = 0;
    var hidden = String(el.localName) === 'embed' && /^(yes|true)$/i.test(attr(el, 'hidden'));
    b.visible = shown && !hidden && !global.document.hidden;
    return b;
  }

  function report(rec) {
    if (!rec.started || rec.closed) return;
    var b = boxOf(rec.el);
    if (b.x === rec.box.x && b.y === rec.box.y && b.width === rec.box.width && b.height === rec.box.height &&
        b.visible === rec.box.visible)
      return;
    rec.box = b;
    rt.request('plugin-box', {id: rec.id, x: b.x, y: b.y, width: b.width, height: b.height, visible: b.visible});
  }
  var scheduled = false;
  function reportAll() {
    if (scheduled) return;
    scheduled = true;
    global.setTimeout(function() {
      scheduled = false;
      byId.forEach(report);
    }, 0);
  }

  // The "Missing Plug-in" box in place of the element's own rendering.
  function showMissing(el) {
    var st = el.style;
    var cs = computed.call(global, el);
    if (cs.display === 'inline') st.setProperty('display', 'inline-block', 'important');
    if (!attr(el, 'width') && !st.width) st.setProperty('width', '200px');
    if (!attr(el, 'height') && !st.height) st.setProperty('height', '60px');
    st.setProperty('border', '1px solid #808080', 'important');
    st.setProperty('background', '#e0e0e0 url("data:image/svg+xml,' + encodeURIComponent(
        '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="20"><text x="60" y="15" ' +
        'font-family="sans-serif" font-size="13" text-anchor="middle" fill="#404040">Missing Plug-in</text></svg>') +
        '") no-repeat center', 'important');
    st.setProperty('overflow', 'hidden', 'important');
    var kids = el.children;
    for (var i = 0; i < kids.length; ++i)
      if (String(kids[i].localName) !== 'param') kids[i].style.setProperty('display', 'none', 'important');
  }
  // The engine's fallback of a served element stays hidden: the box shows the plug-in there.
  function hideFallback(el) {
    var cs = computed.call(global, el);
    if (cs.display === 'inline') el.style.setProperty('display', 'inline-block', 'important');
    var kids = el.children;
    for (var i = 0; i < kids.length; ++i)
      if (String(kids[i].localName) !== 'param') kids[i].style.setProperty('display', 'none', 'important');
  }

  function argumentsOf(el) {
    var args = [], seen = Object.create(null);
    var at = el.attributes;
    for (var i = 0; i < at.length; ++i) {
      args.push([String(at[i].name), String(at[i].value)]);
      seen[String(at[i].name).toLowerCase()] = true;
    }
    if (String(el.localName) === 'object') {
      var params = queryAll.call(el, ':scope > param');
      for (var j = 0; j < params.length; ++j) {
        var n = attr(params[j], 'name');
        if (n && !seen[n.toLowerCase()]) args.push([n, attr(params[j], 'value')]);
      }
      var url = String(global.document.URL || '');
      if (url) args.push(['baseurl', url]);
    }
    return args;
  }

  function start(el) {
    if (records.has(el)) return;
    var plugin = resolve(el);
    if (!plugin) return;
    if (plugin.missing) {
      records.set(el, {el: el, missing: true});
      showMissing(el);
      return;
    }
    var rec = {el: el, id: nextId++, type: plugin.type, box: {}, started: false, closed: false};
    records.set(el, rec);
    byId.set(rec.id, rec);
    hideFallback(el);
    rt.request('plugin-open', {id: rec.id, type: rec.type, tag: String(el.localName)});
    var args = argumentsOf(el);
    for (var i = 0; i < args.length; ++i) {
      sendLong('plugin-arg', {id: rec.id, name: args[i][0].slice(0, PIECE)}, 'value', args[i][1]);
    }
    var b = boxOf(el);
    rec.box = b;
    rt.request('plugin-start', {id: rec.id, x: b.x, y: b.y, width: b.width, height: b.height, visible: b.visible});
    rec.started = true;
    if (ro) ro.observe(el);
    if (io) io.observe(el);
  }

  function close(rec) {
    if (rec.closed) return;
    rec.closed = true;
    byId['delete'](rec.id);
    if (ro) ro.unobserve(rec.el);
    if (io) io.unobserve(rec.el);
    rt.request('plugin-close', {id: rec.id});
  }

  var ro = typeof RO === 'function' ? new RO(reportAll) : null;
  var io = typeof IO === 'function' ? new IO(reportAll) : null;

  // Elements start once their <param> children are there: parsed ones when the document's
  // parsing ends, others right after the script that added them.
  var waiting = [];
  var flushing = false;
  function flush() {
    flushing = false;
    if (global.document.readyState === 'loading') return;  // DOMContentLoaded comes
    var list = waiting;
    waiting = [];
    for (var i = 0; i < list.length; ++i) if (list[i].isConnected) start(list[i]);
  }
  function schedule(el) {
    if (records.has(el)) return;
    waiting.push(el);
    if (!flushing) {
      flushing = true;
      global.setTimeout(flush, 0);
    }
  }
  function visit(node) {
    if (!node || node.nodeType !== 1) return;
    var tag = String(node.localName);
    if (tag === 'object' || tag === 'embed') schedule(node);
    var inner = queryAll.call(node, 'object, embed');
    for (var i = 0; i < inner.length; ++i) schedule(inner[i]);
  }
  function removed(node) {
    if (!node || node.nodeType !== 1) return;
    var list = [node];
    var inner = queryAll.call(node, 'object, embed');
    for (var i = 0; i < inner.length; ++i) list.push(inner[i]);
    for (var j = 0; j < list.length; ++j) {
      var rec = records.get(list[j]);
      if (rec && !rec.missing && !list[j].isConnected) {
        close(rec);
        records['delete'](list[j]);
      }
    }
  }
  var observer = new MO(function(recs) {
    for (var i = 0; i < recs.length; ++i) {
      var r = recs[i];
      if (r.type === 'childList') {
        for (var j = 0; j < r.removedNodes.length; ++j) removed(r.removedNodes[j]);
        for (var k = 0; k < r.addedNodes.length; ++k) visit(r.addedNodes[k]);
      }
    }
    reportAll();  // anything in the document may have moved the elements
  });
  var observed = null;
  function scanAll() {
    var d = global.document;
    if (!d) return;
    if (d !== observed) {
      observed = d;
      observer.disconnect();
      observer.observe(d, {childList: true, subtree: true, attributes: true, characterData: true});
    }
    if (d.readyState !== 'loading') {
      var all = queryAllDoc.call(d, 'object, embed');
      for (var i = 0; i < all.length; ++i) start(all[i]);
      waiting = [];
    }
    reportAll();
  }
  scanAll();
  if (listen) {
    listen.call(global, 'DOMContentLoaded', scanAll, true);
    listen.call(global, 'load', function(ev) {
      if (ev.target === global || ev.target === global.document) scanAll();
    }, true);
    listen.call(global, 'scroll', reportAll, true);
    listen.call(global, 'resize', reportAll, true);
    listen.call(global, 'visibilitychange', reportAll, true);
    listen.call(global, 'pagehide', function() { byId.forEach(close); }, true);
    listen.call(global, 'focus', function(ev) {
      var rec = records.get(ev.target);
      if (rec && rec.started && !rec.closed) rt.request('plugin-focus', {id: rec.id, focused: true});
    }, true);
    listen.call(global, 'blur', function(ev) {
      var rec = records.get(ev.target);
      if (rec && rec.started && !rec.closed) rt.request('plugin-focus', {id: rec.id, focused: false});
    }, true);
  }

  rt.on('plugin-state', function(r) {
    var rec = byId.get(r.id);
    if (!rec) return;
    if (r.ok !== true) {
      close(rec);
      rec.missing = true;
      showMissing(rec.el);
      return;
    }
    if (r.width > 0 && r.height > 0) {
      rec.el.style.setProperty('width', r.width + 'px');
      rec.el.style.setProperty('height', r.height + 'px');
    }
    reportAll();
  });
  // The plug-in's data for the page: the function the element's attribute names gets the text.
  rt.on('plugin-call', function(r) {
    var rec = byId.get(r.id);
    if (!rec || typeof r.attribute !== 'string') return;
    var name = attr(rec.el, r.attribute).trim();
    if (!/^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/.test(name)) return;
    var target = global, path = name.split('.');
    for (var i = 0; i < path.length - 1 && target != null; ++i) target = target[path[i]];
    var fn = target == null ? undefined : target[path[path.length - 1]];
    if (typeof fn === 'function') fn.call(target, String(r.text == null ? '' : r.text));
  });

  // The element of a started instance, for the box's requests into the page (the plug-in's
  // element script object); null once it has closed.
  rt.provide('plugins', Object.freeze({
    element: function(id) {
      var rec = byId.get(id);
      return rec && rec.started && !rec.closed ? rec.el : null;
    }
  }));

  // postData(text) of plug-in elements: true when the text went to the element's plug-in; false
  // for an element without one (or it was refused) and for texts over 64 KiB. A text beginning
  // with "url:" goes with the rest made absolute against the document's address. No argument
  // throws a TypeError.
  function postData(text) {
    if (arguments.length < 1) throw new TypeError('Not enough arguments');
    var rec = records.get(this);
    if (!rec || rec.missing || rec.closed || !rec.started) return false;
    var s = String(text);
    if (s.indexOf('url:') === 0) {
      try { s = 'url:' + new global.URL(s.slice(4), global.document.URL).href; } catch (e) {}
    }
    if (s.length > MAX_POST) {
      rt.request('plugin-post-refused', {id: rec.id, length: s.length});
      return false;
    }
    sendLong('plugin-post', {id: rec.id}, 'text', s);
    return true;
  }
  [global.HTMLObjectElement, global.HTMLEmbedElement].forEach(function(C) {
    if (typeof C !== 'function' || Object.prototype.hasOwnProperty.call(C.prototype, 'postData')) return;
    Object.defineProperty(C.prototype, 'postData', {
      configurable: true, enumerable: false, writable: true, value: {postData: postData}.postData
    });
  });
})
