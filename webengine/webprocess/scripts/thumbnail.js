// Thumbnail mode of pictures: an <img> with the attribute "thumbnail", or a "thumbnail"
// declaration in its style attribute, whose address is a local file shows the box's
// thumbnail of it (thumbnail:<file URL>, served by the box from the folder's Thumbs.db) in
// place of the full picture. Scripts still read the picture's own address from src. The
// frames the box trusts get the page's write key in their settings and pass it on, so that
// the box adds the thumbnails it makes to the folder's Thumbs.db for them only.
(function(rt, global) {
  'use strict';
  var I = typeof global.HTMLImageElement === 'function' ? global.HTMLImageElement.prototype : null;
  var srcOf = I && Object.getOwnPropertyDescriptor(I, 'src');
  if (!srcOf || !srcOf.get || !srcOf.set || !srcOf.configurable) return;
  var E = global.Element.prototype;
  var getAttr = E.getAttribute, setAttr = E.setAttribute, hasAttr = E.hasAttribute;
  var originals = new WeakMap(), pointed = new WeakMap();
  var styleRule = /(^|;)\s*thumbnail\s*(:|;|$)/i;
  function wanted(img) {
    if (hasAttr.call(img, 'thumbnail')) return true;
    var style = getAttr.call(img, 'style');
    return !!style && styleRule.test(style);
  }
  function point(img) {
    if (!wanted(img)) return;
    var raw = getAttr.call(img, 'src');
    if (!raw || raw.lastIndexOf('thumbnail:', 0) === 0) return;
    var address = srcOf.get.call(img);
    if (address.lastIndexOf('file:', 0) !== 0) return;
    // The file URL's query and fragment mean nothing for a picture on disk.
    var target = 'thumbnail:' + address.split(/[?#]/)[0];
    var key = rt.settings.thumbnailKey;
    if (typeof key === 'string' && /^[0-9a-f]{64}$/.test(key)) target += '?key=' + key;
    originals.set(img, address);
    pointed.set(img, target);
    setAttr.call(img, 'src', target);
  }
  Object.defineProperty(I, 'src', {
    configurable: true, enumerable: srcOf.enumerable,
    get: {src: function() {
      var original = originals.get(this);
      if (original !== undefined && getAttr.call(this, 'src') === pointed.get(this)) return original;
      return srcOf.get.call(this);
    }}.src,
    set: {src: function(value) {
      originals.delete(this);
      pointed.delete(this);
      srcOf.set.call(this, value);
      point(this);
    }}.src
  });
  function scan(node) {
    if (node.nodeName === 'IMG') point(node);
    if (typeof node.querySelectorAll !== 'function') return;
    var list = node.querySelectorAll('img');
    for (var i = 0; i < list.length; ++i) point(list[i]);
  }
  new global.MutationObserver(function(records) {
    records.forEach(function(r) {
      if (r.type === 'attributes') point(r.target);
      else for (var k = 0; k < r.addedNodes.length; ++k) scan(r.addedNodes[k]);
    });
  }).observe(global.document, {childList: true, subtree: true, attributes: true,
                               attributeFilter: ['src', 'thumbnail', 'style']});
})
