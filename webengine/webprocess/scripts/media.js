// <video> and <audio> when the box plays media: the engine's own media support is off, so
// these elements are plain elements, and this module gives them the media API. Every source
// is played by the box (a "dvb://" source is the broadcast in the video plane, any other one
// goes to the player front end); the element stays a transparent hole over the video plane,
// and reports its video box (in the view's coordinates) so that the picture lands under it.
// The box's page notices "media" carry the states the player reports; the element turns
// them into the standard events.
//
// Bad arguments: volume outside 0..1 is clamped (no number: ignored); a negative or
// non-finite currentTime seeks to the start; playbackRate that is no number is ignored;
// canPlayType of anything but a text answers "".
(function(rt, global) {
  'use strict';
  var settings = rt.settings;
  var doc = global.document;
  if (!settings.boxMedia || !doc || typeof global.HTMLElement !== 'function') return;
  if (typeof global.HTMLMediaElement === 'function' &&
      doc.createElement('video') instanceof global.HTMLMediaElement) return;  // the engine plays

  var E = global.Element.prototype;
  var getAttr = E.getAttribute, setAttr = E.setAttribute, hasAttr = E.hasAttribute, removeAttr = E.removeAttribute;
  var states = new WeakMap();
  var live = new Set();          // elements with a box-side player
  var byId = new Map();
  var types = String(settings.mediaTypes || '').split(',');
  var fillFull = !!settings.videoFillFull;

  // ---- Element states -------------------------------------------------------------------
  var NETWORK = {EMPTY: 0, IDLE: 1, LOADING: 2, NO_SOURCE: 3};
  var READY = {NOTHING: 0, METADATA: 1, CURRENT: 2, FUTURE: 3, ENOUGH: 4};

  function newId() {
    var words = new Uint32Array(2);
    if (global.crypto && global.crypto.getRandomValues) global.crypto.getRandomValues(words);
    else { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
    return 'm' + words[0].toString(36) + words[1].toString(36);
  }

  function state(el) {
    var s = states.get(el);
    if (!s) {
      s = {id: newId(), network: NETWORK.EMPTY, ready: READY.NOTHING, paused: true, ended: false,
           currentSrc: '', source: null, duration: NaN, time: 0, volume: 1, muted: hasAttr.call(el, 'muted'),
           rate: 1, width: 0, height: 0, error: null, box: '', playing: false, poll: 0,
           boxNetwork: 0, boxReady: 0, boxPaused: true};
      states.set(el, s);
      byId.set(s.id, el);
    }
    return s;
  }

  function fire(el, name, target) {
    try { (target || el).dispatchEvent(new global.Event(name)); } catch (e) {}
  }

  function request(el, op, fields) {
    var s = state(el), record = {op: op, id: s.id};
    if (fields) for (var k in fields) record[k] = fields[k];
    rt.request('media', record);
  }

  function MediaError(code) { this.code = code; }
  MediaError.prototype = {MEDIA_ERR_ABORTED: 1, MEDIA_ERR_NETWORK: 2, MEDIA_ERR_DECODE: 3,
                          MEDIA_ERR_SRC_NOT_SUPPORTED: 4, message: ''};

  function emptyRanges() {
    return {length: 0, start: function() { throw new global.DOMException('', 'IndexSizeError'); },
            end: function() { throw new global.DOMException('', 'IndexSizeError'); }};
  }

  function absolute(url) {
    try { return new global.URL(url, doc.baseURI).href; } catch (e) { return String(url); }
  }

  function canPlay(type) {
    if (typeof type !== 'string') return '';
    var t = type.split(';')[0].trim().toLowerCase();
    if (t.lastIndexOf('audio/', 0) !== 0 && t.lastIndexOf('video/', 0) !== 0) return '';
    return types.indexOf(t) >= 0 ? 'probably' : 'maybe';
  }

  // ---- Loading ----------------------------------------------------------------------------
  function release(el) {
    var s = state(el);
    if (!live.has(el)) return;
    live.delete(el);
    stopPolling(s);
    request(el, 'release');
  }

  // The next <source> child after `after` whose address and type fit, or null.
  function nextSource(el, after) {
    var kids = el.children, started = !after;
    for (var i = 0; i < kids.length; ++i) {
      var k = kids[i];
      if (!started) { started = k === after; continue; }
      if (k.localName !== 'source' || !hasAttr.call(k, 'src')) continue;
      var type = getAttr.call(k, 'type');
      if (type && canPlay(type) === '') continue;
      return k;
    }
    return null;
  }

  function preloadOf(el) {
    var p = (getAttr.call(el, 'preload') || '').toLowerCase();
    if (hasAttr.call(el, 'autoplay')) return 2;
    return p === 'none' ? 0 : p === 'metadata' ? 1 : 2;
  }

  function open(el, url) {
    var s = state(el);
    s.currentSrc = absolute(url);
    s.network = NETWORK.LOADING;
    fire(el, 'loadstart');
    live.add(el);
    watchBoxes();
    request(el, 'load', {url: s.currentSrc, preload: preloadOf(el), muted: s.muted, volume: s.volume,
                         loop: hasAttr.call(el, 'loop')});
    s.box = '';
    reportBox(el);
  }

  function selectResource(el) {
    var s = state(el);
    s.network = NETWORK.NO_SOURCE;
    s.source = null;
    if (hasAttr.call(el, 'src')) {
      var src = getAttr.call(el, 'src');
      if (src) return open(el, src);
      return failed(el, 4);
    }
    var source = nextSource(el, null);
    if (!source) { s.network = NETWORK.EMPTY; return; }
    s.source = source;
    open(el, getAttr.call(source, 'src'));
  }

  function load(el) {
    var s = state(el);
    if (s.network === NETWORK.LOADING || s.network === NETWORK.IDLE) fire(el, 'abort');
    if (s.network !== NETWORK.EMPTY) {
      s.network = NETWORK.EMPTY;
      s.ready = READY.NOTHING;
      if (!s.paused) s.paused = true;
      s.time = 0;
      s.duration = NaN;
      s.error = null;
      s.ended = false;
      fire(el, 'emptied');
    }
    release(el);
    selectResource(el);
  }

  // The source failed before its metadata: the next <source> child, else an error.
  function failed(el, code) {
    var s = state(el);
    if (s.source) {
      fire(el, 'error', s.source);
      var next = nextSource(el, s.source);
      release(el);
      if (next) { s.source = next; return open(el, getAttr.call(next, 'src')); }
      s.network = NETWORK.NO_SOURCE;
      return;
    }
    release(el);
    s.error = new MediaError(code);
    s.network = NETWORK.NO_SOURCE;
    fire(el, 'error');
  }

  // ---- What the box reports -------------------------------------------------------------
  function setPaused(el, paused) {
    var s = state(el);
    if (s.paused === paused) return;
    s.paused = paused;
    if (paused) { fire(el, 'pause'); stopPolling(s); return; }
    fire(el, 'play');
    if (s.ready >= READY.FUTURE) { fire(el, 'playing'); startPolling(el); }
  }

  function setReady(el, ready) {
    var s = state(el), old = s.ready;
    if (ready === old) return;
    s.ready = ready;
    if (old < READY.METADATA && ready >= READY.METADATA) {
      fire(el, 'durationchange');
      fire(el, 'loadedmetadata');
    }
    if (old < READY.CURRENT && ready >= READY.CURRENT) fire(el, 'loadeddata');
    if (old >= READY.FUTURE && ready < READY.FUTURE && !s.paused) { fire(el, 'timeupdate'); fire(el, 'waiting'); }
    if (old < READY.FUTURE && ready >= READY.FUTURE) {
      fire(el, 'canplay');
      if (!s.paused) { fire(el, 'playing'); startPolling(el); }
    }
    if (old < READY.ENOUGH && ready === READY.ENOUGH) {
      fire(el, 'canplaythrough');
      // The box starts playing as soon as it can: the element follows.
      if (s.paused && (!s.boxPaused || hasAttr.call(el, 'autoplay'))) setPaused(el, false);
    }
  }

  function setNetwork(el, network) {
    var s = state(el);
    if (network >= 4) {
      // Errors of the player: before the metadata the source failed, else the media did.
      if (s.ready < READY.METADATA) return failed(el, 4);
      s.error = new MediaError(network === 5 ? 2 : network === 6 ? 3 : 4);
      s.network = NETWORK.IDLE;
      fire(el, 'error');
      return;
    }
    var mapped = network === 0 ? NETWORK.EMPTY : network === 2 ? NETWORK.LOADING : NETWORK.IDLE;
    if (mapped === s.network) return;
    s.network = mapped;
    if (mapped === NETWORK.IDLE) fire(el, 'suspend');
  }

  rt.on('media', function(r) {
    var el = byId.get(r.id);
    if (!el || !live.has(el)) return;
    var s = state(el);
    if (typeof r.duration === 'number' && r.duration > 0 && r.duration !== s.duration) {
      var known = s.duration === s.duration;
      s.duration = r.duration;
      if (known) fire(el, 'durationchange');
    }
    if (typeof r.time === 'number' && r.time !== s.time) {
      s.time = r.time;
      if (r.what !== 'time') fire(el, 'timeupdate');
    }
    if (typeof r.width === 'number' && (r.width !== s.width || r.height !== s.height)) {
      s.width = r.width;
      s.height = r.height;
      if (s.width > 0) fire(el, 'resize');
      s.box = '';
    }
    if (typeof r.paused === 'boolean') s.boxPaused = r.paused;
    if (r.what === 'next') return failed(el, 4);
    if (r.what === 'ended') {
      // The end of a non-looping element: its time is the duration, it pauses and ends, and
      // the box is polled no more.
      setPaused(el, true);
      s.ended = true;
      fire(el, 'ended');
      return;
    }
    if (s.ended && r.what === 'poll') return;  // a poll answered after the end
    if (r.what === 'time') {
      // A looping element at its end: the box starts it over.
      fire(el, 'timeupdate');
      fire(el, 'seeking');
      s.time = 0;
      fire(el, 'timeupdate');
      fire(el, 'seeked');
      return;
    }
    if (typeof r.ready === 'number') setReady(el, r.ready);
    if (!live.has(el)) return;
    if (typeof r.network === 'number') setNetwork(el, r.network);
    if (s.ready >= READY.FUTURE && typeof r.paused === 'boolean' && r.what === 'poll') setPaused(el, r.paused);
  });

  function startPolling(el) {
    var s = state(el);
    if (s.poll) return;
    s.poll = global.setInterval(function() {
      if (!live.has(el)) return stopPolling(s);
      request(el, 'poll');
    }, 250);
  }
  function stopPolling(s) {
    if (s.poll) global.clearInterval(s.poll);
    s.poll = 0;
  }

  // ---- The video box -----------------------------------------------------------------------
  // The element's video box in the view: the content box, or the picture fitted into it and
  // centred when that differs by more than 2 pixels.
  function videoBox(el) {
    var s = state(el);
    if (!el.isConnected || el.localName !== 'video') return null;
    var cs = global.getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden') return null;
    var r = el.getBoundingClientRect();
    var px = function(v) { return parseFloat(v) || 0; };
    var x = r.left + px(cs.borderLeftWidth) + px(cs.paddingLeft);
    var y = r.top + px(cs.borderTopWidth) + px(cs.paddingTop);
    var w = r.width - px(cs.borderLeftWidth) - px(cs.paddingLeft) - px(cs.paddingRight) - px(cs.borderRightWidth);
    var h = r.height - px(cs.borderTopWidth) - px(cs.paddingTop) - px(cs.paddingBottom) - px(cs.borderBottomWidth);
    if (w <= 0 || h <= 0) return null;
    if (!fillFull && s.width > 0 && s.height > 0) {
      var scale = Math.min(w / s.width, h / s.height), fw = s.width * scale, fh = s.height * scale;
      if (Math.abs(fw - w) > 2 || Math.abs(fh - h) > 2) {
        x += (w - fw) / 2;
        y += (h - fh) / 2;
        w = fw;
        h = fh;
      }
    }
    // Frames of the same page: their place in the view.
    var win = global;
    try {
      while (win.frameElement) {
        var fr = win.frameElement.getBoundingClientRect();
        x += fr.left + win.frameElement.clientLeft;
        y += fr.top + win.frameElement.clientTop;
        win = win.parent;
      }
    } catch (e) {}
    return {x: Math.round(x), y: Math.round(y), width: Math.round(w), height: Math.round(h)};
  }

  function reportBox(el) {
    var s = state(el), b = videoBox(el);
    var key = b ? b.x + ',' + b.y + ',' + b.width + ',' + b.height : 'hidden';
    if (key === s.box) return;
    s.box = key;
    request(el, 'box', b ? {x: b.x, y: b.y, width: b.width, height: b.height, visible: true} : {visible: false});
  }

  var watching = false;
  function watchBoxes() {
    if (watching) return;
    watching = true;
    var step = function() {
      if (!live.size) { watching = false; return; }
      live.forEach(function(el) {
        if (!el.isConnected) release(el);
        else reportBox(el);
      });
      global.requestAnimationFrame(step);
    };
    global.requestAnimationFrame(step);
  }

  // ---- The element's members ---------------------------------------------------------------
  function accessor(proto, name, get, set) {
    Object.defineProperty(proto, name, {configurable: true, enumerable: true, get: get, set: set});
  }
  function reflectFlag(proto, name) {
    accessor(proto, name, function() { return hasAttr.call(this, name); },
             function(v) { if (v) setAttr.call(this, name, ''); else removeAttr.call(this, name); });
  }

  var Media = Object.create(global.HTMLElement.prototype);
  var constants = {NETWORK_EMPTY: 0, NETWORK_IDLE: 1, NETWORK_LOADING: 2, NETWORK_NO_SOURCE: 3, HAVE_NOTHING: 0,
                   HAVE_METADATA: 1, HAVE_CURRENT_DATA: 2, HAVE_FUTURE_DATA: 3, HAVE_ENOUGH_DATA: 4};
  Object.keys(constants).forEach(function(k) { Object.defineProperty(Media, k, {value: constants[k]}); });

  accessor(Media, 'src', function() {
    var v = getAttr.call(this, 'src');
    return v ? absolute(v) : '';
  }, function(v) {
    setAttr.call(this, 'src', String(v));
    if (!this.isConnected) load(this);  // connected elements load from the attribute's change
  });
  accessor(Media, 'currentSrc', function() { return state(this).currentSrc; });
  accessor(Media, 'preload', function() {
    var p = (getAttr.call(this, 'preload') || '').toLowerCase();
    return p === 'none' || p === 'metadata' ? p : 'auto';
  }, function(v) { setAttr.call(this, 'preload', String(v)); });
  ['loop', 'autoplay', 'controls'].forEach(function(n) { reflectFlag(Media, n); });
  accessor(Media, 'defaultMuted', function() { return hasAttr.call(this, 'muted'); },
           function(v) { if (v) setAttr.call(this, 'muted', ''); else removeAttr.call(this, 'muted'); });
  accessor(Media, 'networkState', function() { return state(this).network; });
  accessor(Media, 'readyState', function() { return state(this).ready; });
  accessor(Media, 'paused', function() { return state(this).paused; });
  accessor(Media, 'ended', function() { return state(this).ended; });
  accessor(Media, 'seeking', function() { return false; });
  accessor(Media, 'error', function() { return state(this).error; });
  accessor(Media, 'duration', function() { return state(this).duration; });
  accessor(Media, 'buffered', emptyRanges);
  accessor(Media, 'played', emptyRanges);
  accessor(Media, 'seekable', emptyRanges);
  accessor(Media, 'currentTime', function() { return state(this).time; }, function(v) {
    var s = state(this), t = Number(v);
    t = t > 0 ? (isFinite(t) ? t : (s.duration > 0 ? s.duration : 0)) : 0;
    s.time = t;
    s.ended = false;
    if (!live.has(this) || s.ready < READY.METADATA) return;
    fire(this, 'seeking');
    request(this, 'seek', {time: t});
    fire(this, 'timeupdate');
    fire(this, 'seeked');
  });
  accessor(Media, 'playbackRate', function() { return state(this).rate; }, function(v) {
    var s = state(this), r = Number(v);
    if (r !== r || r === s.rate) return;
    s.rate = r;
    if (live.has(this)) request(this, 'rate', {rate: r});
    fire(this, 'ratechange');
  });
  accessor(Media, 'defaultPlaybackRate', function() { return 1; }, function() {});
  accessor(Media, 'volume', function() { return state(this).volume; }, function(v) {
    var s = state(this), n = Number(v);
    if (n !== n) return;
    n = Math.min(1, Math.max(0, n));
    if (n === s.volume) return;
    s.volume = n;
    if (live.has(this)) request(this, 'volume', {volume: n});
    fire(this, 'volumechange');
  });
  accessor(Media, 'muted', function() { return state(this).muted; }, function(v) {
    var s = state(this), m = !!v;
    if (m === s.muted) return;
    s.muted = m;
    if (live.has(this)) request(this, 'muted', {muted: m});
    fire(this, 'volumechange');
  });
  Media.load = function() { load(this); };
  Media.canPlayType = function(type) { return canPlay(type); };
  Media.play = function() {
    var el = this, s = state(el);
    // An ended element plays again from the start.
    var again = s.ended && live.has(el);
    if (again) el.currentTime = 0;
    if (s.network === NETWORK.EMPTY) selectResource(el);
    else if (live.has(el)) request(el, again || (s.boxPaused && s.ready >= READY.FUTURE) ? 'play' : 'prepare');
    setPaused(el, false);
    return global.Promise.resolve();
  };
  Media.pause = function() {
    var el = this, s = state(el);
    if (s.network === NETWORK.EMPTY) selectResource(el);
    if (s.paused) return;
    if (live.has(el)) request(el, 'pause');
    setPaused(el, true);
  };
  Media.fastSeek = function(t) { this.currentTime = t; };
  Media.addTextTrack = function() { return null; };

  var Video = Object.create(Media), Audio = Object.create(Media);
  accessor(Video, 'videoWidth', function() { return state(this).width; });
  accessor(Video, 'videoHeight', function() { return state(this).height; });
  accessor(Video, 'poster', function() {
    var v = getAttr.call(this, 'poster');
    return v ? absolute(v) : '';
  }, function(v) { setAttr.call(this, 'poster', String(v)); });
  ['width', 'height'].forEach(function(n) {
    accessor(Video, n, function() { return parseInt(getAttr.call(this, n), 10) || 0; },
             function(v) { setAttr.call(this, n, String(Math.max(0, parseInt(v, 10) || 0))); });
  });

  // Constructors for instanceof, and new Audio(src).
  function define(name, proto, make) {
    var C = make || function() { throw new global.TypeError('Illegal constructor'); };
    C.prototype = proto;
    if (!make) Object.defineProperty(proto, 'constructor', {value: C, configurable: true, writable: true});
    Object.defineProperty(global, name, {value: C, configurable: true, writable: true});
  }
  define('HTMLMediaElement', Media);
  define('HTMLVideoElement', Video);
  define('HTMLAudioElement', Audio);
  define('Audio', Audio, function(src) {
    var el = doc.createElement('audio');
    setAttr.call(el, 'preload', 'auto');
    if (src !== undefined) setAttr.call(el, 'src', String(src));
    return el;
  });

  // ---- Elements ------------------------------------------------------------------------------
  var sheet = null;
  function style() {
    if (sheet || typeof global.CSSStyleSheet !== 'function') return;
    try {
      sheet = new global.CSSStyleSheet();
      // Defaults that any rule of the page overrides (no specificity), and the hole's look.
      sheet.replaceSync(':where(video){display:inline-block;width:300px;height:150px}' +
                        ':where(audio){display:none}:where(audio[controls]){display:inline-block;width:300px;' +
                        'height:54px}video{background:transparent!important;background-image:none!important}' +
                        'video>*,audio>*{display:none!important}');
      doc.adoptedStyleSheets = [sheet].concat(doc.adoptedStyleSheets || []);
    } catch (e) {}
  }

  // The width and height attributes size the element unless its style attribute does.
  function sizeFromAttributes(el) {
    if (el.localName !== 'video') return;
    var s = state(el);
    ['width', 'height'].forEach(function(n) {
      var v = getAttr.call(el, n), own = el.style.getPropertyValue(n), mine = s['set' + n];
      if (own && own !== mine) return;
      if (v !== null && /^\s*\d+(\.\d+)?\s*$/.test(v)) {
        s['set' + n] = parseFloat(v) + 'px';
        el.style.setProperty(n, s['set' + n]);
      } else if (mine) {
        el.style.removeProperty(n);
        s['set' + n] = '';
      }
    });
  }

  function upgrade(el) {
    var name = el.localName;
    if (name !== 'video' && name !== 'audio') return;
    if (states.has(el)) return;
    Object.setPrototypeOf(el, name === 'video' ? Video : Audio);
    state(el);
    style();
    sizeFromAttributes(el);
    if (el.isConnected && (hasAttr.call(el, 'src') || nextSource(el, null))) load(el);
  }

  function scan(node) {
    if (!node || node.nodeType !== 1) return;
    if (node.localName === 'video' || node.localName === 'audio') upgrade(node);
    var list = node.querySelectorAll('video,audio');
    for (var i = 0; i < list.length; ++i) upgrade(list[i]);
  }

  var createElement = global.Document.prototype.createElement;
  global.Document.prototype.createElement = {createElement: function(name) {
    var el = createElement.apply(this, arguments);
    if (el.localName === 'video' || el.localName === 'audio') upgrade(el);
    return el;
  }}.createElement;

  new global.MutationObserver(function(records) {
    records.forEach(function(r) {
      var t = r.target;
      if (r.type === 'attributes') {
        if (!states.has(t)) return;
        if (r.attributeName === 'src') load(t);
        else if (r.attributeName === 'width' || r.attributeName === 'height') sizeFromAttributes(t);
        else if (r.attributeName === 'loop' && live.has(t)) request(t, 'loop', {loop: hasAttr.call(t, 'loop')});
        return;
      }
      for (var k = 0; k < r.addedNodes.length; ++k) {
        var n = r.addedNodes[k];
        if (n.nodeType !== 1) continue;
        // A <source> child added to an element that has none to play yet.
        if (n.localName === 'source' && states.has(t) && state(t).network === NETWORK.EMPTY &&
            !hasAttr.call(t, 'src')) { load(t); continue; }
        scan(n);
        if (states.has(n) && state(n).network === NETWORK.EMPTY &&
            (hasAttr.call(n, 'src') || nextSource(n, null))) load(n);
      }
      for (var j = 0; j < r.removedNodes.length; ++j) {
        var gone = r.removedNodes[j];
        if (gone.nodeType !== 1) continue;
        var kids = states.has(gone) ? [gone] : [];
        if (gone.querySelectorAll) kids = kids.concat(Array.prototype.slice.call(gone.querySelectorAll('video,audio')));
        kids.forEach(function(el) {
          if (el.isConnected || !live.has(el)) return;
          release(el);
          var s = state(el);
          s.network = NETWORK.EMPTY;
          s.ready = READY.NOTHING;
          if (!s.paused) { s.paused = true; fire(el, 'pause'); }
        });
      }
    });
  }).observe(doc, {childList: true, subtree: true, attributes: true,
                   attributeFilter: ['src', 'width', 'height', 'loop']});

  global.addEventListener('pagehide', function() { live.forEach(release); });
  if (doc.readyState !== 'loading') scan(doc.documentElement);
  else doc.addEventListener('DOMContentLoaded', function() { scan(doc.documentElement); });
})
