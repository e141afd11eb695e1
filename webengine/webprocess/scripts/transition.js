// Page transitions of elements ("Page-Enter" metas go to the box through meta.js). Elements
// whose filter is a reveal or blend transition ("revealTrans(transition=N,duration=D,
// progress=P)", "blendTrans(duration=D,progress=P)", or the functions
// "revealtrans(N, D, P)" and "blendtrans(D, P)" among other filter functions) are drawn
// through the rule's region at the progress: a clip path (rules 0-11, 13-20), a mask redrawn
// per frame (12, 21, 22), an opacity (24); above 24 the element is not drawn. The texts come
// from style attributes, script writes (the "style" service) and <style> elements. A CSS
// transition declared on the filter moves the progress over its duration and timing function.
// The root element is left alone: the page's own effect is the box's.
(function(rt, global) {
  'use strict';
  var D = global.Document, E = global.Element, MO = global.MutationObserver;
  if (typeof D !== 'function' || typeof E !== 'function' || typeof MO !== 'function') return;
  var getAttribute = E.prototype.getAttribute;
  var queryAll = E.prototype.querySelectorAll, queryAllDoc = D.prototype.querySelectorAll;
  var ET = global.EventTarget && global.EventTarget.prototype;

  // ---- Element effects ---------------------------------------------------------------------
  var HE = global.HTMLElement;
  var styleService = rt.service('style');
  if (typeof HE !== 'function' || !styleService || typeof global.Element.prototype.animate !== 'function') return;
  var animate = E.prototype.animate;
  var getComputed = global.getComputedStyle;

  // A filter text as a transition: {rule, duration, progress}, or null when it names none (or
  // does not parse). Rules above 24 are kept: such elements are not drawn.
  function number(text) {
    var m = /^\s*([-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?)\s*(%?)\s*$/i.exec(text);
    if (!m) return null;
    return parseFloat(m[1]) / (m[4] ? 100 : 1);
  }
  function parseTransition(text) {
    var s = String(text || ''), low = s.toLowerCase();
    var reveal = low.indexOf('revealtrans('), blend = low.indexOf('blendtrans(');
    var at = reveal >= 0 ? reveal : blend;
    if (at < 0) return null;
    var open = low.indexOf('(', at), close = low.indexOf(')', open);
    if (close < 0) return null;
    var inner = s.slice(open + 1, close);
    var isReveal = reveal >= 0;
    if (inner.indexOf('=') >= 0) {
      // Named values: transition, duration and the optional progress.
      var named = {};
      inner.split(/[,;]/).forEach(function(part) {
        var eq = part.indexOf('=');
        if (eq > 0) named[part.slice(0, eq).trim().toLowerCase()] = part.slice(eq + 1).trim();
      });
      var duration = named.duration === undefined ? null : number(named.duration);
      if (duration === null) return null;
      var progress = named.progress === undefined ? 0 : number(named.progress);
      if (progress === null) return null;
      if (!isReveal) return {rule: 24, duration: duration, progress: progress};
      if (named.transition === undefined || !/^\d+$/.test(named.transition)) return null;
      return {rule: parseInt(named.transition, 10), duration: duration, progress: progress};
    }
    // The function forms: revealtrans(n[, d[, p]]) and blendtrans(d[, p]).
    var args = inner.split(/\s*,\s*|\s+/).filter(function(a) { return a !== ''; }).map(number);
    if (args.some(function(a) { return a === null; })) return null;
    if (!isReveal) {
      if (args.length < 1 || args.length > 2) return null;
      return {rule: 24, duration: args[0], progress: args.length === 2 ? args[1] : 0};
    }
    if (args.length < 1) return null;
    var rule = args.length >= 2 ? Math.trunc(args[0]) : 0;
    if (rule < 0) return null;
    if (args.length === 2) return {rule: rule, duration: args[1], progress: 0};
    if (args.length === 3) return {rule: rule, duration: args[1], progress: args[2]};
    return {rule: rule, duration: 0, progress: 0};
  }

  // ---- Regions -------------------------------------------------------------------------------
  var EMPTY = 'polygon(0px 0px, 0px 0px, 0px 0px)';
  function f32(x) { return Math.fround(x); }
  function tr(x) { return Math.trunc(x); }
  function px(v) { return v + 'px'; }
  function rectPath(x, y, w, h) { return 'M' + x + ' ' + y + 'h' + w + 'v' + h + 'h' + (-w) + 'Z'; }
  function inside(x, y, w, h, W, H) {
    if (w <= 0 || h <= 0) return EMPTY;
    return 'inset(' + [y, W - x - w, H - y - h, x].map(px).join(' ') + ')';
  }
  function outside(x, y, w, h, W, H) {
    if (w <= 0 || h <= 0) return 'none';
    return 'path(evenodd, "' + rectPath(0, 0, W, H) + rectPath(x, y, w, h) + '")';
  }
  function circlePath(x, y, side) {
    var r = side / 2;
    return 'M' + x + ' ' + (y + r) + 'a' + r + ' ' + r + ' 0 1 0 ' + side + ' 0a' + r + ' ' + r + ' 0 1 0 ' + (-side) + ' 0Z';
  }
  function polygon(points) {
    return 'polygon(' + points.map(function(p) { return px(p[0]) + ' ' + px(p[1]); }).join(', ') + ')';
  }
  // The clip path of a rule at progress p over a W x H box, as the box's drawing rules compute
  // their regions (single precision, truncated).
  function clipOf(rule, W, H, p) {
    p = f32(p);
    var q = f32(1 - p), w = W, h = H;
    function m(a, b) { return f32(f32(a) * f32(b)); }
    switch (rule) {
      case 0: return outside(tr(m(W, p) / 2), tr(m(H, p) / 2), tr(m(W, q)), tr(m(H, q)), W, H);
      case 1: return inside(tr(m(W, q) / 2), tr(m(H, q) / 2), tr(m(W, p)), tr(m(H, p)), W, H);
      case 2: case 3: {
        var D = tr(m(Math.max(W, H), 1.414)), cx = tr((W - D) / 2), cy = tr((H - D) / 2);
        if (rule === 2) {
          var side = tr(m(D, q));
          if (side <= 0) return 'none';
          var sx = tr(f32(cx + m(D, p) / 2)), sy = tr(f32(cy + m(D, p) / 2));
          return 'path(evenodd, "' + rectPath(0, 0, W, H) + circlePath(sx, sy, side) + '")';
        }
        var s3 = tr(m(D, p));
        if (s3 <= 0) return EMPTY;
        var x3 = tr(f32(cx + m(D, q) / 2)), y3 = tr(f32(cy + m(D, q) / 2));
        return 'circle(' + px(s3 / 2) + ' at ' + px(x3 + s3 / 2) + ' ' + px(y3 + s3 / 2) + ')';
      }
      case 4: return inside(0, tr(m(H, q)), W, tr(m(H, p)), W, H);
      case 5: return inside(0, 0, W, tr(m(H, p)), W, H);
      case 6: return inside(0, 0, tr(m(W, p)), H, W, H);
      case 7: return inside(tr(m(W, q)), 0, tr(m(W, p)), H, W, H);
      case 8: case 9: case 10: case 11: {
        var parts = [], k, j;
        if (rule === 8) { var B = tr(W / 6); for (k = 0; k < 6; ++k) parts.push([k * B, 0, tr(m(B, p)), H]); }
        if (rule === 9) { var B9 = tr(H / 6); for (k = 0; k < 6; ++k) parts.push([0, k * B9, W, tr(m(B9, p))]); }
        if (rule === 10) {
          var C = tr(W / 6), L = tr(H / 10);
          for (j = 0; j < 10; ++j)
            for (k = 0; k < (j % 2 ? 7 : 6); ++k) parts.push([(j % 2 ? -tr(C / 2) : 0) + k * C, j * L, tr(m(C, p)), L]);
        }
        if (rule === 11) {
          var C11 = tr(W / 12), L11 = tr(H / 5);
          for (j = 0; j < 12; ++j)
            for (k = 0; k < (j % 2 ? 6 : 5); ++k) parts.push([j * C11, (j % 2 ? -tr(L11 / 2) : 0) + k * L11, C11, tr(m(L11, p))]);
        }
        parts = parts.filter(function(r) { return r[2] > 0 && r[3] > 0; });
        if (!parts.length) return EMPTY;
        return 'path(nonzero, "' + parts.map(function(r) { return rectPath(r[0], r[1], r[2], r[3]); }).join('') + '")';
      }
      case 13: return outside(tr(m(W, p) / 2), 0, tr(m(W, q)), H, W, H);
      case 14: return inside(tr(m(W, q) / 2), 0, tr(m(W, p)), H, W, H);
      case 15: return outside(0, tr(m(H, p) / 2), W, tr(m(H, q)), W, H);
      case 16: return inside(0, tr(m(H, q) / 2), W, tr(m(H, p)), W, H);
      case 17: case 18: case 19: case 20: {
        var TL = [0, 0], TR = [w, 0], BL = [0, h], BR = [w, h], p2 = m(2, p), half = f32(p - 0.5);
        if (p < 0.5) {
          if (p <= 0) return EMPTY;
          if (rule === 17) return polygon([TR, [m(w, f32(1 - p2)), 0], [w, m(m(2, h), p)]]);
          if (rule === 18) return polygon([BR, [m(w, f32(1 - p2)), h], [w, m(h, f32(1 - p2))]]);
          if (rule === 19) return polygon([TL, [m(m(2, w), p), 0], [0, m(m(2, h), p)]]);
          return polygon([BL, [m(m(2, w), p), h], [0, m(h, f32(1 - p2))]]);
        }
        if (rule === 17) return polygon([TR, BR, [m(m(2, w), q), h], [0, m(m(2, h), half)], TL]);
        if (rule === 18) return polygon([BR, BL, [0, m(m(2, h), q)], [m(m(2, w), q), 0], TR]);
        if (rule === 19) return polygon([TL, BL, [m(m(2, w), half), h], [w, m(m(2, h), half)], TR]);
        return polygon([BL, TL, [m(m(2, w), half), 0], [w, m(m(2, h), q)], BR]);
      }
    }
    return null;
  }

  // The C library generator's first numbers after srand(seed), from its arithmetic.
  var coeff = null;
  function coefficients() {
    if (coeff) return coeff;
    var words = [], i, j;
    for (i = 0; i < 31; ++i) { words.push(new Int32Array(31)); words[i][i] = 1; }
    for (i = 31; i < 34; ++i) words.push(words[i - 31]);
    for (i = 34; i < 346; ++i) {
      var w = new Int32Array(31);
      for (j = 0; j < 31; ++j) w[j] = (words[i - 31][j] + words[i - 3][j]) | 0;
      words.push(w);
    }
    coeff = [words[344], words[345]];
    return coeff;
  }
  var MOD = 2147483647;
  function seeded(seed, two) {
    var c = coefficients();
    seed = seed >>> 0;
    var first = seed === 0 ? 1 : seed;
    var word = first | 0;  // the seed read as a signed 32-bit integer
    var a = Math.imul(c[0][0], word), b = two ? Math.imul(c[1][0], word) : 0;
    word = word % MOD;
    if (word < 0) word += MOD;
    for (var i = 1; i < 31; ++i) {
      word = (word * 16807) % MOD;
      a = (a + Math.imul(c[0][i], word)) | 0;
      if (two) b = (b + Math.imul(c[1][i], word)) | 0;
    }
    return [(a >>> 0) >>> 1, (b >>> 0) >>> 1];
  }
  // The mask of rules 12, 21 and 22 as a PNG data URL (opaque where the element shows).
  var maskCanvas = null;
  function maskOf(rule, W, H, p) {
    if (p >= 1) return null;
    var Wm = Math.min(tr(W), 1280), Hm = Math.min(tr(H), 720);
    if (Wm <= 0 || Hm <= 0) return null;
    p = f32(p);
    var n = rule === 12 ? tr(Wm * Hm * 0.3 + Wm * Hm * 0.1 * p) : rule === 21 ? tr(Wm * (0.3 - 0.1 * p)) : tr(Hm * (0.3 + 0.1 * p));
    if (!maskCanvas) maskCanvas = global.document.createElement('canvas');
    maskCanvas.width = W;
    maskCanvas.height = H;
    var g = maskCanvas.getContext('2d');
    var image = g.createImageData(W, H), data = image.data;
    var clock = Date.now() >>> 0;
    function mark(x, y) { data[(y * W + x) * 4 + 3] = 255; }
    for (var i = 0; i < n; ++i) {
      var seed = (clock + Number((BigInt(i) * BigInt(i) * BigInt(i)) & 0xFFFFFFFFn)) >>> 0;
      var r = seeded(seed, rule === 12);
      var x, y;
      if (rule === 12) mark(r[0] % Wm, r[1] % Hm);
      else if (rule === 21) for (x = r[0] % Wm, y = 0; y < H; ++y) mark(x, y);
      else for (y = r[0] % Hm, x = 0; x < W; ++x) mark(x, y);
    }
    g.putImageData(image, 0, 0);
    return 'url(' + maskCanvas.toDataURL('image/png') + ')';
  }

  // ---- Drawing ---------------------------------------------------------------------------------
  var effects = new WeakMap();  // element -> {t: transition, anim, run}
  var running = new Set();
  var sized = typeof global.ResizeObserver === 'function' ? new global.ResizeObserver(function(entries) {
    entries.forEach(function(e) { var fx = effects.get(e.target); if (fx && fx.t) draw(e.target, fx, fx.shown); });
  }) : null;
  // Only the properties the rule draws with: the element keeps its own others.
  function keyframe(fx, props) {
    var frame = {};
    if (props.clipPath) frame.clipPath = props.clipPath;
    if (props.mask) frame.maskImage = frame.webkitMaskImage = props.mask;
    if (props.filter) frame.filter = props.filter;
    if (!fx.anim) {
      fx.anim = animate.call(fx.el, [frame, frame], {duration: 1, fill: 'forwards'});
      fx.anim.pause();
      fx.anim.currentTime = 1;
    } else {
      fx.anim.effect.setKeyframes([frame, frame]);
    }
  }
  // Draws the element at progress p of its transition.
  function draw(el, fx, p) {
    fx.shown = p;
    var t = fx.t, W = el.offsetWidth, H = el.offsetHeight;
    p = Math.min(1, Math.max(0, p));
    if (t.rule > 24) return keyframe(fx, {filter: 'opacity(0)'});
    if (t.rule === 24) return keyframe(fx, {filter: 'opacity(' + p + ')'});
    if (t.rule === 23) return keyframe(fx, {});
    if (t.rule === 12 || t.rule === 21 || t.rule === 22) return keyframe(fx, {mask: maskOf(t.rule, W, H, p)});
    keyframe(fx, {clipPath: clipOf(t.rule, W, H, p) || 'none'});
  }
  function stop(el) {
    var fx = effects.get(el);
    if (!fx) return;
    running.delete(fx);
    if (fx.anim) fx.anim.cancel();
    if (sized) sized.unobserve(el);
    effects.delete(el);
  }

  // ---- CSS transitions of the filter -----------------------------------------------------------
  function seconds(text) {
    var m = /^\s*([-+]?[\d.]+)(ms|s)\s*$/.exec(text);
    return m ? parseFloat(m[1]) / (m[2] === 'ms' ? 1000 : 1) : 0;
  }
  function bezier(x1, y1, x2, y2) {
    return function(t) {
      var cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
      var cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
      var lo = 0, hi = 1, s = t;
      for (var i = 0; i < 30; ++i) {
        var x = ((ax * s + bx) * s + cx) * s;
        if (Math.abs(x - t) < 1e-6) break;
        if (x < t) lo = s; else hi = s;
        s = (lo + hi) / 2;
      }
      return ((ay * s + by) * s + cy) * s;
    };
  }
  var curves = {'ease': bezier(0.25, 0.1, 0.25, 1), 'linear': function(t) { return t; },
    'ease-in': bezier(0.42, 0, 1, 1), 'ease-out': bezier(0, 0, 0.58, 1), 'ease-in-out': bezier(0.42, 0, 0.58, 1)};
  function curveOf(text) {
    text = String(text || 'ease').trim();
    if (curves[text]) return curves[text];
    var m = /^cubic-bezier\(([^)]*)\)$/.exec(text);
    if (m) {
      var v = m[1].split(',').map(Number);
      if (v.length === 4 && v.every(isFinite)) return bezier(v[0], v[1], v[2], v[3]);
    }
    m = /^steps\(\s*(\d+)\s*(?:,\s*([a-z-]+))?\s*\)$/.exec(text);
    if (m) {
      var n = Math.max(1, +m[1]), start = m[2] === 'start' || m[2] === 'jump-start';
      return function(t) { return Math.min(1, Math.floor(t * n + (start ? 1 : 0)) / n); };
    }
    return curves.linear;
  }
  // The element's declared transition of its filter: {duration, delay, curve} or null.
  function filterTransition(el) {
    var cs = getComputed.call(global, el);
    if (!cs) return null;
    var props = String(cs.transitionProperty || '').split(',').map(function(s) { return s.trim(); });
    var i = -1;
    props.forEach(function(name, k) { if (name === 'filter' || name === '-webkit-filter' || name === 'all') i = k; });
    if (i < 0) return null;
    var pick = function(list) { list = String(list || '').split(/,(?![^(]*\))/); return list[i % list.length]; };
    var duration = seconds(pick(cs.transitionDuration));
    if (!(duration > 0)) return null;
    return {duration: duration, delay: seconds(pick(cs.transitionDelay)), curve: curveOf(pick(cs.transitionTimingFunction))};
  }
  function frame(now) {
    running.forEach(function(fx) {
      var r = fx.run, t = (now - r.start) / 1000 - r.delay;
      if (t < 0) return;
      var k = Math.min(1, t / r.duration);
      draw(fx.el, fx, r.from + (r.to - r.from) * r.curve(k));
      if (k >= 1) { running.delete(fx); fx.run = null; }
    });
    if (running.size) global.requestAnimationFrame(frame);
  }

  // A filter text for the element: drawn at once, or moved by its declared transition.
  function apply(el, text, changed) {
    if (!(el instanceof HE) || el === el.ownerDocument.documentElement) return;
    var t = parseTransition(text);
    var fx = effects.get(el);
    if (!t) { if (fx) stop(el); return; }
    if (fx && fx.text === text) return;
    var from = fx && fx.t ? fx.t : null;
    if (!fx) {
      fx = {el: el, t: null, anim: null, run: null, shown: 0};
      effects.set(el, fx);
      if (sized) sized.observe(el);
    }
    fx.text = text;
    var declared = changed ? filterTransition(el) : null;
    fx.t = t;
    // As the engine blends two filters: the same rule moves from the old amount (1 without one),
    // another rule is taken as it is.
    if (declared && (!from || from.rule === t.rule)) {
      var start = fx.run ? fx.shown : from ? from.progress : 1;
      fx.run = {from: start, to: t.progress, start: global.performance.now(), delay: declared.delay,
                duration: declared.duration, curve: declared.curve};
      draw(el, fx, start);
      if (!running.size) global.requestAnimationFrame(frame);
      running.add(fx);
      return;
    }
    running.delete(fx);
    fx.run = null;
    draw(el, fx, t.progress);
  }

  // Filter texts of style elements: [selector, text] of every rule that names a transition.
  var sheetRules = [];
  function readSheets() {
    sheetRules = [];
    var d = global.document;
    if (!d) return;
    var styles = queryAllDoc.call(d, 'style');
    for (var i = 0; i < styles.length; ++i) {
      var css = String(styles[i].textContent || '').replace(/\/\*[\s\S]*?\*\//g, '');
      if (!/trans\(/i.test(css)) continue;
      var re = /([^{}]+)\{([^{}]*)\}/g, m;
      while ((m = re.exec(css))) {
        var decl = /(?:^|;)\s*(?:-webkit-)?filter\s*:\s*([^;]*trans\([^;]*)/i.exec(m[2]);
        if (decl && m[1].trim().charAt(0) !== '@') sheetRules.push([m[1].trim(), decl[1].trim()]);
      }
    }
  }
  // The text an element has: its own style's, else the last matching rule's.
  function textOf(el) {
    var own = styleService.filterText(el);
    if (own && /trans\(/i.test(own)) return own;
    for (var i = sheetRules.length - 1; i >= 0; --i) {
      try { if (el.matches(sheetRules[i][0])) return sheetRules[i][1]; } catch (e) {}
    }
    return own;
  }
  // A text found on the element: a change when it had one before (a declared transition runs).
  // Elements without an effect, a transition in their style attribute or a rule to match are
  // passed over at the cost of one attribute read.
  var TRANS = /trans\(/i;
  function look(el) {
    var fx = effects.get(el);
    if (!fx && !sheetRules.length && !TRANS.test(getAttribute.call(el, 'style') || '')) return;
    var text = textOf(el);
    if (fx || TRANS.test(text)) apply(el, text, !!fx);
  }
  function lookUnder(node) {
    if (!node || node.nodeType !== 1) return;
    look(node);
    if (node.firstElementChild === null) return;
    var i, all = queryAll.call(node, '[style*="trans(" i]');
    for (i = 0; i < all.length; ++i) look(all[i]);
    for (var r = 0; r < sheetRules.length; ++r) {
      try { all = queryAll.call(node, sheetRules[r][0]); } catch (e) { continue; }
      for (i = 0; i < all.length; ++i) look(all[i]);
    }
  }
  var elementObserver = new MO(function(records) {
    var sheetsChanged = false;
    records.forEach(function(r) {
      var target = r.target;
      if (target && (target.localName === 'style' || (target.parentNode && target.parentNode.localName === 'style')))
        sheetsChanged = true;
      r.addedNodes.forEach(function(n) { if (n.localName === 'style') sheetsChanged = true; });
    });
    if (sheetsChanged) { readSheets(); lookUnder(global.document.documentElement); return; }
    records.forEach(function(r) {
      // Script writes of filters come through the style service; other changes of the style
      // attribute matter to elements with an effect, class and id changes to the rules.
      if (r.type === 'attributes') {
        if (effects.has(r.target) || (r.attributeName !== 'style' && sheetRules.length)) look(r.target);
      } else {
        r.addedNodes.forEach(lookUnder);
      }
      r.removedNodes.forEach(function(n) { if (n.nodeType === 1 && !n.isConnected) stop(n); });
    });
  });
  var watched = null;
  function scanElements() {
    var d = global.document;
    if (!d || !d.documentElement) return;
    if (d !== watched) {
      watched = d;
      elementObserver.disconnect();
      elementObserver.observe(d, {childList: true, subtree: true, characterData: true, attributes: true,
                                  attributeFilter: ['style', 'class', 'id']});
    }
    readSheets();
    lookUnder(d.documentElement);
  }
  // Script writes arrive at once, each as a change (a declared transition runs).
  styleService.onFilter(function(el, text) { apply(el, text, true); });
  scanElements();
  if (ET && ET.addEventListener) {
    ET.addEventListener.call(global, 'DOMContentLoaded', scanElements, true);
    ET.addEventListener.call(global, 'load', function(e) { if (e.target === global.document || e.target === global) scanElements(); }, true);
  }
})
