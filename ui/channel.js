// The channel pages' banner: the number and name of the service the box plays, for a few
// seconds after the page is shown (nothing when the DVB objects are not in the box).
// Opened for the TV page, the channel page hands over to it at once.
(function () {
  // A channel the TV page opened: back to the TV page, which keeps its list over the video.
  var tv = '';
  try { tv = Tavrix.getGlobalVar('tvPage'); } catch (e) { tv = ''; }
  if (tv) {
    location.replace('ui://tv/index.htm');
    return;
  }
  function show() {
    var box = document.getElementById('banner');
    var service = null;
    try { service = DVB.SI.currentService; } catch (e) { service = null; }
    if (!box || !service) return;
    var number = service.logicChannel > 0 ? service.logicChannel + '  ' : '';
    box.textContent = number + (service.name || '');
    box.style.display = 'block';
    setTimeout(function () { box.style.display = 'none'; }, 3000);
  }
  window.addEventListener('load', show);
})();
