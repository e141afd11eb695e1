// Moving the focus with the arrow keys, by the box's rules: which elements are candidates,
// the rectangle each one has (the wider line part of a link wrapped near the right edge), how
// two candidates are weighed, when a search stops early, the wrap-around search of the cycle
// focus, when the page scrolls one 40-pixel step instead, and the first focus of a loaded page.
// Directions: 1 forward, 3 up, 4 down, 5 left, 6 right. Rectangles are {x, y, w, h} in integer
// pixels of the frame's document.
// The box asks through the "focus" service (the extension calls it, never the page):
//   record(windowFocus): at a key-down, the window-focus flag and the focused element;
//   move(direction, options): the move; options: cycle (the cycle-focus switch) and noScroll
//     (a move that finds nothing counts as handled); answers
//     {consumed, moved, rect: [x, y, w, h], lines: [log lines]};
//   first(visible): the first focus of the loaded page.
// element.focus() from a script clears the window-focus flag; the first focus sets it.
// The measures are plain functions (service "focusMeasures") so that they can be checked
// without a page.
(function(rt, global) {
  'use strict';
  var NONE = 9007199254740991;  // the no-candidate distance
  var UP = 3, DOWN = 4, LEFT = 5, RIGHT = 6;
  var STEP = 40;
  var MAX_ELEMENTS = 10000;

  // ---- Rectangles and measures (no page needed) ---------------------------------------------
  function rect(x, y, w, h) { return {x: x, y: y, w: w, h: h}; }
  function copy(r) { return rect(r.x, r.y, r.w, r.h); }
  function valid(r) { return !!r && isFinite(r.x) && isFinite(r.y) && isFinite(r.w) && isFinite(r.h); }
  function isEmpty(r) { return !valid(r) || !(r.w > 0) || !(r.h > 0); }
  function right(r) { return r.x + r.w; }
  function bottom(r) { return r.y + r.h; }
  function intersects(a, b) {
    return !isEmpty(a) && !isEmpty(b) && a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
  }
  function contains(a, b) { return a.x <= b.x && a.y <= b.y && right(b) <= right(a) && bottom(b) <= bottom(a); }
  function intersection(a, b) {
    var x = Math.max(a.x, b.x), y = Math.max(a.y, b.y);
    return rect(x, y, Math.min(right(a), right(b)) - x, Math.min(bottom(a), bottom(b)) - y);
  }
  function opposite(d) { return {1: 2, 2: 1, 3: 4, 4: 3, 5: 6, 6: 5}[d] || 0; }
  function vertical(d) { return d === UP || d === DOWN; }

  // Where b lies relative to a on a 3x3 grid: 0 above-left, 1 above, 2 above-right, 3 left,
  // 5 right, 6 below-left, 7 below, 8 below-right, 9 over a.
  function relation(a, b) {
    var al = a.x, at = a.y, ar = right(a), ab = bottom(a);
    var bl = b.x, bt = b.y, br = right(b), bb = bottom(b);
    var q = a.w >> 2, p = a.h >> 2;
    if (Math.abs(bl - al) <= q) {
      if (bb < at) return 1;
      if (ab < bt) return 7;
    }
    if (Math.abs(bt - at) <= p) {
      if (ar < bl) return 5;
      if (br < al) return 3;
    }
    var across = bt < ab && at < bb;
    var col = 1, row = 1;
    if (br <= al || (bl < al && br < ar && across)) col = 0;
    else if (bl >= ar || (bl > al && br > ar && across)) col = 2;
    if (bb <= at || (bt < at && bb < ab)) row = 0;
    else if (bt >= ab || (bt > at && bb > ab)) row = 2;
    var code = 3 * row + col;
    return code === 4 ? 9 : code;
  }

  function inDirection(d, s, c) {
    if (d === LEFT) return right(c) <= s.x;
    if (d === RIGHT) return c.x >= right(s);
    if (d === UP) return bottom(c) <= s.y;
    if (d === DOWN) return c.y >= bottom(s);
    return false;
  }
  // The point where the move leaves s and the one where it enters c.
  function exitAndEntry(d, s, c) {
    var exit = {x: 0, y: 0}, entry = {x: 0, y: 0};
    if (d === LEFT) { exit.x = s.x; entry.x = right(c); }
    if (d === RIGHT) { exit.x = right(s); entry.x = c.x; }
    if (d === UP) { exit.y = s.y; entry.y = bottom(c); }
    if (d === DOWN) { exit.y = bottom(s); entry.y = c.y; }
    if (!vertical(d)) {
      if (s.y > bottom(c)) { exit.y = s.y; entry.y = bottom(c); }
      else if (c.y > bottom(s)) { exit.y = bottom(s); entry.y = c.y; }
      else { exit.y = Math.max(s.y, c.y); entry.y = exit.y; }
    } else {
      if (s.x > right(c)) { exit.x = s.x; entry.x = right(c); }
      else if (c.x > right(s)) { exit.x = right(s); entry.x = c.x; }
      else { exit.x = Math.max(s.x, c.x); entry.x = exit.x; }
    }
    return {exit: exit, entry: entry};
  }
  function startOf(d, r) { return vertical(d) ? r.x : r.y; }
  function middleOf(d, r) { return vertical(d) ? r.x + r.w / 2 : r.y + r.h / 2; }
  function endOf(d, r) { return vertical(d) ? right(r) : bottom(r); }
  function fullyAligned(d, a, b) {
    var aStart, bEnd;
    if (d === LEFT) { aStart = a.x; bEnd = right(b); }
    else if (d === RIGHT) { aStart = b.x; bEnd = right(a); }
    else if (d === UP) { aStart = a.y; bEnd = b.y; }
    else { aStart = b.y; bEnd = a.y; }
    if (aStart < bEnd) return false;
    aStart = startOf(d, a);
    var bStart = startOf(d, b), aMiddle = middleOf(d, a), bMiddle = middleOf(d, b), aEnd = endOf(d, a);
    bEnd = endOf(d, b);
    return (bMiddle >= aStart && bMiddle <= aEnd) || (aMiddle >= bStart && aMiddle <= bEnd) ||
           bStart === aStart || bEnd === aEnd;
  }
  function partiallyAligned(d, a, b) {
    var aStart = startOf(d, a), bStart = startOf(d, b), bMiddle = middleOf(d, b);
    var aEnd = endOf(d, a), bEnd = endOf(d, b);
    return (bStart >= aStart && bStart <= aEnd) || (bMiddle >= aStart && bMiddle <= aEnd) ||
           (bEnd >= aStart && bEnd <= aEnd);
  }
  function moreThanAScreenApart(d, a, b, view) {
    if (d === LEFT) return a.x - right(b) > view.w;
    if (d === RIGHT) return b.x - right(a) > view.w;
    if (d === UP) return a.y - bottom(b) > view.h;
    return b.y - bottom(a) > view.h;
  }
  // 0 none, 1 partial, 2 full.
  function alignment(d, a, b, view) {
    if (moreThanAScreenApart(d, a, b, view)) return 0;
    if (fullyAligned(d, a, b)) return 2;
    return partiallyAligned(d, a, b) ? 1 : 0;
  }

  // Distance and alignment of candidate c from the starting rectangle s. c: {rect, logical
  // (the logical rectangle or null), sameLine (with the current element), handlers (it has one
  // of the four pointer or focus attributes), ownImage (it is the current area's image)};
  // current: {area}. Answers {distance, alignment, rect (the candidate's rectangle, maybe cut)}.
  function measure(d, s, c, current, view) {
    var out = {distance: NONE, alignment: 0, rect: copy(c.rect)};
    if (c.sameLine && ((d === UP && s.y > c.rect.y) || (d === DOWN && c.rect.y > s.y))) {
      out.distance = 0;
      out.alignment = 2;
      return out;
    }
    if ((c.rect.w < 2 || c.rect.h < 2) && !c.handlers) return out;
    var sw = copy(s), cw = copy(c.rect);
    if (intersects(sw, cw) && !contains(sw, cw) && !contains(cw, sw)) {
      if (sw.w > 4 && sw.h > 4) sw = rect(sw.x + 2, sw.y + 2, sw.w - 4, sw.h - 4);
      if (cw.w > 4 && cw.h > 4) cw = rect(cw.x + 2, cw.y + 2, cw.w - 4, cw.h - 4);
    }
    if (c.logical) cw = copy(c.logical);
    if (intersects(sw, cw)) {
      var over = intersection(sw, cw);
      if (current && current.area && (c.ownImage || over.w * over.h * 100 > sw.w * sw.h * 90)) return out;
      var cut = vertical(d) ? over.h : over.w;
      if (contains(cw, sw)) {
        if (d === UP) cut = bottom(cw) - sw.y;
        else if (d === DOWN) cut = bottom(sw) - cw.y;
        else if (d === LEFT) cut = right(cw) - sw.x;
        else cut = right(sw) - cw.x;
      }
      if (d === UP && cw.y < sw.y) cw.h -= cut;
      else if (d === DOWN && bottom(cw) > bottom(sw)) { cw.y += cut; cw.h -= cut; }
      else if (d === LEFT && cw.x < sw.x) cw.w -= cut;
      else if (d === RIGHT && right(cw) > right(sw)) { cw.x = right(sw); cw.w -= cut; }
      out.rect = copy(cw);
    }
    if (!inDirection(d, sw, cw)) return out;
    var p = exitAndEntry(d, sw, cw);
    var dx = p.entry.x - p.exit.x, dy = p.entry.y - p.exit.y;
    var same, other;
    if (d === LEFT) { same = -dx; other = Math.abs(dy); }
    else if (d === RIGHT) { same = dx; other = Math.abs(dy); }
    else if (d === UP) { same = -dy; other = Math.abs(dx); }
    else { same = dy; other = Math.abs(dx); }
    out.distance = Math.round(Math.sqrt(dx * dx + dy * dy) + same + 2 * other);
    out.alignment = alignment(d, sw, cw, view);
    return out;
  }

  // Weighs candidate c (measured: distance, alignment, rect) against the closest k (null: none
  // yet). opts: cycling, sameLine(c, k), hit(x, y) -> 'candidate', 'closest' or null. True when
  // c replaces k.
  function replaces(d, c, k, opts) {
    if (c.distance === NONE) return false;
    if (c.offscreenAfterScrolling && c.alignment < 2) return false;
    if (!k) return true;
    if (intersects(c.rect, k.rect) && !(opts.sameLine && opts.sameLine(c, k))) {
      var o = intersection(c.rect, k.rect);
      var on = opts.hit ? opts.hit(o.x + Math.floor(o.w / 2), o.y + Math.floor(o.h / 2)) : null;
      if (on === 'candidate') return c.alignment > k.alignment || (c.alignment === k.alignment && c.distance < k.distance);
      if (on === 'closest') return false;
    }
    if (opts.cycling) {
      if (c.alignment === 0) return false;
      if (c.alignment === k.alignment) return c.distance > k.distance;
      return c.alignment > k.alignment;
    }
    if (c.alignment === k.alignment) return c.distance < k.distance;
    var r = relation(c.rect, k.rect);
    if (c.alignment > k.alignment) {
      if (c.distance <= k.distance) return true;
      if (c.alignment === 2) {
        if (vertical(d) && c.distance < 2 * k.distance && r !== 1 && r !== 7) return true;
        if (!vertical(d) && ((c.distance < 2 * k.distance && r === 1) || r === 7)) return true;
      }
    }
    var preferred = false;
    if (d === UP) { if (r === 1) return true; preferred = r === 0 || r === 2; }
    else if (d === DOWN) { if (r === 7) return true; preferred = r === 6 || r === 8; }
    else if (d === LEFT) { if (r === 3) return true; preferred = r === 0 || r === 6; }
    else { if (r === 5) return true; preferred = r === 2 || r === 8; }
    if (!preferred) {
      if ((vertical(d) && (r === 3 || r === 5)) || (!vertical(d) && (r === 1 || r === 7))) return c.distance < k.distance;
      return false;
    }
    if (!vertical(d)) return c.distance < k.distance;
    if (c.alignment < k.alignment) return 2 * c.distance < k.distance;
    return true;
  }

  // Whether a search ends after candidate c: 0 no, 1 down and right ("distance1"), 2 up and left
  // ("distance2").
  function stopsEarly(d, c, s, cycling) {
    if (cycling || !c || !(c.distance > 0 && c.distance < NONE) || c.alignment !== 2 || c.area) return 0;
    var threshold = Math.min(100, 2 * (vertical(d) ? s.h : s.w));
    if (!(c.distance < threshold)) return 0;
    if (d === DOWN || d === RIGHT) return 1;
    return c.distance < 20 ? 2 : 0;
  }

  // The strip of zero thickness along the edge of r where a move in d starts.
  function edgeStrip(d, r) {
    if (d === UP) return rect(r.x, bottom(r), r.w, 0);
    if (d === DOWN) return rect(r.x, r.y, r.w, 0);
    if (d === LEFT) return rect(right(r), r.y, 0, r.h);
    return rect(r.x, r.y, 0, r.h);
  }
  // The visible rectangle extended by one scroll step in d.
  function extended(d, r) {
    if (d === UP) return rect(r.x, r.y - STEP, r.w, r.h + STEP);
    if (d === DOWN) return rect(r.x, r.y, r.w, r.h + STEP);
    if (d === LEFT) return rect(r.x - STEP, r.y, r.w + STEP, r.h);
    return rect(r.x, r.y, r.w + STEP, r.h);
  }
  // The rectangle of the wider of the first two line parts (the second when equal), when r
  // comes within 10 pixels of the view's right edge; null otherwise.
  function logicalOf(r, lines, viewWidth) {
    if (!valid(r) || viewWidth - (r.x + r.w) >= 10 || !lines || lines.length < 2) return null;
    return lines[0].w > lines[1].w ? copy(lines[0]) : copy(lines[1]);
  }

  var measures = Object.freeze({
    NONE: NONE, relation: relation, measure: measure, replaces: replaces, stopsEarly: stopsEarly,
    alignment: alignment, edgeStrip: edgeStrip, extended: extended, logicalOf: logicalOf, opposite: opposite,
    isEmpty: isEmpty
  });
  rt.provide('focusMeasures', measures);

  // ---- The page ---------------------------------------------------------------------------
  var D = global.Document, E = global.Element, HE = global.HTMLElement, N = global.Node;
  if (typeof D !== 'function' || typeof E !== 'function' || typeof HE !== 'function' || typeof N !== 'function') return;
  var EP = E.prototype, HEP = HE.prototype;
  var getOwn = Object.getOwnPropertyDescriptor;
  var boundsOf = EP.getBoundingClientRect, linesOf = EP.getClientRects, attrOf = EP.getAttribute;
  var hasAttr = EP.hasAttribute, setAttr = EP.setAttribute, containsNode = N.prototype.contains;
  var computed = global.getComputedStyle, fromPoint = D.prototype.elementFromPoint;
  var styleService = rt.service('style');
  var nativeFocus = (styleService && styleService.nativeFocus) || HEP.focus;
  var scriptFocus = HEP.focus;
  var s = rt.settings;
  var tagOf = function(el) { return String(el.localName || '').toLowerCase(); };
  var parentOf = getOwn(N.prototype, 'parentNode').get, firstChildOf = getOwn(N.prototype, 'firstChild').get;
  var nextOf = getOwn(N.prototype, 'nextSibling').get, connected = getOwn(N.prototype, 'isConnected').get;
  var activeOf = getOwn(D.prototype, 'activeElement').get;

  // The window-focus flag and the element recorded at the last key-down.
  var windowFocus = false, recorded = null, navigating = false;
  var lines = [];
  function log(text) { if (lines.length < 200) lines.push(text); }

  function doc() { return global.document || null; }
  function focusedIn(d) {
    var a = d ? activeOf.call(d) : null;
    return a && a !== d.body && a !== d.documentElement ? a : null;
  }
  function styleOf(el) { try { return computed.call(global, el); } catch (e) { return null; } }
  function px(cs, name) { return cs ? parseFloat(cs.getPropertyValue(name)) || 0 : 0; }
  function view(d) {
    var root = d.documentElement;
    return rect(Math.round(global.scrollX), Math.round(global.scrollY), root ? root.clientWidth : global.innerWidth,
                root ? root.clientHeight : global.innerHeight);
  }
  function toPage(b) {
    var x = Math.round(b.left + global.scrollX), y = Math.round(b.top + global.scrollY);
    return rect(x, y, Math.round(b.right + global.scrollX) - x, Math.round(b.bottom + global.scrollY) - y);
  }
  function hasBox(el) { try { return linesOf.call(el).length > 0; } catch (e) { return false; } }
  // The element's rectangle (empty without a box); an <a> of zero width or height is measured by
  // its first element child with a non-empty box.
  function boxRect(el) {
    if (!connected.call(el) || !hasBox(el)) return rect(0, 0, 0, 0);
    var r = toPage(boundsOf.call(el));
    if (tagOf(el) === 'a' && (r.w === 0 || r.h === 0)) {
      for (var c = el.firstElementChild; c; c = c.nextElementSibling) {
        if (!hasBox(c)) continue;
        var cr = toPage(boundsOf.call(c));
        if (!isEmpty(cr)) return cr;
      }
    }
    return isEmpty(r) ? rect(0, 0, 0, 0) : r;
  }
  function withoutBorders(el, r) {
    var cs = styleOf(el);
    var l = px(cs, 'border-left-width'), t = px(cs, 'border-top-width');
    return rect(r.x + l, r.y + t, r.w - l - px(cs, 'border-right-width'), r.h - t - px(cs, 'border-bottom-width'));
  }
  // The logical rectangle of an element near the view's right edge broken over line boxes.
  function logical(el, r) {
    var d = el.ownerDocument, vw = view(d).w;
    if (vw - (r.x + r.w) >= 10) return null;
    var list;
    try { list = linesOf.call(el); } catch (e) { return null; }
    if (!list || list.length < 2) return null;
    var parts = [toPage(list[0]), toPage(list[1])];
    parts.forEach(function(p, i) {
      log('[WEB] logical rect[' + i + ']=(x=' + p.x + ',y=' + p.y + ',w=' + p.w + ',h=' + p.h + ')');
    });
    return logicalOf(r, parts, vw);
  }
  function isFrame(el) { var t = tagOf(el); return t === 'iframe' || t === 'frame'; }
  function scrolls(el, d) {
    if (!el || el.nodeType !== 1) return false;
    var dd = el.ownerDocument;
    if (el === dd.documentElement || el === dd.body) return false;
    var cs = styleOf(el);
    if (!cs) return false;
    var overflow = cs.getPropertyValue(vertical(d) ? 'overflow-y' : 'overflow-x');
    if (overflow !== 'auto' && overflow !== 'scroll' && overflow !== 'overlay') return false;
    if (d === UP) return el.scrollTop > 0;
    if (d === DOWN) return el.scrollTop + el.clientHeight < el.scrollHeight;
    if (d === LEFT) return el.scrollLeft > 0;
    return el.scrollLeft + el.clientWidth < el.scrollWidth;
  }
  function narrowNoScroll() {
    var sw = Number(s.screenWidth) || 0;
    return s.noScrollScreen === true && sw > 0 && sw < 1280;
  }
  // Whether the document can scroll in d.
  function docScrolls(d, dir) {
    if (narrowNoScroll()) return false;
    var root = d.documentElement, body = d.body;
    if (!root) return false;
    var name = vertical(dir) ? 'overflow-y' : 'overflow-x';
    var hidden = function(el) { var cs = el && styleOf(el); return !!cs && cs.getPropertyValue(name) === 'hidden'; };
    if (hidden(root)) return false;
    var sh = Math.max(root.scrollHeight, body ? body.scrollHeight : 0);
    var sw = Math.max(root.scrollWidth, body ? body.scrollWidth : 0);
    if (dir === UP) return global.scrollY > 0;
    if (dir === DOWN) return global.scrollY + root.clientHeight < sh;
    if (dir === LEFT) return global.scrollX > 0;
    return global.scrollX + root.clientWidth < sw;
  }
  function isDocument(c) { return c && c.nodeType === 9; }
  // The container's own rectangle (borders included): the visible part of a document.
  function containerRect(c) { return isDocument(c) ? view(c) : boxRect(c); }
  // One scroll step of the container in d; true when it moved.
  function scrollStep(c, d) {
    var dx = d === LEFT ? -STEP : d === RIGHT ? STEP : 0, dy = d === UP ? -STEP : d === DOWN ? STEP : 0;
    if (isDocument(c)) {
      if (!docScrolls(c, d)) return false;
      var x0 = global.scrollX, y0 = global.scrollY;
      global.scrollBy(dx, dy);
      return global.scrollX !== x0 || global.scrollY !== y0;
    }
    if (!scrolls(c, d)) return false;
    var l0 = c.scrollLeft, t0 = c.scrollTop;
    c.scrollLeft = l0 + dx;
    c.scrollTop = t0 + dy;
    return c.scrollLeft !== l0 || c.scrollTop !== t0;
  }
  // The nearest ancestor of node that is a document or can scroll in d.
  function containerOf(node, d) {
    for (var p = parentOf.call(node); p; p = parentOf.call(p)) {
      if (isDocument(p) || scrolls(p, d)) return p;
    }
    return node.ownerDocument || null;
  }
  function offscreen(el, r, d) {
    if (isEmpty(r)) return true;
    var v = view(el.ownerDocument);
    return !intersects(r, d ? extended(d, v) : v);
  }
  function keyboardFocusable(el) {
    if (el.disabled) return false;
    // The engine answers 0 for links without an address, which are not focusable.
    var tag = tagOf(el);
    if ((tag === 'a' || tag === 'area') && !hasAttr.call(el, 'href') && !hasAttr.call(el, 'tabindex')) return false;
    if (!(el.tabIndex >= 0)) return false;
    var cs = styleOf(el);
    return !cs || cs.getPropertyValue('visibility') === 'visible';
  }
  function examined(el, focused, d) {
    if (el === focused) return false;
    if (!(keyboardFocusable(el) || isFrame(el) || scrolls(el, d) || tagOf(el) === 'a')) return false;
    var cs = styleOf(el);
    return !cs || cs.getPropertyValue('opacity') !== '0';
  }
  var handlerNames = ['onfocus', 'onblur', 'onmouseover', 'onmouseout'];
  function handlers(el) {
    for (var i = 0; i < handlerNames.length; ++i) if (hasAttr.call(el, handlerNames[i])) return true;
    return false;
  }
  function inlineBlockOf(el) {
    var cs = styleOf(el);
    if (!cs || String(cs.getPropertyValue('display')).indexOf('inline') !== 0) return null;
    for (var p = el.parentElement; p; p = p.parentElement) {
      var ps = styleOf(p);
      var disp = ps ? String(ps.getPropertyValue('display')) : '';
      if (disp.indexOf('inline') !== 0 && disp !== 'contents') return p;
    }
    return null;
  }
  function onSameLine(a, b) {
    if (!a || !b || tagOf(a) === 'area' || tagOf(b) === 'area') return false;
    var ca = inlineBlockOf(a);
    return !!ca && ca === inlineBlockOf(b);
  }
  // The image an <area> belongs to.
  function areaImage(area) {
    var map = area.closest ? area.closest('map') : null;
    var name = map && (map.name || map.id);
    if (!name) return null;
    var imgs = area.ownerDocument.querySelectorAll('img[usemap]');
    for (var i = 0; i < imgs.length; ++i) if (String(attrOf.call(imgs[i], 'usemap')) === '#' + name) return imgs[i];
    return null;
  }
  // The area's rectangle over its image.
  function areaRect(area, img) {
    var base = boxRect(img);
    if (isEmpty(base)) return base;
    var n = String(attrOf.call(area, 'coords') || '').split(',').map(function(v) { return parseFloat(v); });
    var shape = String(attrOf.call(area, 'shape') || 'rect').toLowerCase();
    var xs = [], ys = [];
    if (shape === 'circle' || shape === 'circ') {
      if (n.length < 3) return rect(0, 0, 0, 0);
      xs = [n[0] - n[2], n[0] + n[2]];
      ys = [n[1] - n[2], n[1] + n[2]];
    } else if (shape === 'default') {
      return base;
    } else {
      for (var i = 0; i + 1 < n.length; i += 2) { xs.push(n[i]); ys.push(n[i + 1]); }
    }
    if (!xs.length || xs.some(isNaN) || ys.some(isNaN)) return rect(0, 0, 0, 0);
    var x = Math.min.apply(null, xs), y = Math.min.apply(null, ys);
    return rect(base.x + Math.round(x), base.y + Math.round(y), Math.round(Math.max.apply(null, xs) - x),
                Math.round(Math.max.apply(null, ys) - y));
  }
  // A candidate record of el, or null.
  function candidateOf(el, d) {
    var visible = el, r;
    if (tagOf(el) === 'area') {
      visible = areaImage(el);
      if (!visible) return null;
      r = areaRect(el, visible);
    } else {
      r = boxRect(el);
    }
    return {element: el, visible: visible, rect: r, area: tagOf(el) === 'area',
            offscreen: offscreen(visible, r, 0), offscreenAfterScrolling: offscreen(visible, r, d),
            distance: NONE, alignment: 0};
  }
  // Whether some element of a frame's document could take the focus (same-origin frames; the
  // content of another origin is not readable and counts as focusable).
  function frameHasFocusable(frameEl, d) {
    var inner = null;
    try { inner = frameEl.contentDocument; } catch (e) { inner = null; }
    if (!inner) return !!frameEl.contentWindow;
    var found = false;
    walk(inner, d, function(el) {
      if (keyboardFocusable(el)) { found = true; return true; }
      return false;
    });
    return found;
  }
  // Walks the elements of container in document order, not into frames nor into boxes that
  // scroll in d; visit(el) true stops. False when the walk hit the bound.
  function walk(container, d, visit) {
    var start = isDocument(container) ? container.documentElement : firstChildOf.call(container);
    var count = 0;
    var node = start;
    var stopAt = isDocument(container) ? null : container;
    while (node) {
      var skip = false;
      if (node.nodeType === 1) {
        if (++count > MAX_ELEMENTS) return false;
        if (node !== start || !isDocument(container)) {
          if (visit(node)) return true;
        }
        skip = isFrame(node) || scrolls(node, d);
      }
      var next = skip ? null : firstChildOf.call(node);
      if (!next) {
        for (var n = node; n && n !== stopAt; n = parentOf.call(n)) {
          if (n === start && isDocument(container)) { next = null; break; }
          next = nextOf.call(n);
          if (next) break;
        }
      }
      node = next;
    }
    return true;
  }

  // The search in a container (the candidate replacing closest, or closest).
  function search(container, start, d, cycling, focused, closest) {
    var currentArea = !!focused && tagOf(focused) === 'area';
    var hit = function(x, y) {
      var dd = doc();
      var el = fromPoint.call(dd, x - global.scrollX, y - global.scrollY);
      return el;
    };
    var complete = walk(container, d, function(el) {
      if (!examined(el, focused, d)) return false;
      var c = candidateOf(el, d);
      if (!c || c.offscreen || c.offscreenAfterScrolling) return false;
      c.container = container;
      if (isFrame(el)) {
        if (!el.contentWindow || isEmpty(c.rect)) return false;
        if (!frameHasFocusable(el, d)) return false;
      }
      // A link wrapped near the right edge stands for its wider line part.
      var lg = logical(el, c.rect);
      if (lg) c.rect = lg;
      var m = measure(d, start, {rect: c.rect, logical: lg, sameLine: onSameLine(focused, el),
                                 handlers: handlers(el), ownImage: currentArea && c.visible === areaImage(focused)},
                      {area: currentArea}, view(doc()));
      c.distance = m.distance;
      c.alignment = m.alignment;
      c.rect = m.rect;
      var opts = {
        cycling: cycling,
        sameLine: function(a, b) { return onSameLine(a.element, b.element); },
        hit: function(x, y) {
          var on = hit(x, y);
          if (!on) return null;
          if (containsNode.call(c.visible, on)) return 'candidate';
          if (closest && containsNode.call(closest.visible, on)) return 'closest';
          return null;
        }
      };
      if (replaces(d, c, closest, opts)) closest = c;
      var stop = stopsEarly(d, c, start, cycling);
      if (stop) {
        log('[WEB][WebCore::FocusController::findFocusCandidateInContainer] focus moving, distance' + stop + '=' +
            c.distance);
        return true;
      }
      return false;
    });
    if (!complete) log('[WEB] focus moving: the search stopped after ' + MAX_ELEMENTS + ' elements');
    return closest;
  }

  function takeFocus(el) {
    if (!connected.call(el)) return false;
    // An <a> without href takes the focus too.
    if (tagOf(el) === 'a' && !hasAttr.call(el, 'href') && !hasAttr.call(el, 'tabindex')) setAttr.call(el, 'tabindex', '-1');
    navigating = true;
    try { nativeFocus.call(el); } finally { navigating = false; }
    return activeOf.call(el.ownerDocument) === el;
  }

  var answer = null;  // the move's focus rectangle, when one was chosen
  function screenSize() { return {w: Number(s.screenWidth) || 0, h: Number(s.screenHeight) || 0}; }
  function startRectIn(focused, d) {
    if (!focused || !connected.call(focused)) return rect(0, 0, 0, 0);
    var r = boxRect(focused);
    if (offscreen(focused, r, 0)) return rect(0, 0, 0, 0);
    var b = withoutBorders(focused, r);
    return logical(focused, b) || b;
  }

  // Moving within a container: true when consumed.
  function inContainer(container, start, d, cycling, opts) {
    if (!container || !(isDocument(container) || container.ownerDocument)) return false;
    if (!(start.w > 0) && !(start.h > 0)) start = edgeStrip(d, containerRect(container));
    var focused = focusedIn(doc());
    var c = search(container, start, d, cycling, focused, null);
    if (!c) {
      if (opts.noScroll) return true;
      if (cycling) return false;
      return scrollStep(container, d);
    }
    if (!connected.call(c.element)) return false;
    var size = screenSize();
    var fr = c.rect.w === size.w && c.rect.h === size.h ? rect(0, 0, 0, 0) : copy(c.rect);
    answer = fr;
    log('[WEB][WebCore::FocusController::advanceFocusDirectionallyInContainer] focus moving, focus rect=(x=' + fr.x +
        ', y=' + fr.y + ', w=' + fr.w + ', h=' + fr.h + ')');
    if (isFrame(c.element)) {
      if (c.offscreenAfterScrolling) {
        scrollStep(c.container, d);
        return true;
      }
      // Into the frame's document (through the extension, whatever its origin), from the
      // focused element's rectangle in the frame's view; when nothing is found there, on here
      // from the frame's rectangle.
      if (opts.descend) {
        var origin = contentOrigin(c.element);
        var fr0 = focused && connected.call(focused) ? boxRect(focused) : null;
        var from = fr0 && !offscreen(focused, fr0, 0) ? withoutBorders(focused, fr0) : null;
        var into = opts.descend(c.element, d, from ? [from.x - origin.x, from.y - origin.y, from.w, from.h] : null);
        if (into === null) throw new Error('the frame went away');
        if (into) return true;
      }
      inContainer(container, withoutBorders(c.element, c.rect), d, cycling, opts);
      return true;
    }
    if (scrolls(c.element, d) && tagOf(c.element) !== 'textarea') {
      if (c.offscreenAfterScrolling) { scrollStep(c.element, d); return true; }
      return inContainer(c.element, focused && !offscreen(focused, boxRect(focused), 0) ?
                                     withoutBorders(focused, boxRect(focused)) : rect(0, 0, 0, 0), d, cycling, opts);
    }
    if (c.offscreenAfterScrolling) {
      scrollStep(c.container, d);
      return true;
    }
    // An element the engine refuses the focus (gone meanwhile) leaves the move unconsumed.
    return takeFocus(c.element);
  }

  // The walk over containers from container outwards; true when consumed.
  function outwards(container, start, d, cycling, opts) {
    for (var c = container; c;) {
      if (inContainer(c, start, d, cycling, opts)) return true;
      if (isDocument(c)) return false;
      var next = containerOf(c, d);
      if (cycling) start = withoutBorders(c, boxRect(c));
      c = next;
    }
    return false;
  }

  // Where a frame's document starts in page coordinates: inside the frame element's borders
  // and padding.
  function contentOrigin(frameEl) {
    var r = boxRect(frameEl), cs = styleOf(frameEl);
    return {x: r.x + px(cs, 'border-left-width') + px(cs, 'padding-left'),
            y: r.y + px(cs, 'border-top-width') + px(cs, 'padding-top')};
  }
  function toView(r) { return [r.x - Math.round(global.scrollX), r.y - Math.round(global.scrollY), r.w, r.h]; }
  function fromView(a) {
    return a ? rect(Number(a[0]) + Math.round(global.scrollX), Number(a[1]) + Math.round(global.scrollY), Number(a[2]),
                    Number(a[3]))
             : rect(0, 0, 0, 0);
  }

  // The container and starting rectangle of the last move, for its wrap-around search.
  var saved = null;
  var outStart = null;  // a move that left this frame's document: where it goes on, in view coordinates
  // A move in d: true when consumed. A walk that leaves the document of a frame sets outStart.
  function move(d, opts) {
    saved = null;
    var dd = doc();
    if (!windowFocus || !dd || !(d >= UP && d <= RIGHT)) return false;
    var focused = focusedIn(dd);
    if (focused && focused !== recorded && tagOf(focused) !== 'area') return false;
    var container = dd, start = rect(0, 0, 0, 0);
    if (focused && !offscreen(focused, boxRect(focused), 0)) {
      container = containerOf(focused, d);
      var b = withoutBorders(focused, boxRect(focused));
      start = logical(focused, b) || b;
    }
    saved = {container: container, start: start};
    log('[WEB][WebCore::FocusController::advanceFocusDirectionally] focus moving, start rect(x=' + start.x + ', y=' +
        start.y + ', w=' + start.w + ', h=' + start.h + ')');
    if (outwards(container, start, d, false, opts)) return true;
    if (global.parent !== global) outStart = toView(start);
    return false;
  }
  // The wrap-around search after a move that found nothing: the farthest element the other way.
  function cycle(d, opts) {
    var dd = doc();
    if (!saved || !windowFocus || !dd) return false;
    var now = focusedIn(dd);
    if (now && now !== recorded) return false;
    log('[WEB] use cycle focus ');
    return outwards(saved.container, saved.start, opposite(d), true, opts);
  }
  // A move that left the document of the child frame whose window is child goes on at the
  // frame's element here, from start (in the child's view).
  function outOf(child, d, start, opts) {
    var dd = doc();
    if (!dd || !child) return false;
    var frames = dd.querySelectorAll('iframe,frame'), holder = null;
    for (var i = 0; i < frames.length && !holder; ++i) if (frames[i].contentWindow === child) holder = frames[i];
    if (!holder) return false;
    var origin = contentOrigin(holder);
    var s0 = start ? rect(Number(start[0]) + origin.x, Number(start[1]) + origin.y, Number(start[2]), Number(start[3]))
                   : rect(0, 0, 0, 0);
    if (outwards(containerOf(holder, d), s0, d, false, opts)) return true;
    if (global.parent !== global) outStart = toView(s0);
    return false;
  }

  // The first element of the focus order: the lowest positive tab index, else the first of 0.
  function firstFocusable(d) {
    var first = null, lowest = null;
    walk(d, 0, function(el) {
      if (!keyboardFocusable(el) || isFrame(el) || !hasBox(el)) return false;
      var t = el.tabIndex;
      if (t > 0 && (!lowest || t < lowest.tabIndex)) lowest = el;
      if (t === 0 && !first) first = el;
      return false;
    });
    return lowest || first;
  }

  // Runs one step of a move: the answer the extension reads.
  function run(step) {
    lines = [];
    answer = null;
    outStart = null;
    var consumed = false;
    try { consumed = !!step(); } catch (e) { consumed = false; outStart = null; }
    var r = answer;
    return {consumed: consumed, moved: !!r, rect: r ? [r.x, r.y, r.w, r.h] : [0, 0, 0, 0], lines: lines.slice(),
            out: !consumed && !!outStart, start: outStart};
  }
  var service = Object.freeze({
    record: function(focusFlag) {
      windowFocus = !!focusFlag;
      recorded = focusedIn(doc());
    },
    move: function(d, options) { return run(function() { return move(Number(d), options || {}); }); },
    cycle: function(d, options) { return run(function() { return cycle(Number(d), options || {}); }); },
    // The move coming into this frame's document from its parent, from start (in this view) or
    // from the edge.
    into: function(d, start, options) {
      return run(function() {
        var dd = doc();
        return !!dd && inContainer(dd, fromView(start), Number(d), false, options || {});
      });
    },
    outOf: function(child, d, start, options) {
      return run(function() { return outOf(child, Number(d), start, options || {}); });
    },
    first: function(visible, on) {
      lines = [];
      var dd = doc();
      on = !!on;
      log('[WEB] document use first focus = ' + (on ? 1 : 0) + ', visible=' + (visible ? 1 : 0));
      var done = false;
      if (dd && visible && on && !focusedIn(dd)) {
        var el = firstFocusable(dd);
        done = !!el && takeFocus(el);
        log('[WEB] init focus by native focus controller ? ' + (done ? 'yes' : 'no'));
        if (done) windowFocus = true;
      }
      return {consumed: done, moved: false, rect: [0, 0, 0, 0], lines: lines.slice(), out: false, start: null};
    }
  });
  rt.provide('focus', service);

  // element.focus() from a script clears the window-focus flag first.
  if (typeof scriptFocus === 'function') {
    HEP.focus = {focus: function() {
      if (!navigating) windowFocus = false;
      return scriptFocus.apply(this, arguments);
    }}.focus;
  }
})
