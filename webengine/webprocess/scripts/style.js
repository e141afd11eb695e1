// What pages written for the box expect of styles, switched by the frame's settings:
// - computedStyle: lengths and a few other properties read as numbers from any style
//   declaration, a computed style writes into the element's own inline style, and unit-less
//   numbers written to box lengths are pixels (also in standards mode);
// - antiOpacity: an opacity v (clamped to 0..1) is applied as 1 - v, in style sheets of the
//   page's own origin, style attributes and script writes;
// - forceFocus: ":focus" rules cannot switch the focus outline off (a zero outline width is
//   dropped, an outline style "none" becomes "auto").
// Always on: "filter" reads back the text written to it when the engine keeps no value for it
// (older filter functions this engine does not know), canvas data URLs are always PNG, and
// element.focus() leaves elements off the screen alone and does nothing for the focused one.
// Sheets of another origin cannot be read from a page and stay as they are. Each rule and
// each style attribute is rewritten once; rewriting never feeds its own observer. Once a script
// holds an element's inline declaration, the declaration is the script's: what it writes there
// goes through the setters below, and the attribute is not read back again.
// Later modules get the "style" service: filterText(element), onFilter(fn(element, text)),
// nativeFocus.
(function(rt, global) {
  'use strict';
  var s = rt.settings;
  var E = typeof global.Element === 'function' ? global.Element.prototype : null;
  var HE = typeof global.HTMLElement === 'function' ? global.HTMLElement.prototype : null;
  var CSD = typeof global.CSSStyleDeclaration === 'function' ? global.CSSStyleDeclaration.prototype : null;
  if (!E || !HE || !CSD) return;
  var CSP = typeof global.CSSStyleProperties === 'function' ? global.CSSStyleProperties.prototype : CSD;
  var getOwn = Object.getOwnPropertyDescriptor, define = Object.defineProperty, protoOf = Object.getPrototypeOf;
  var computeOn = s.computedStyle === true, antiOn = s.antiOpacity === true, forceOn = s.forceFocus === true;

  var getAttr = E.getAttribute;
  var nativeSet = CSD.setProperty, nativeValue = CSD.getPropertyValue, nativePriority = CSD.getPropertyPriority;
  var nativeRemove = CSD.removeProperty;
  var styleOf = getOwn(HE, 'style');
  if (!styleOf || !styleOf.get || !styleOf.configurable) return;
  var owners = new WeakMap();  // inline declaration -> its element
  // The declaration last looked up or found, and its element: a script writing several
  // properties of one element in a row finds it here without a map lookup. A declaration
  // belongs to one element for good (an element may get a new one: when its style attribute
  // is removed, the engine drops the old).
  var lastDecl = null, lastOwner = null;
  function noteOwner(decl, el) {
    if (decl === lastDecl) return;
    var o = owners.get(decl);
    if (o === undefined) owners.set(decl, o = el);
    lastDecl = decl;
    lastOwner = o;
  }
  function ownerOfDecl(decl) {
    if (decl === lastDecl) return lastOwner;
    var o = owners.get(decl);
    if (o !== undefined) { lastDecl = decl; lastOwner = o; }
    return o;
  }
  // The inline style getters of the element kinds that have one (HTML, SVG, MathML).
  var styleGetters = [];
  ['HTMLElement', 'SVGElement', 'MathMLElement'].forEach(function(n) {
    var C = global[n], d = typeof C === 'function' ? getOwn(C.prototype, 'style') : null;
    if (d && d.get) styleGetters.push({proto: C.prototype, d: d});
  });
  // The element's inline declaration without handing it over, or null.
  function declarationOf(el) {
    for (var i = 0; i < styleGetters.length; ++i) {
      if (!styleGetters[i].proto.isPrototypeOf(el)) continue;
      var decl = styleGetters[i].d.get.call(el);
      if (decl) noteOwner(decl, el);
      return decl || null;
    }
    return null;
  }

  // "font-size" -> "fontSize": each "-" before a lower-case letter goes, the letter turns upper.
  function camel(name) {
    var out = '';
    for (var i = 0; i < name.length; ++i) {
      var c = name.charCodeAt(i + 1);
      if (name.charCodeAt(i) === 45 && c >= 97 && c <= 122) { out += String.fromCharCode(c - 32); ++i; }  // 45: '-'
      else out += name.charAt(i);
    }
    return out;
  }
  function table(names) {
    var t = Object.create(null);
    for (var i = 0; i < names.length; ++i) { t[names[i]] = names[i]; t[camel(names[i])] = names[i]; }
    return t;
  }
  // Properties read as numbers, and lengths where a plain number means pixels: only the
  // computedStyle switch reads them, so without it they stay empty.
  var numberNames = computeOn ? table(['font-size', 'zoom', 'bottom', 'height', 'left', 'margin-bottom',
    'margin-left', 'margin-right', 'margin-top', 'max-height', 'max-width', 'min-height', 'min-width',
    'padding-bottom', 'padding-left', 'padding-right', 'padding-top', 'right', 'text-indent', 'top', 'width',
    'z-index', 'alpha', 'auto-keep-scaling', 'thumbnail']) : Object.create(null);
  var pixelNames = computeOn ? table(['width', 'height', 'min-width', 'min-height', 'padding-top',
    'padding-right', 'padding-bottom', 'padding-left', 'margin-top', 'margin-right', 'margin-bottom',
    'margin-left', 'top', 'right', 'bottom', 'left', 'text-indent']) : Object.create(null);
  var filterNames = table(['filter', '-webkit-filter']);
  filterNames.webkitFilter = '-webkit-filter';

  function asNumber(text) {
    var n = parseFloat(text);
    return n === n ? n : 0;
  }
  var plainNumber = /^\s*[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?\s*$/i;
  // A value of a length: a plain number (or a text of one) in pixels, anything else as given.
  // A text that ends in a letter or a percent sign ("10px", "40%", "auto") is no plain number.
  function pixelValue(value) {
    if (typeof value === 'number') return isFinite(value) ? value + 'px' : value;
    if (typeof value !== 'string') return value;
    var c = value.charCodeAt(value.length - 1) | 32;
    if ((c >= 97 && c <= 122) || c === 37) return value;
    return plainNumber.test(value) ? value.trim() + 'px' : value;
  }
  function withPixels(name, value) {
    return computeOn && pixelNames[name] ? pixelValue(value) : value;
  }
  // An opacity text as the box applies it: clamped, and inverted with the switch on. Texts that
  // are not plain numbers (or percentages) are left to the engine.
  var opacityNumber = /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?%?$/i;
  function invertedOpacity(value) {
    if (value === null || value === undefined) return value;
    var text = String(value).trim();
    if (!opacityNumber.test(text)) return value;
    var n = parseFloat(text) / (text.charCodeAt(text.length - 1) === 37 ? 100 : 1);  // 37: '%'
    n = Math.min(1, Math.max(0, n));
    return String(Math.round((1 - n) * 1e6) / 1e6);
  }

  // ---- Filter texts ------------------------------------------------------------------------
  var filterWritten = new WeakMap();  // declaration -> {text, attribute after the write}
  var filterWatchers = [];
  function tellFilter(el, text) {
    filterWatchers.forEach(function(fn) { try { fn(el, text); } catch (e) {} });
  }
  function noteFilter(decl, value) {
    var el = ownerOfDecl(decl);
    filterWritten.set(decl, {text: String(value), attr: el ? getAttr.call(el, 'style') : null});
    if (el) tellFilter(el, String(value));
  }
  var filterInText = /(?:^|;)\s*(?:-webkit-)?filter\s*:\s*([^;]*)/i;
  function attributeFilter(text) {
    var m = text ? filterInText.exec(text) : null;
    return m ? m[1].trim() : '';
  }
  function declaredFilter(decl) {
    var el = ownerOfDecl(decl);
    var rec = filterWritten.get(decl);
    var attr = el ? getAttr.call(el, 'style') : null;
    if (rec && (!el || attr === rec.attr)) return rec.text;
    return attributeFilter(attr);
  }

  // ---- Inline styles rewritten once ----------------------------------------------------------
  // element -> the style attribute as last rewritten, or OURS once a script holds the element's
  // declaration: every write there goes through the setters below (which apply as they write)
  // or through setAttribute and its kin (which rewrite the new text), so the attribute text
  // need not be read back. A write through a property the setters leave alone (color, say)
  // changes the text too, and must not make its opacity count as new.
  var doneText = new WeakMap();
  var OURS = {};
  // The element last handed over (the script's for good): its next writes need no lookup.
  var lastHanded = null;
  // The declaration is handed to a script: the element's attribute from markup is rewritten
  // first, and the declaration is the script's from then on.
  function handOver(el) {
    if (!antiOn || el === lastHanded) return;
    var done = doneText.get(el);
    if (done !== OURS) {
      // An element made by a script has no attribute to rewrite.
      if (done !== undefined || getAttr.call(el, 'style') !== null) rewriteInline(el, false);
      doneText.set(el, OURS);
    }
    lastHanded = el;
  }
  // A write into a declaration: an inline one is the script's from now on.
  function beforeWrite(decl) {
    if (!antiOn) return;
    var el = ownerOfDecl(decl);
    if (el) handOver(el);
  }
  function invertIn(decl) {
    var v = nativeValue.call(decl, 'opacity');
    if (v === '') return;
    var w = invertedOpacity(v);
    if (w !== v) nativeSet.call(decl, 'opacity', w, nativePriority.call(decl, 'opacity'));
  }
  // An attribute that appeared (markup, an observer record): rewritten unless done already.
  function rewriteInline(el, force) {
    if (!force && el === lastHanded) return;
    var done = doneText.get(el);
    if (!force && done === OURS) return;
    var text = getAttr.call(el, 'style');
    if (text === null || (!force && done === text)) return;
    // Only a text naming opacity has one to apply.
    if (/opacity/i.test(text)) {
      var decl = declarationOf(el);
      if (decl) invertIn(decl);
      text = getAttr.call(el, 'style');
    }
    doneText.set(el, text);
  }
  // A new attribute text set by a script (setAttribute and its kin): applied as it is given,
  // unless its opacity was inverted in the text already. A text that cannot name opacity (not
  // even through an escape) has none to apply.
  var mayNameOpacity = /opacity|\\/i;
  function rewriteSet(el, text, invertedAlready) {
    if (!invertedAlready && mayNameOpacity.test(text)) {
      var decl = declarationOf(el);
      if (decl) invertIn(decl);
    }
    if (el === lastHanded) return;
    doneText.set(el, OURS);
    lastHanded = el;
  }

  // ---- Declarations: reads, writes and set-property ------------------------------------------
  function accessor(name) {
    for (var p = CSP; p && p !== Object.prototype; p = protoOf(p)) {
      var d = getOwn(p, name);
      if (d) return d.get && d.set && d.configurable ? {proto: p, d: d} : null;
    }
    return null;
  }
  var extra = new WeakMap();  // declaration -> texts of the box's own properties
  function wrap(name) {
    var css = numberNames[name] || pixelNames[name] || filterNames[name] || (name === 'opacity' ? name : null);
    var found = accessor(name);
    if (!found) {
      // The box's own properties (alpha, auto-keep-scaling, thumbnail) are not the engine's:
      // they keep what scripts write and read it as a number.
      if (!computeOn || !numberNames[name] || name.indexOf('-') >= 0) return;
      // On the base prototype: a property added to the engine's prototype of style properties
      // (a thousand of them) turns it into a dictionary that the engine no longer caches
      // lookups through, which slows every property of every declaration.
      define(CSD, name, {
        configurable: true,
        get: function() { var t = extra.get(this); return asNumber(t && t[name]); },
        set: function(v) { var t = extra.get(this) || {}; t[name] = String(v); extra.set(this, t); }
      });
      return;
    }
    var d = found.d;
    // What this property needs, decided once rather than on every access.
    var isFilter = !!filterNames[name], asNumbers = computeOn && !!numberNames[name];
    var inPixels = computeOn && !!pixelNames[css], inverted = antiOn && css === 'opacity';
    define(found.proto, name, {
      configurable: true, enumerable: d.enumerable,
      get: {get: function() {
        var v = d.get.call(this);
        if (isFilter && v === '') return declaredFilter(this);
        return asNumbers ? asNumber(v) : v;
      }}.get,
      set: {set: function(value) {
        var v = inPixels ? pixelValue(value) : value;
        if (inverted) v = invertedOpacity(v);
        if (isFilter) noteFilter(this, value);
        // The declaration and element of the last write need nothing more.
        if (antiOn && (this !== lastDecl || lastOwner !== lastHanded)) beforeWrite(this);
        d.set.call(this, v);
      }}.set
    });
  }
  var wrapped = Object.create(null);
  function wrapAll(t) { for (var n in t) if (!wrapped[n]) { wrapped[n] = true; wrap(n); } }
  wrapAll(filterNames);
  if (computeOn) { wrapAll(numberNames); wrapAll(pixelNames); }
  if (antiOn) wrapAll({opacity: 'opacity'});

  CSD.setProperty = {setProperty: function(name, value, priority) {
    if (arguments.length < 2) return nativeSet.apply(this, arguments);
    var n = String(name).toLowerCase();
    var v = withPixels(n, value);
    if (antiOn && n === 'opacity') v = invertedOpacity(v);
    if (filterNames[n]) noteFilter(this, value);
    beforeWrite(this);
    return nativeSet.call(this, name, v, priority === undefined ? '' : priority);
  }}.setProperty;
  var cssText = getOwn(CSD, 'cssText');
  // A whole text written: applied as given.
  function afterText(decl, text) {
    if (antiOn) invertIn(decl);
    var s = String(text);
    if (/filter/i.test(s)) {
      var f = attributeFilter(s);
      if (f && nativeValue.call(decl, 'filter') === '') noteFilter(decl, f);
    }
  }
  var textWrites = 0;  // cssText writes through the setter below
  if (cssText && cssText.set && cssText.configurable) {
    define(CSD, 'cssText', {
      configurable: true, enumerable: cssText.enumerable, get: cssText.get,
      set: {set: function(text) {
        ++textWrites;
        beforeWrite(this);
        cssText.set.call(this, text);
        afterText(this, text);
      }}.set
    });
  }
  // element.style: its declaration is known to belong to the element and is the script's from
  // now on; element.style = text is a cssText write.
  styleGetters.forEach(function(g) {
    var own = g.d;
    if (!own.configurable) return;
    define(g.proto, 'style', {
      configurable: true, enumerable: own.enumerable,
      get: {get: function() {
        var decl = own.get.call(this);
        if (decl && decl !== lastDecl) noteOwner(decl, this);
        if (antiOn && this !== lastHanded) handOver(this);
        return decl;
      }}.get,
      set: {set: function(text) {
        var decl = own.get.call(this);
        if (decl) noteOwner(decl, this);
        handOver(this);
        // The engine may forward the write to cssText (and so through its setter above).
        var before = textWrites;
        if (own.set) own.set.call(this, text); else if (decl) decl.cssText = text;
        if (decl && textWrites === before) afterText(decl, text);
      }}.set
    });
  });

  // ---- Computed styles that scripts write into ----------------------------------------------
  var nativeComputed = global.getComputedStyle;
  var computedDesc = getOwn(global, 'getComputedStyle');
  if (computeOn && typeof nativeComputed === 'function' && computedDesc && computedDesc.configurable) {
    var proxies = new WeakMap();
    var computedProxy = function(cs, el) {
      var p = proxies.get(cs);
      if (p) return p;
      var bound = Object.create(null);
      p = new Proxy(cs, {
        get: function(target, name) {
          var v = target[name];
          if (typeof v !== 'function') return v;
          if (!bound[name]) {
            bound[name] = (name === 'setProperty' || name === 'removeProperty')
              ? function() { var st = el.style; return st[name].apply(st, arguments); }
              : function() { return v.apply(target, arguments); };
          }
          return bound[name];
        },
        set: function(target, name, value) {
          if (typeof name === 'string' && name in target && typeof target[name] !== 'function') {
            el.style[name] = value;
            return true;
          }
          return Reflect.set(target, name, value);
        }
      });
      proxies.set(cs, p);
      return p;
    };
    define(global, 'getComputedStyle', {
      configurable: true, enumerable: computedDesc.enumerable, writable: computedDesc.writable !== false,
      value: {getComputedStyle: function(el) {
        var cs = nativeComputed.apply(global, arguments);
        return cs && el instanceof global.Element ? computedProxy(cs, el) : cs;
      }}.getComputedStyle
    });
  }

  // ---- Style sheets and style attributes as they appear --------------------------------------
  var doneRules = new WeakSet();
  var focusSelector = /:focus(?![-\w])/i;
  function fixFocus(decl) {
    var w = nativeValue.call(decl, 'outline-width');
    if (/^[-+]?0*\.?0*([a-z]+)?$/i.test(w) && w !== '') nativeRemove.call(decl, 'outline-width');
    if (nativeValue.call(decl, 'outline-style') === 'none')
      nativeSet.call(decl, 'outline-style', 'auto', nativePriority.call(decl, 'outline-style'));
  }
  function walkRules(rules, depth) {
    if (!rules || depth > 8) return;
    for (var i = 0; i < rules.length; ++i) {
      var rule = rules[i];
      var decl = rule.style;
      if (decl && !doneRules.has(decl)) {
        doneRules.add(decl);
        if (antiOn) invertIn(decl);
        if (forceOn && typeof rule.selectorText === 'string' && focusSelector.test(rule.selectorText)) fixFocus(decl);
      }
      var inner = null;
      try { inner = rule.cssRules || (rule.styleSheet && rule.styleSheet.cssRules); } catch (e) { inner = null; }
      if (inner) walkRules(inner, depth + 1);
    }
  }
  function scanSheets() {
    var d = global.document;
    if (!d || !d.styleSheets) return;
    var sheets = d.styleSheets;
    for (var i = 0; i < sheets.length; ++i) {
      var rules = null;
      try { rules = sheets[i].cssRules; } catch (e) { rules = null; }  // another origin's sheet
      walkRules(rules, 0);
    }
  }
  if (antiOn || forceOn) {
    var Sheet = global.CSSStyleSheet && global.CSSStyleSheet.prototype;
    ['insertRule', 'addRule'].forEach(function(n) {
      var f = Sheet && Sheet[n];
      if (typeof f !== 'function') return;
      Sheet[n] = {[n]: function() { var r = f.apply(this, arguments); walkRules(this.cssRules, 0); return r; }}[n];
    });
    var MO = global.MutationObserver;
    var queryAll = E.querySelectorAll;
    var firstChild = getOwn(E, 'firstElementChild');
    firstChild = firstChild && firstChild.get;
    var visit = function(node) {
      if (!node || node.nodeType !== 1) return false;
      var tag = String(node.localName);
      var sheet = tag === 'style' || tag === 'link';
      if (antiOn) rewriteInline(node, false);
      // A leaf has nothing more to look at.
      if (firstChild && firstChild.call(node) === null) return sheet;
      if (antiOn) {
        // Every element below rather than those matching [style]: matching makes the engine
        // write out the style text of each element whose declaration a script has changed,
        // and those elements are the script's, passed over here without reading anything.
        var inner = queryAll.call(node, '*');
        for (var i = 0; i < inner.length; ++i) rewriteInline(inner[i], false);
      }
      return sheet || !!queryAll.call(node, 'style,link').length;
    };
    if (typeof MO === 'function') {
      var observer = new MO(function(records) {
        var sheets = false;
        for (var i = 0; i < records.length; ++i) {
          var r = records[i];
          if (r.type === 'attributes') {
            if (antiOn) rewriteInline(r.target, false);
            continue;
          }
          for (var j = 0; j < r.addedNodes.length; ++j) sheets = visit(r.addedNodes[j]) || sheets;
          if (r.target && (r.target.localName === 'style')) sheets = true;
        }
        if (sheets) scanSheets();
      });
      // The document watched from its start: the observer sees every element that enters it.
      var observed = null, watchedFromStart = false;
      var watch = function() {
        var d = global.document;
        if (!d || d === observed) return;
        watchedFromStart = observed === null && d.readyState === 'loading';
        observed = d;
        observer.disconnect();
        observer.observe(d, {childList: true, subtree: true, attributes: antiOn,
                             attributeFilter: antiOn ? ['style'] : undefined});
      };
      watch();
      var ET = global.EventTarget && global.EventTarget.prototype;
      var again = function(e) {
        // Of the load events the window sees, only its own and a style sheet's bring rules.
        var target = e && e.target;
        if (e && e.type === 'load' && target && target !== global && target !== global.document &&
            String(target.localName) !== 'link' && String(target.localName) !== 'style')
          return;
        var before = observed;
        watch();
        scanSheets();
        if (antiOn && (observed !== before || !watchedFromStart)) {
          var all = global.document ? global.document.querySelectorAll('[style]') : [];
          for (var k = 0; k < all.length; ++k) rewriteInline(all[k], false);
        }
      };
      if (ET && ET.addEventListener) {
        ET.addEventListener.call(global, 'DOMContentLoaded', again, true);
        ET.addEventListener.call(global, 'load', again, true);  // also each <link> sheet's load
      }
    }
    if (antiOn) {
      // A copy of a rewritten element is rewritten already.
      var N = global.Node && global.Node.prototype;
      var clone = N && N.cloneNode;
      if (typeof clone === 'function') {
        N.cloneNode = {cloneNode: function() {
          var c = clone.apply(this, arguments);
          if (this.nodeType === 1 && doneText.has(this)) doneText.set(c, doneText.get(this));
          if (c && c.nodeType === 1 && arguments[0]) {
            var from = queryAll.call(this, '[style]'), to = queryAll.call(c, '[style]');
            for (var i = 0; i < from.length && i < to.length; ++i)
              if (doneText.has(from[i])) doneText.set(to[i], doneText.get(from[i]));
          }
          return c;
        }}.cloneNode;
      }
    }
  }

  // ---- Style attributes set by scripts --------------------------------------------------------
  // A new text is applied as given (opacity inverted with the switch on), and its filter is
  // told to the "style" service's watchers whatever the switch. With the switch on, a text
  // whose declarations can be told apart without the engine's parser has the numbers of its
  // opacity declarations inverted before it is set: the engine parses it once and keeps the
  // attribute as written. Any other text is set as given and its declaration rewritten after.
  var opacityWord = /opacity/gi;
  var cssPlainOpacity = /^([ \t\n\r\f]*opacity[ \t\n\r\f]*:[ \t\n\r\f]*)([-+]?(?:\d+(?:\.\d+)?|\.\d+)(?:e[-+]?\d+)?)([ \t\n\r\f]*)$/i;
  // Escapes, comments, strings, blocks and brackets: only the engine's parser tells where their
  // declarations end and what they hold.
  var cssUnplain = /[\\{}\[\]()"']|\/\*/;
  // The text with the numbers of its opacity declarations inverted, or null when the text is
  // not plain or one of its declarations whose name mentions opacity is not "opacity: <number>"
  // (a keyword, a percentage, !important, a prefixed or custom name). In a plain text every
  // semicolon ends a declaration, as the engine reads it.
  function invertedText(text) {
    if (cssUnplain.test(text)) return mayNameOpacity.test(text) ? null : text;
    var out = '', done = 0, m;
    opacityWord.lastIndex = 0;
    while ((m = opacityWord.exec(text)) !== null) {
      var at = m.index, start = text.lastIndexOf(';', at) + 1;
      var end = text.indexOf(';', at), colon = text.indexOf(':', start);
      if (end < 0) end = text.length;
      // In a value (a transition of opacity), or in a declaration without a value.
      if (colon < at || colon > end) continue;
      var d = cssPlainOpacity.exec(text.slice(start, end));
      if (!d) return null;
      var n = Math.min(1, Math.max(0, parseFloat(d[2])));
      out += text.slice(done, start) + d[1] + String(Math.round((1 - n) * 1e6) / 1e6) + d[3];
      opacityWord.lastIndex = done = end;
    }
    return done === 0 ? text : out + text.slice(done);
  }
  // Short texts set lately and what they became: pages give many elements the same style text.
  // Two generations of up to 512 texts each: a text met again while the older generation
  // holds it moves to the newer one.
  var textsSet = new Map(), textsBefore = new Map();
  function invertedTextOnce(text) {
    if (text.length > 512) return invertedText(text);
    var out = textsSet.get(text);
    if (out !== undefined) return out;
    out = textsBefore.get(text);
    if (out === undefined) out = invertedText(text);
    if (textsSet.size >= 512) { textsBefore = textsSet; textsSet = new Map(); }
    textsSet.set(text, out);
    return out;
  }
  // The text to set in place of the one a script gives, or null to set the script's own.
  function textToSet(el, value) {
    if (!antiOn || typeof value !== 'string') return null;
    for (var i = 0; i < styleGetters.length; ++i)
      if (styleGetters[i].proto.isPrototypeOf(el)) return invertedTextOnce(value);
    return null;
  }
  function styleSet(el, value, invertedAlready) {
    var s = String(value);
    if (antiOn) rewriteSet(el, s, invertedAlready);
    if (/filter/i.test(s)) {
      var f = attributeFilter(s);
      if (f) tellFilter(el, f);
    }
  }
  var setAttr = E.setAttribute, setAttrNS = E.setAttributeNS;
  // Whether an attribute name other than "style" itself names it (in another case): only a
  // name of five letters can.
  function maybeStyle(name) {
    return (typeof name !== 'string' || name.length === 5) && String(name).toLowerCase() === 'style';
  }
  if (typeof setAttr === 'function') {
    E.setAttribute = {setAttribute: function(name, value) {
      if (arguments.length < 2 || (name !== 'style' && !maybeStyle(name))) return setAttr.apply(this, arguments);
      var text = textToSet(this, value);
      var r = text === null ? setAttr.apply(this, arguments) : setAttr.call(this, name, text);
      styleSet(this, value, text !== null);
      return r;
    }}.setAttribute;
  }
  if (typeof setAttrNS === 'function') {
    E.setAttributeNS = {setAttributeNS: function(ns, name, value) {
      if (arguments.length < 3 || !(ns === null || ns === undefined || ns === '') || String(name) !== 'style')
        return setAttrNS.apply(this, arguments);
      var text = textToSet(this, value);
      var r = text === null ? setAttrNS.apply(this, arguments) : setAttrNS.call(this, ns, name, text);
      styleSet(this, value, text !== null);
      return r;
    }}.setAttributeNS;
  }
  var Attr = typeof global.Attr === 'function' ? global.Attr.prototype : null;
  var attrValue = Attr && getOwn(Attr, 'value');
  if (attrValue && attrValue.set && attrValue.configurable) {
    var ownerOf = getOwn(Attr, 'ownerElement'), nameOf = getOwn(Attr, 'name');
    define(Attr, 'value', {
      configurable: true, enumerable: attrValue.enumerable, get: attrValue.get,
      set: {set: function(value) {
        var el = ownerOf && ownerOf.get.call(this);
        var style = !!el && !!nameOf && nameOf.get.call(this) === 'style' && !this.namespaceURI;
        var text = style ? textToSet(el, value) : null;
        attrValue.set.call(this, text === null ? value : text);
        if (style) styleSet(el, value, text !== null);
      }}.set
    });
  }

  // ---- Canvas data URLs ----------------------------------------------------------------------
  var Canvas = typeof global.HTMLCanvasElement === 'function' ? global.HTMLCanvasElement.prototype : null;
  var toData = Canvas && Canvas.toDataURL;
  if (typeof toData === 'function') {
    Canvas.toDataURL = {toDataURL: function() { return toData.call(this, 'image/png'); }}.toDataURL;
  }

  // ---- focus() that respects the screen ------------------------------------------------------
  var focus = HE.focus;
  if (typeof focus === 'function') {
    var rects = E.getClientRects, box = E.getBoundingClientRect;
    var offsetParent = getOwn(HE, 'offsetParent').get;
    HE.focus = {focus: function() {
      var d = this.ownerDocument;
      if (d && d.activeElement === this) return undefined;
      var view = d && d.defaultView;
      // A box: client rectangles, or a place in the layout (an empty box has none of the first).
      if (view && this.isConnected && (rects.call(this).length || offsetParent.call(this) !== null)) {
        var r = box.call(this);
        var cs = nativeComputed.call(view, this);
        var px = function(n) { return parseFloat(nativeValue.call(cs, n)) || 0; };
        var bl = px('border-left-width'), bt = px('border-top-width');
        var x = r.left + view.scrollX + bl, y = r.top + view.scrollY + bt;
        var w = r.width - bl - px('border-right-width'), h = r.height - bt - px('border-bottom-width');
        // A screen size of 0 (none configured or declared) sets no bound.
        var sw = Number(s.screenWidth) || 0, sh = Number(s.screenHeight) || 0;
        if (w < 1 || h < 1 || (sw > 0 && x > sw) || (sh > 0 && y > sh)) return undefined;
      }
      return focus.apply(this, arguments);
    }}.focus;
  }

  rt.provide('style', Object.freeze({
    // The element's filter: the engine's value, else the text a script or its style attribute gave.
    filterText: function(el) {
      if (!(el instanceof global.Element) || !(el instanceof global.HTMLElement)) return '';
      var decl = styleOf.get.call(el);
      noteOwner(decl, el);
      var v = nativeValue.call(decl, 'filter');
      return v !== '' ? v : declaredFilter(decl);
    },
    // fn(element, text) for every filter a script writes into an element's style.
    onFilter: function(fn) { if (typeof fn === 'function') filterWatchers.push(fn); },
    // The engine's own element.focus(), without the screen test of scripts' calls.
    nativeFocus: typeof focus === 'function' ? focus : null
  }));
})
