// The CA page: the card, the CA system, the card's operators, entitlements, IPPV programmes,
// wallets and mails through the page object "CA"; OK on a mail shows its content, the PIN and
// rating forms change them on the card, and the CA events the page hears are listed at the
// bottom. Each step is one console line of a fixed form (written to the box's output too):
//   "CA card <status> <serial> | <name> <version>", "CA list operators N <id>/<area>/<offer>,...",
//   "CA list entitles N <operator>/<product>,...", "CA list ippv N <product>,...",
//   "CA list wallets N", "CA list mails N <order> <id>:<isNew>:<isImportance>,...", "CA mail <id> |
//   <content>",
//   "CA pin changed R", "CA rating set R", "CA event <code>".
(function () {
  var $ = Portal.$, g = Portal.guard;
  // The mail orders OK on the order button steps through; the default lists unread mails first.
  var ORDERS = ['default', 'idReverse', 'time', 'title', 'sizeReverse'];
  var order = 0, said = {}, events = [];

  function say(text) {
    try { if (window.Tavrix && Tavrix.debug) Tavrix.debug(text); } catch (e) {}
    console.log(text);
  }
  // A line is written when its text changed since it was last written under that name.
  function sayOnce(name, text) {
    if (said[name] === text) return;
    said[name] = text;
    say(text);
  }
  function fill(id, items, text, focusable) {
    var list = $(id);
    list.textContent = '';
    items.forEach(function (item, i) {
      var li = document.createElement('li');
      li.textContent = text(item);
      if (focusable) focusable(li, item, i);
      list.appendChild(li);
    });
  }

  function readCard() {
    var card = g(function () { return CA.card; }, null);
    var status = g(function () { return card.cardStatus; }, '');
    var serial = g(function () { return card.serialNumber; }, '');
    $('card').textContent = serial ? serial + ' (status ' + status + ')' : 'no card';
    $('ca').textContent = g(function () { return CA.name + ' ' + CA.version; }, '');
    $('rating').textContent = g(function () { return CA.getRating(); }, '');
    sayOnce('card', 'CA card ' + status + ' ' + serial + ' | ' + g(function () { return CA.name; }, '') + ' ' +
            g(function () { return CA.version; }, ''));
  }

  function readLists() {
    var operators = g(function () { return CA.getOperators(); }, []);
    fill('operators', operators, function (o) { return o.id + ' ' + o.name + ' area ' + o.area + ' offer ' + o.offer; });
    sayOnce('operators', 'CA list operators ' + operators.length + ' ' +
            operators.map(function (o) { return o.id + '/' + o.area + '/' + o.offer; }).join(','));
    // The merge over operators reads the operators found above.
    var entitles = g(function () { return CA.getEntitles(); }, []);
    fill('entitles', entitles, function (p) { return p.operatorId + '/' + p.productId + ' ' + p.startTime + ' - ' + p.endTime; });
    sayOnce('entitles', 'CA list entitles ' + entitles.length + ' ' +
            entitles.map(function (p) { return p.operatorId + '/' + p.productId; }).join(','));
    var ippv = g(function () { return CA.getAllIPPVPrograms(); }, []);
    fill('ippv', ippv, function (p) { return p.operatorId + '/' + p.productId + ' price ' + p.price; });
    sayOnce('ippv', 'CA list ippv ' + ippv.length + ' ' + ippv.map(function (p) { return p.productId; }).join(','));
    var wallets = g(function () { return CA.getWallets(-1); }, []);
    fill('wallets', wallets, function (w) { return w.operatorId + '/' + w.id + ' balance ' + w.balance; });
    sayOnce('wallets', 'CA list wallets ' + wallets.length);
    readMails();
  }

  function readMails(always) {
    var name = ORDERS[order];
    $('order').textContent = name;
    var mails = g(function () { return CA.getEmails(name === 'default' ? '' : name); }, []);
    // The mail that has the focus keeps it across the new list.
    var focused = document.activeElement && document.activeElement.getAttribute('data-mail');
    fill('mails', mails, function (m) { return m.createDate + ' ' + m.title; }, function (li, m) {
      li.tabIndex = 0;
      li.id = 'mail-' + m.id;
      li.setAttribute('data-mail', String(m.id));
      if (m.isNew) li.className = 'new';
      // The box's CA kernel keeps a mail's read state in its importance flag (1 until it is read).
      li.addEventListener('keydown', function (e) {
        if (e.keyCode !== 13) return;
        e.preventDefault();
        showMail(m);
      }, false);
    });
    var again = focused && document.querySelector('li[data-mail="' + focused + '"]');
    if (again) again.focus();
    if (always) said.mails = '';
    sayOnce('mails', 'CA list mails ' + mails.length + ' ' + name + ' ' +
            mails.map(function (m) { return m.id + ':' + m.isNew + ':' + m.isImportance; }).join(','));
  }

  // The content is read from the CA module now; a read mail is no longer new.
  function showMail(m) {
    var text = g(function () { return m.content; }, '');
    $('content').textContent = text;
    say('CA mail ' + m.id + ' | ' + text);
    readMails(true);
  }

  function value(id) { return $(id).value; }

  $('order').addEventListener('click', function () {
    order = (order + 1) % ORDERS.length;
    readMails();
  }, false);
  $('change-pin').addEventListener('click', function () {
    var r = g(function () { return CA.card.changePin(value('old-pin'), value('new-pin')); }, -1);
    Portal.status(r === 1 ? 'PIN changed' : 'PIN not changed (' + r + ')', r !== 1);
    $('old-pin').value = $('new-pin').value = '';
    say('CA pin changed ' + r);
  }, false);
  $('set-rating').addEventListener('click', function () {
    var r = g(function () { return CA.setRating(value('rating-pin'), Number(value('rating-value'))); }, -1);
    Portal.status('rating: ' + r, r !== 1);
    $('rating-pin').value = '';
    say('CA rating set ' + r);
    readCard();
  }, false);

  // CA events: 5300 the card was taken, 5301 taken out, 5350 and 5351 a prompt shown and hidden ...
  document.addEventListener('systemevent', function (e) {
    if (e.keyCode < 5300 || e.keyCode >= 5400) return;
    events.push(e.keyCode);
    $('events').textContent = 'CA events: ' + events.slice(-12).join(' ');
    say('CA event ' + e.keyCode);
    readCard();
    readLists();
  }, false);

  Portal.start('ca');
  if (typeof CA !== 'object') {
    Portal.status('This page needs the box.', true);
    return;
  }
  readCard();
  readLists();
  Portal.focusFirst('old-pin');
  // The kernel takes the card, and lets its operators be asked, a moment after the start.
  setInterval(function () { readCard(); readLists(); }, 3000);
  Portal.ready();
})();
