// The TV page: finds the channels on the tuner when the current user has none (automatic search,
// then save), lists the user's TV and radio channels with what is on now and next, and plays
// them. Each step is one console line of a fixed form, which the box writes to its output:
//   "TV search start", "TV search done N", "TV search failed", "TV service <id> | <name>",
//   "TV channel <n> | <name> | <present> <start> | <following> <start>", "TV list <ms>" (from
//   the load event to the complete list), "TV search time <ms>" (startSearch to 8010),
//   "TV play <n> | <name>", "TV clock <hh:mm> broadcast|host", "TV CA prompt <code> | <text>"
//   and "TV CA prompt hidden" (the CA module's prompts over the video, on the system events
//   5350/5351 and 5390/5391).
// A channel's open shows the box's channel page (ui://play.html, ui://music.html); that page
// comes straight back here while the box's global variable "tvPage" holds this page's state
// (JSON), so the list stays on screen while the channel plays.
(function () {
  var KEY_OK = 13, KEY_BACK = 8, KEY_UP = 38, KEY_DOWN = 40;
  var CHANNEL_UP = [33, 0x100F], CHANNEL_DOWN = [34, 0x1010];
  var SEARCH_PROGRESS = 8000, SEARCH_DONE = 8010, SEARCH_FAILED = 8011;
  // Channel keys arriving closer together than this are one choice: only the latest opens.
  var SETTLE_MS = 120;

  var loadedAt = 0, channels = [], rows = [], highlight = 0, playing = null, pending = null;
  var opening = false, settle = null, searching = false, failed = false, listTimer = null, listLogged = '';
  var listDoneLogged = false, refreshes = 0, searchStarted = 0;

  function log(text) { console.log(text); }
  function $(id) { return document.getElementById(id); }
  function status(text) { $('status').textContent = text; }

  function readState() {
    try { var v = Tavrix.getGlobalVar('tvPage'); return v ? JSON.parse(v) || {} : {}; } catch (e) { return {}; }
  }
  function keepState() { Tavrix.setGlobalVar('tvPage', JSON.stringify({ playing: playing, pending: pending })); }
  // TV and radio channels are numbered apart: the page knows a channel by its place in the list.

  // The CA prompts shown, by the id of their on-screen message; the latest shown is on screen.
  // A message the page cannot read (or one without text) shows its code's text from this table.
  var PROMPT_TEXTS = { 102: '无法识别卡，不能使用', 104: '加扰节目，请插入智能卡', 110: '没有授权' };
  var prompts = [];
  function showPrompts() {
    var box = $('caprompt'), top = prompts[prompts.length - 1];
    box.textContent = top ? top.text : '';
    box.style.display = top ? 'block' : 'none';
  }
  function promptShown(id) {
    var m = null;
    try { m = Tavrix.misc.getMessageById(id); } catch (e) {}
    var code = m && typeof m.type === 'number' ? m.type : 0;
    var caption = '';
    try { caption = m.labels[0].caption || ''; } catch (e) {}
    var text = caption || PROMPT_TEXTS[code] || 'CA prompt ' + code;
    prompts = prompts.filter(function (p) { return p.id !== id; });
    prompts.push({ id: id, text: text });
    showPrompts();
    log('TV CA prompt ' + code + ' | ' + text);
  }
  function promptHidden(id) {
    var before = prompts.length;
    prompts = prompts.filter(function (p) { return p.id !== id; });
    if (prompts.length === before) return;
    showPrompts();
    log('TV CA prompt hidden');
  }

  // The clock shows the box's local time (ui://box.js), the time the programme times are in once
  // the broadcast has given one; each new minute shown is one line "TV clock hh:mm broadcast"
  // (or "host" while the box has no broadcast time yet).
  var clockShown = '';
  function tick() {
    var now = Box.now(), text = Box.clockText(now), line = text + (now.broadcast ? ' broadcast' : ' host');
    $('clock').textContent = text;
    if (line !== clockShown) { clockShown = line; log('TV clock ' + line); }
  }

  function user() { try { return users.currentUser; } catch (e) { return null; } }
  function userChannels() { var u = user(); return u ? u.channels : null; }

  // ---- the search ----
  function search() {
    if (playing !== null) { DVB.stopAV(); playing = null; pending = null; keepState(); }
    searching = true; failed = false;
    $('list').textContent = '';
    $('progress').style.display = 'block';
    $('bar').style.width = '0';
    status('Searching for channels...');
    log('TV search start');
    searchStarted = performance.now();
    DVB.SI.startSearch();
  }

  function onSearchDone() {
    searching = false;
    var services = DVB.services || [];
    log('TV search done ' + services.length);
    log('TV search time ' + Math.round(performance.now() - searchStarted) + ' ms');
    $('progress').style.display = 'none';
    status('Found ' + services.length + ' services, saving...');
    DVB.SI.save();
    waitForChannels(0);
  }

  function onSearchFailed() {
    searching = false; failed = true;
    $('progress').style.display = 'none';
    log('TV search failed');
    // The channels from before the search come back, and the DVB core gives the keys back
    // once the page has decided on its backup: Back then leaves the page.
    DVB.SI.revert();
    status('The search found no channels. Press OK to search again.');
  }

  // The save is written by the box's DVB loop: the user's list fills a moment later.
  function waitForChannels(tries) {
    var list = userChannels();
    if (list && list.length > 0) {
      // The user's list as the search made it is kept for the next start, and the DVB core goes
      // back from the search to the EPG, which gathers what is on now and next.
      list.save();
      try { Tavrix.enterMode('EPG', 0); } catch (e) { log('TV epg mode ' + e); }
      showList();
      startPlaying();
      return;
    }
    if (tries >= 100) { onSearchFailed(); return; }
    setTimeout(function () { waitForChannels(tries + 1); }, 100);
  }

  // ---- the list ----
  function programmeText(p) {
    if (!p) return '-';
    var name = p.name, start = p.startTime;
    return (name === undefined || name === null ? '-' : String(name)) + ' ' + (start ? String(start) : '-');
  }

  // The channel's service as DVB.services holds it (the EPG's view), else the channel's own.
  function serviceOf(c) {
    var services = DVB.services || [];
    for (var i = 0; i < services.length; i++)
      if (services[i].serviceId === c.serviceId) return services[i];
    try { return c.getService(); } catch (e) { return null; }
  }

  function showList() {
    var list = userChannels();
    channels = list ? (list.getAVList() || []) : [];
    var ol = $('list');
    ol.textContent = '';
    rows = [];
    channels.forEach(function (c, i) {
      var li = document.createElement('li'), a = document.createElement('a');
      a.href = '#';
      a.innerHTML = '<span class="number"></span><span class="name"></span>' +
                    '<span class="programme now"></span><span class="programme next"></span>';
      a.querySelector('.number').textContent = c.userChannel;
      a.querySelector('.name').textContent = c.name;
      a.addEventListener('focus', function () { setHighlight(i, false); });
      a.addEventListener('click', function (e) { e.preventDefault(); choose(i, true); });
      li.appendChild(a);
      ol.appendChild(li);
      rows.push(a);
    });
    var services = DVB.services || [];
    $('info').textContent = channels.length + ' channels, ' + services.length + ' services known';
    for (var s = 0; s < services.length; s++) log('TV service ' + services[s].serviceId + ' | ' + services[s].name);
    status(channels.length ? 'Channels' : 'No channels');
    refreshes = 0;
    refreshProgrammes();
  }

  // Present and following come with the EPG: the lines are read again until every TV
  // channel has both (or 30 s went by), and logged whenever they change.
  function refreshProgrammes() {
    clearTimeout(listTimer);
    var lines = [], complete = true;
    channels.forEach(function (c, i) {
      var service = serviceOf(c), now = service ? service.presentProgram : null;
      var next = service ? service.followingProgram : null;
      if (c.type == 1 && (!now || !next)) complete = false;
      var row = rows[i];
      if (row) {
        row.querySelector('.now').textContent = 'Now: ' + programmeText(now);
        row.querySelector('.next').textContent = 'Next: ' + programmeText(next);
      }
      lines.push('TV channel ' + c.userChannel + ' | ' + c.name + ' | ' + programmeText(now) + ' | ' + programmeText(next));
    });
    var text = lines.join('\n');
    if (text !== listLogged) { listLogged = text; lines.forEach(log); }
    if (complete && channels.length && !listDoneLogged) {
      listDoneLogged = true;
      log('TV list ' + Math.round(performance.now() - loadedAt) + ' ms');
    }
    if (!complete && ++refreshes < 30) listTimer = setTimeout(refreshProgrammes, 1000);
  }

  function setHighlight(i, focus) {
    if (!rows.length) return;
    highlight = (i + rows.length) % rows.length;
    rows.forEach(function (r, n) { r.classList.toggle('highlight', n === highlight); });
    if (focus && document.activeElement !== rows[highlight]) rows[highlight].focus();
  }

  function markPlaying() {
    rows.forEach(function (r, n) { r.classList.toggle('current', n === playing); });
  }

  // ---- playing ----
  function valid(i) { return typeof i === 'number' && i >= 0 && i < channels.length; }

  function indexOfChannel(c) {
    if (!c) return -1;
    for (var i = 0; i < channels.length; i++)
      if (channels[i].serviceId === c.serviceId && channels[i].type === c.type) return i;
    return -1;
  }

  // The channel to play: chosen now, opened once the keys settle and no open runs. A choice
  // made while an open runs replaces the one waiting.
  function choose(i, now) {
    if (!channels.length) return;
    setHighlight(i, true);
    pending = highlight;
    keepState();
    clearTimeout(settle);
    if (now) flush(); else settle = setTimeout(flush, SETTLE_MS);
  }

  function flush() {
    settle = null;
    if (opening || pending === null) return;
    if (!valid(pending) || pending === playing) { pending = null; keepState(); return; }
    opening = true;
    playing = pending;
    pending = null;
    keepState();
    markPlaying();
    log('TV play ' + channels[playing].userChannel + ' | ' + channels[playing].name);
    channels[playing].open();
    // The open's page comes back to this page; when it does not navigate, the open ends with
    // the channel events or, at the latest, after a few seconds.
    setTimeout(opened, 3000);
  }

  function opened() {
    if (!opening) return;
    opening = false;
    if (pending !== null) flush();
  }

  function startPlaying() {
    var state = readState();
    if (valid(state.playing)) {
      playing = state.playing;
      markPlaying();
      setHighlight(playing, true);
      keepList(false);
      if (valid(state.pending)) { pending = state.pending; flush(); }
      return;
    }
    // The channel on when the box last went off (the user's off-channel), else the one watched
    // before it.
    var last = null;
    try { last = user().getOffChannel() || user().lastChannel(); } catch (e) { last = null; }
    var i = indexOfChannel(last);
    log('TV last ' + (last ? last.serviceId + ' | ' + last.name : 'none'));
    choose(i >= 0 ? i : 0, true);
  }

  // The channel on now becomes the user's off-channel (the one the next start plays), kept with
  // the user's list once the keys have rested a while.
  var keepTimer = null;
  function keepList(now) {
    clearTimeout(keepTimer);
    var save = function () {
      try { if (valid(playing)) user().setOffChannel(channels[playing]); } catch (e) { log('TV off channel ' + e); }
      var list = userChannels();
      if (list) list.save();
    };
    if (now) save(); else keepTimer = setTimeout(save, 3000);
  }

  function leave() {
    clearTimeout(settle);
    keepList(true);
    DVB.stopAV();
    Tavrix.setGlobalVar('tvPage', '');
    location.href = 'ui://init.htm';
  }

  function hasKey(list, code) { return list.indexOf(code) >= 0; }

  document.addEventListener('keydown', function (e) {
    var code = e.keyCode;
    if (code === KEY_BACK) { e.preventDefault(); leave(); return; }
    if (failed && code === KEY_OK) { e.preventDefault(); search(); return; }
    if (searching || !rows.length) return;
    if (code === KEY_OK) { e.preventDefault(); choose(highlight, true); }
    else if (code === KEY_UP) { e.preventDefault(); setHighlight(highlight - 1, true); }
    else if (code === KEY_DOWN) { e.preventDefault(); setHighlight(highlight + 1, true); }
    else if (hasKey(CHANNEL_DOWN, code) || hasKey(CHANNEL_UP, code)) {
      e.preventDefault();
      var from = valid(pending) ? pending : valid(playing) ? playing : 0;
      choose(from + (hasKey(CHANNEL_DOWN, code) ? 1 : -1), false);
    }
  }, false);

  document.addEventListener('systemevent', function (e) {
    var code = e.keyCode;
    if (code === SEARCH_PROGRESS && searching) {
      var p = Number(e.param);
      if (p >= 0 && p <= 100) $('bar').style.width = p + '%';
      status('Searching for channels... ' + (p >= 0 && p <= 100 ? p + '%' : ''));
    } else if (code === SEARCH_DONE && searching) {
      onSearchDone();
    } else if (code === SEARCH_FAILED && searching) {
      onSearchFailed();
    } else if (code === 5350 || code === 5390) {
      promptShown(Number(e.param));
    } else if (code === 5351 || code === 5391) {
      promptHidden(Number(e.param));
    } else if (code === 8300 || code === 8301) {
      if (code === 8300) opened();
    }
  }, false);

  window.addEventListener('load', function () {
    loadedAt = performance.now();
    tick();
    setInterval(tick, 1000);
    if (typeof DVB === 'undefined' || typeof users === 'undefined') { status('This page needs the box.'); return; }
    var list = userChannels();
    if (!list || list.length === 0) { search(); return; }
    showList();
    startPlaying();
  });
})();
