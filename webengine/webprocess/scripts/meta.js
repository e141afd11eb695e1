// The page-view settings of <meta> elements: "page-view-size" goes to the box with its content
// text (the box parses and checks it), "fill-color" with the colour as this page parses it
// (0 for "transparent", else 0xAARRGGBB); a colour the page cannot parse is not sent. The page
// transitions http-equiv "Page-Enter" and "Page-Exit" go with their content text ("page-
// transition": the box reads it and runs the whole-page effect), from any frame. Each element
// is sent once, when it enters the document.
(function(rt, global) {
  'use strict';
  var D = global.Document, E = global.Element, MO = global.MutationObserver;
  if (typeof D !== 'function' || typeof E !== 'function' || typeof MO !== 'function') return;
  var createElement = D.prototype.createElement, getAttribute = E.prototype.getAttribute;
  var queryAll = E.prototype.querySelectorAll, queryAllDoc = D.prototype.querySelectorAll;
  var canvasProto = global.HTMLCanvasElement && global.HTMLCanvasElement.prototype;
  var getContext = canvasProto && canvasProto.getContext;
  var seen = new WeakSet();
  var painter = null;

  function colourOf(text) {
    if (/^\s*transparent\s*$/i.test(text)) return 0;
    if (!getContext) return null;
    if (!painter) painter = getContext.call(createElement.call(global.document, 'canvas'), '2d');
    if (!painter) return null;
    // Two different starting colours: a text the page cannot parse leaves each as it was.
    painter.fillStyle = '#010203';
    painter.fillStyle = text;
    var first = painter.fillStyle;
    painter.fillStyle = '#040506';
    painter.fillStyle = text;
    var parsed = painter.fillStyle;
    if (parsed !== first) return null;
    var m = /^#([0-9a-f]{6})$/i.exec(parsed);
    if (m) return (0xFF000000 + parseInt(m[1], 16)) >>> 0;
    m = /^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\s*\)$/.exec(parsed);
    if (!m) return null;
    var alpha = m[4] === undefined ? 255 : Math.round(Math.min(1, Number(m[4])) * 255);
    return ((alpha << 24) | (m[1] << 16) | (m[2] << 8) | Number(m[3])) >>> 0;
  }

  function process(el) {
    if (seen.has(el)) return;
    seen.add(el);
    var equiv = String(getAttribute.call(el, 'http-equiv') || '').trim().toLowerCase();
    if (equiv === 'page-enter' || equiv === 'page-exit') {
      var text = getAttribute.call(el, 'content');
      if (text !== null)
        rt.request('page-transition', {name: equiv === 'page-enter' ? 'Page-Enter' : 'Page-Exit', content: String(text)});
      return;
    }
    var name = String(getAttribute.call(el, 'name') || '').toLowerCase();
    var content = getAttribute.call(el, 'content');
    content = content == null ? '' : String(content);
    if (name === 'page-view-size') {
      rt.request('meta', {name: name, content: content});
    } else if (name === 'fill-color' && content) {
      var colour = colourOf(content);
      if (colour !== null) rt.request('meta', {name: name, colour: colour});
    }
  }
  function visit(node) {
    if (!node || node.nodeType !== 1) return;
    if (String(node.localName) === 'meta') process(node);
    var inner = queryAll.call(node, 'meta[name],meta[http-equiv]');
    for (var i = 0; i < inner.length; ++i) process(inner[i]);
  }
  var observer = new MO(function(records) {
    for (var i = 0; i < records.length; ++i) {
      var added = records[i].addedNodes;
      for (var j = 0; j < added.length; ++j) visit(added[j]);
    }
  });
  // The window's document: the engine may keep a window (and these scripts) for the document
  // that follows its first one, so the document is looked up each time, not kept.
  var observed = null;
  function scanAll() {
    var d = global.document;
    if (!d) return;
    if (d !== observed) {
      observed = d;
      observer.disconnect();
      observer.observe(d, {childList: true, subtree: true});
    }
    var all = queryAllDoc.call(d, 'meta[name],meta[http-equiv]');
    for (var k = 0; k < all.length; ++k) process(all[k]);
  }
  scanAll();
  // A second look when parsing ends (the event reaches the window from whichever document).
  var ET = global.EventTarget && global.EventTarget.prototype;
  if (ET && ET.addEventListener) ET.addEventListener.call(global, 'DOMContentLoaded', scanAll, true);
})
