// Web databases of the page: openDatabase and its Database, SQLTransaction, SQLResultSet and
// SQLError, over the native binding (`db`) of the frame's origin, which only this module sees.
// A database is named by a URL: http(s), ui and dvb databases are fetched and become the
// database's file when they are SQLite files; file:/// databases of trusted pages live in the
// box's own directory of file databases, those of other pages in a directory of their origin.
// Every other name keeps a database of the page's origin.
// Statements run in tasks of at most 10 ms; callbacks always run later than the call that
// scheduled them.
(function(db) {
  'use strict';
  return function(rt, global) {
    if (!db || typeof global.setTimeout !== 'function') return;
    // The page's own builtins may change later: keep the ones the module needs now.
    var setTimeout_ = global.setTimeout.bind(global);
    var XHR = global.XMLHttpRequest;
    var FETCH = global.fetch;
    var URL_ = global.URL;
    var DOMException_ = global.DOMException;
    var define = Object.defineProperty;
    var freeze = Object.freeze;
    var now = global.performance && global.performance.now ? global.performance.now.bind(global.performance)
                                                             : Date.now;
    var doc = global.document;
    var MAX_BYTES = 64 * 1024 * 1024;
    var SLICE_MS = 10;

    function log(line) { rt.request('database-log', {line: String(line)}); }
    // URLs are logged without their query and fragment.
    function shown(url) { return String(url).replace(/[?#].*$/, ''); }
    function later(fn) { setTimeout_(fn, 0); }
    function call(fn, self, args) {
      try { return {value: fn.apply(self, args)}; } catch (e) { return {thrown: e}; }
    }
    function domError(name, message) {
      try { return new DOMException_(message, name); } catch (e) {}
      var err = new Error(message);
      err.name = name;
      return err;
    }

    // ---- SQLError and SQLResultSet ----
    var CODES = {UNKNOWN_ERR: 0, DATABASE_ERR: 1, VERSION_ERR: 2, TOO_LARGE_ERR: 3, QUOTA_ERR: 4,
                 SYNTAX_ERR: 5, CONSTRAINT_ERR: 6, TIMEOUT_ERR: 7};
    function SQLError() { throw new TypeError('Illegal constructor'); }
    for (var c in CODES) {
      define(SQLError, c, {value: CODES[c], enumerable: true});
      define(SQLError.prototype, c, {value: CODES[c], enumerable: true});
    }
    function sqlError(code, message) {
      var e = Object.create(SQLError.prototype);
      define(e, 'code', {value: code, enumerable: true});
      define(e, 'message', {value: String(message), enumerable: true});
      return freeze(e);
    }
    function SQLResultSet() { throw new TypeError('Illegal constructor'); }
    function SQLResultSetRowList() { throw new TypeError('Illegal constructor'); }
    function resultSet(answer) {
      var rows = answer.rows || [];
      var list = Object.create(SQLResultSetRowList.prototype);
      define(list, 'length', {value: rows.length, enumerable: true});
      define(list, 'item', {value: function(i) {
        i = Number(i) >>> 0;
        return i < rows.length ? rows[i] : null;
      }});
      var set = Object.create(SQLResultSet.prototype);
      define(set, 'rows', {value: freeze(list), enumerable: true});
      define(set, 'rowsAffected', {value: answer.rowsAffected || 0, enumerable: true});
      define(set, 'insertId', {enumerable: true, get: function() {
        if (answer.insertId === undefined) throw domError('InvalidAccessError', 'no row was inserted');
        return answer.insertId;
      }});
      return freeze(set);
    }
    function SQLTransaction() { throw new TypeError('Illegal constructor'); }
    function Database() { throw new TypeError('Illegal constructor'); }

    // ---- Transactions ----
    // One transaction of a database; `after` runs when it has ended either way.
    function runTransaction(state, kind, callback, errorCallback, successCallback, change, after) {
      var readOnly = kind === 'read';
      var queue = [];
      var open = true;
      var failed = null;
      var tx = Object.create(SQLTransaction.prototype);
      define(tx, 'executeSql', {value: function(sql, args, callback, errorCallback) {
        if (!open) throw domError('InvalidStateError', 'the transaction has ended');
        if (arguments.length < 1) throw new TypeError('Not enough arguments');
        var list = [];
        if (args !== undefined && args !== null) {
          if (typeof args !== 'object') throw new TypeError('arguments must be an array');
          var n = Number(args.length) >>> 0;
          for (var i = 0; i < n; ++i) list.push(args[i]);
        }
        queue.push({sql: String(sql), args: list,
                    ok: typeof callback === 'function' ? callback : null,
                    bad: typeof errorCallback === 'function' ? errorCallback : null});
      }});
      freeze(tx);

      function finish() {
        open = false;
        if (failed) {
          db.rollback(state.handle);
          var err = failed;
          if (errorCallback) later(function() { call(errorCallback, null, [err]); });
        } else if (successCallback) {
          later(function() { call(successCallback, null, []); });
        }
        after();
      }
      function fail(code, message) {
        if (!failed) failed = sqlError(code, message);
      }
      function steps() {
        var start = now();
        while (!failed && queue.length) {
          if (now() - start > SLICE_MS) return later(steps);
          var s = queue.shift();
          var answer = db.exec(state.handle, s.sql, s.args, readOnly);
          if (answer.error === undefined) {
            if (s.ok && call(s.ok, null, [tx, resultSet(answer)]).thrown !== undefined)
              fail(CODES.UNKNOWN_ERR, 'the statement callback raised an exception');
            continue;
          }
          var err = sqlError(answer.error, answer.message);
          if (!s.bad) {
            fail(err.code, err.message);
            break;
          }
          var r = call(s.bad, null, [tx, err]);
          if (r.thrown !== undefined || r.value !== false) fail(err.code, err.message);
        }
        if (!failed && change) {
          var set = db.setVersion(state.handle, change.to);
          if (set !== true) fail(CODES.DATABASE_ERR, set.message);
        }
        if (!failed) {
          var done = db.commit(state.handle);
          if (done !== true) fail(done.error, done.message);
        }
        finish();
      }
      function start() {
        if (state.handle === 0) {
          fail(CODES.DATABASE_ERR, state.openError || 'the database is not open');
          return finish();
        }
        var begun = db.begin(state.handle, readOnly);
        if (begun !== true) {
          fail(begun.error, begun.message);
          return finish();
        }
        if (change && db.getVersion(state.handle) !== change.from) {
          fail(CODES.VERSION_ERR, 'current version of the database and `oldVersion` argument do not match');
          return finish();
        }
        if (callback && call(callback, null, [tx]).thrown !== undefined)
          fail(CODES.UNKNOWN_ERR, 'the transaction callback raised an exception');
        steps();
      }
      start();
    }

    // Jobs of one database (transactions, downloads) run one after the other.
    function enqueue(state, job) {
      state.jobs.push(job);
      if (state.jobs.length === 1) later(next.bind(null, state));
    }
    function next(state) {
      var job = state.jobs[0];
      if (!job) return;
      job(function() {
        state.jobs.shift();
        if (state.jobs.length) later(next.bind(null, state));
      });
    }

    // ---- Fetching and swapping the file ----
    function kindOf(url) {
      var m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(url);
      var scheme = m ? m[1].toLowerCase() : '';
      if (scheme === 'http' || scheme === 'https') return 'http';
      if (scheme === 'file' || scheme === 'ui' || scheme === 'dvb') return scheme;
      return '';
    }

    // Calls done(status, bytes): status 0 with the bytes, or 1 when the download failed.
    // An update (fresh) must never come from the engine's HTTP cache, which could still hold the
    // file as it was before the carousel changed it: it is fetched with the cache bypassed.
    function download(url, done, fresh) {
      if (fresh && typeof FETCH === 'function') return downloadFresh(url, done);
      var xhr;
      try {
        xhr = new XHR();
        xhr.open('GET', url, true);
        xhr.responseType = 'arraybuffer';
      } catch (e) {
        return later(function() { done(1); });
      }
      var ended = false;
      function end(status, bytes) {
        if (ended) return;
        ended = true;
        done(status, bytes);
      }
      xhr.onprogress = function(e) {
        if (e.loaded > MAX_BYTES && !ended) {
          log('[DATABASE] download larger than ' + MAX_BYTES + ' bytes: ' + shown(url));
          xhr.abort();
          end(1);
        }
      };
      xhr.onload = function() {
        var code = xhr.status;
        var bytes = xhr.response;
        var httpKind = kindOf(url) === 'http';
        if ((httpKind && (code === 0 || code > 399)) || (!httpKind && code > 399) || !bytes) return end(1);
        if (bytes.byteLength > MAX_BYTES) return end(1);
        end(0, bytes);
      };
      xhr.onerror = xhr.onabort = xhr.ontimeout = function() { end(1); };
      try { xhr.send(); } catch (e) { later(function() { end(1); }); }
    }

    function downloadFresh(url, done) {
      var ended = false;
      function end(status, bytes) {
        if (ended) return;
        ended = true;
        done(status, bytes);
      }
      var httpKind = kindOf(url) === 'http';
      try {
        FETCH.call(global, url, {cache: 'no-store'}).then(function(response) {
          var code = response.status;
          if ((httpKind && (code === 0 || code > 399)) || (!httpKind && code > 399)) return end(1);
          if (Number(response.headers.get('content-length')) > MAX_BYTES) {
            log('[DATABASE] download larger than ' + MAX_BYTES + ' bytes: ' + shown(url));
            return end(1);
          }
          return response.arrayBuffer().then(function(bytes) {
            if (!bytes || bytes.byteLength > MAX_BYTES) return end(1);
            end(0, bytes);
          });
        }).catch(function() { end(1); });
      } catch (e) {
        later(function() { end(1); });
      }
    }

    var OUTCOME = {
      2: '[DATABASE] open succ', 5: '[DATABASE] updateSucc succ', 3: '[DATABASE] open fail',
      4: '[DATABASE] create fail', 1: '[DATABASE] download fail'
    };
    function report(state, status) {
      if (status === 5) state.updating = false;
      state.status = status;
      log(OUTCOME[status]);
      if ((status === 2 || status === 5) && !state.registered) {
        state.registered = true;
        registry[registry.length] = state;
      }
      if (state.callback) {
        var cb = state.callback;
        later(function() { call(cb, null, [state.object]); });
      }
    }

    // Trusted frames fetch through the box: a request, then the notice with the file's name.
    var boxFetches = Object.create(null);
    var random = Math.random;
    var fetchCount = 0;
    // Every frame answers once it has taken the file or found it is not its own, so that the
    // box can remove a file nobody took.
    rt.on('database-fetched', function(record) {
      if (!record || typeof record.id !== 'string') return;
      var pending = boxFetches[record.id];
      if (pending) {
        delete boxFetches[record.id];
        try {
          pending(record.status === 0 && typeof record.file === 'string' ? record.file : null);
        } catch (e) {}
      }
      if (record.status === 0) rt.request('database-fetch-seen', {id: record.id});
    });
    function boxFetch(url, done) {
      var id = String(++fetchCount) + '-' + String(random()).slice(2);
      boxFetches[id] = done;
      rt.request('database-fetch', {id: id, url: url});
    }

    // Fetches the database's URL into its file (a job of the database).
    function fetchJob(state) {
      return function(done) {
        log('[DATABASE] perform download task');
        if (rt.settings.databaseFetch === true) {
          boxFetch(state.url, function(file) {
            finish(file === null ? null : db.installDownload(state.handle, file));
          });
        } else {
          download(state.url, function(status, bytes) {
            finish(status === 0 ? db.install(state.handle, bytes) : null);
          }, state.updating);
        }
        function finish(installed) {
          if (installed === null) {
            log('[DATABASE] [http dvb] download failed');
            report(state, 1);
            return done();
          }
          if (installed === 0) {
            report(state, state.updating ? 5 : 2);
          } else if (installed === 1) {
            report(state, 1);
          } else {
            if (installed === 3) log('[DATABASE] [http] header magic failed');
            report(state, 3);
          }
          done();
        }
      };
    }

    // ---- Carousel updates ----
    var registry = [];
    // "/OC" + service (a leading 0 when it has three digits) + component + "/" + path, for
    // dvb://a.b.service.component/path.
    function carouselPath(url) {
      var m = /^dvb:\/\/([0-9a-f]+)\.([0-9a-f]+)\.([0-9a-f]+)\.([0-9a-f]+)\/(.*)$/i.exec(url);
      if (!m) return null;
      var service = m[3].length === 3 ? '0' + m[3] : m[3];
      return '/OC' + service + m[4] + '/' + m[5];
    }
    function processCarouselUpdate(path) {
      path = String(path);
      var found = null;
      for (var i = 0; i < registry.length && !found; ++i) {
        var s = registry[i];
        if (/^\/oc/i.test(path) ? /^dvb:\/\//i.test(s.url) && carouselPath(s.url) === path : s.url === path)
          found = s;
      }
      if (!found) {
        log('[DATABASE] no database for the carousel update of ' + shown(path));
        return 0;
      }
      log('[DATABASE] process UVO_COMMAND2_OC_UPDATE to db->m_autoUpdate:' + found.autoUpdate);
      if (found.autoUpdate === 1 && !/^file:\/\/\//i.test(found.url)) {
        log('[DATABASE] update download task start');
        found.updating = true;
        enqueue(found, fetchJob(found));
        log('[DATABASE] update download task end');
      }
      return 1;
    }
    rt.on('database-update', function(record) {
      if (record && typeof record.path === 'string') {
        log('[DATABASE] process UVO_COMMAND2_OC_UPDATE to UpdateDatabaseFile');
        processCarouselUpdate(record.path);
      }
    });

    // ---- openDatabase ----
    function openDatabase(name, version, displayName, estimatedSize, creationCallback) {
      if (arguments.length < 4) throw new TypeError('Not enough arguments');
      name = String(name);
      version = String(version);
      var url;
      try { url = new URL_(name, doc && doc.URL ? doc.URL : undefined).href; } catch (e) { url = name; }
      log('[DATABASE] openDatabase: ' + shown(url));
      var kind = kindOf(url);
      var state = {url: url, handle: 0, status: 0, autoUpdate: 0, updating: false, jobs: [], created: false,
                   callback: typeof creationCallback === 'function' ? creationCallback : null, object: null,
                   openError: ''};
      if (kind !== 'file') {
        var o = db.open(url);
        if (o.error !== undefined) throw domError('SecurityError', o.message);
        state.handle = o.handle;
        state.created = o.created;
        var current = db.getVersion(state.handle);
        if (state.created) {
          if (!state.callback && version) db.setVersion(state.handle, version);
        } else if (version && current && current !== version) {
          db.close(state.handle);
          throw domError('InvalidStateError', 'unable to open database, version mismatch, \'' + version +
                         '\' does not match the currentVersion of \'' + current + '\'');
        }
      }
      state.object = makeDatabase(state);
      log('[DATABASE] start download');
      if (kind === 'http' || kind === 'ui' || kind === 'dvb') {
        log('[DATABASE] download task url is ' + kind);
        enqueue(state, fetchJob(state));
      } else if (kind === 'file') {
        log('[DATABASE] download task url is file');
        var path = url.replace(/^file:\/\/[^\/]*/i, '').replace(/[?#].*$/, '');
        try { path = decodeURIComponent(path); } catch (e) {}
        enqueue(state, function(done) {
          log('[DATABASE] try check local file exists');
          var f = db.openFile(path);
          if (f.error === undefined) {
            state.handle = f.handle;
            state.created = f.created;
            log('[DATABASE] [file] open succ');
            report(state, 2);
          } else {
            state.openError = f.message;
            log(f.existed ? '[DATABASE] [file] perform open local failed' : '[DATABASE] [file] perform create local failed');
            report(state, f.existed ? 3 : 4);
          }
          done();
        });
      } else {
        log('[DATABASE] url error: ' + shown(url));
        if (state.created && state.callback) {
          var cb = state.callback;
          later(function() { call(cb, null, [state.object]); });
        }
      }
      log('[DATABASE] dburl ' + shown(url));
      return state.object;
    }

    function makeDatabase(state) {
      var d = Object.create(Database.prototype);
      function tx(kind) {
        return function(callback, errorCallback, successCallback) {
          if (typeof callback !== 'function') throw new TypeError('the transaction needs a callback');
          errorCallback = typeof errorCallback === 'function' ? errorCallback : null;
          successCallback = typeof successCallback === 'function' ? successCallback : null;
          enqueue(state, function(done) {
            runTransaction(state, kind, callback, errorCallback, successCallback, null, done);
          });
        };
      }
      define(d, 'transaction', {value: tx('write')});
      define(d, 'readTransaction', {value: tx('read')});
      define(d, 'changeVersion', {value: function(oldVersion, newVersion, callback, errorCallback, successCallback) {
        if (arguments.length < 2) throw new TypeError('Not enough arguments');
        var change = {from: String(oldVersion), to: String(newVersion)};
        enqueue(state, function(done) {
          runTransaction(state, 'write', typeof callback === 'function' ? callback : null,
                         typeof errorCallback === 'function' ? errorCallback : null,
                         typeof successCallback === 'function' ? successCallback : null, change, done);
        });
      }});
      define(d, 'version', {enumerable: true, get: function() {
        return state.handle ? db.getVersion(state.handle) : '';
      }});
      define(d, 'status', {enumerable: true, get: function() { return state.status; }});
      define(d, 'delayTime', {enumerable: true, get: function() { return 0; }});
      define(d, 'autoUpdate', {enumerable: true, get: function() { return state.autoUpdate; }, set: function(v) {
        var n = Number(v);
        if (n === 0 || n === 1) state.autoUpdate = n;
        else log('[DATABASE] the value of autoUpdate is error!');
      }});
      define(d, 'update', {value: function() {
        if (arguments.length > 0) throw new Error('More arguments');
        if (state.created) {
          log('[DATABASE] this database is new, no need update!');
          return;
        }
        log('[DATABASE] process UVO_COMMAND2_OC_UPDATE to doing close and open');
        if (/^file:\/\/\//i.test(state.url)) return;
        // The database's file was swapped when its download was checked: the just-open step
        // reopens it between transactions.
        enqueue(state, function(done) {
          log('[DATABASE] change database');
          var o = db.open(state.url);
          if (o.error === undefined) {
            db.close(state.handle);
            state.handle = o.handle;
          } else {
            log('[DATABASE] The update file is cant open!');
          }
          done();
        });
      }});
      return freeze(d);
    }

    define(openDatabase, 'name', {value: 'openDatabase'});
    define(global, 'openDatabase', {value: openDatabase, writable: true, configurable: true});
    [['Database', Database], ['SQLTransaction', SQLTransaction], ['SQLResultSet', SQLResultSet],
     ['SQLResultSetRowList', SQLResultSetRowList], ['SQLError', SQLError]].forEach(function(pair) {
      define(global, pair[0], {value: pair[1], writable: true, configurable: true});
    });
  };
})
