/* Provider client: Xtream Codes API and plain M3U playlists behind one set
 * of calls, with the service bridge as the way round the browser's
 * cross-origin refusal. Of IPTV it uses only the reader of provider values
 * (core.js); reads IPTV_BRAND. */
(function (g) {
  'use strict';

  var account = null;      // current account record
  var useService = false;  // once true, every GET goes through the bridge
  var m3u = null;          // parsed playlist of the current playlist account
  var m3uWait = null;      // callbacks waiting for the playlist download

  var brand = g.IPTV_BRAND || {};
  var SERVICE = 'luna://' + (brand.service ? String(brand.service) : '') + '/get';

  // Time limits in ms. Tests shorten them through Xtream._limits.
  var limits = { direct: 30000, service: 45000 };

  var FILM_EXT = { mp4: 1, mkv: 1, avi: 1, mov: 1, wmv: 1, m4v: 1 };
  var ADDRESS = /^(https?|rtmp|rtsp):\/\//i;

  // Provider values are read through the page's one reader (core.js).
  var text = g.IPTV.txt, num = g.IPTV.num, clip = g.IPTV.clip;
  function trim(v) { return text(v).replace(/^\s+|\s+$/g, ''); }
  function enc(v) { return encodeURIComponent(text(v)); }

  // A throwing caller must not stop the others, yet must not vanish either:
  // rethrow on a later turn so the page's error handler logs it.
  function safeCall(cb, a, b) {
    try { cb(a, b); } catch (e) { setTimeout(function () { throw e; }, 0); }
  }

  function hasBridge() { return typeof g.PalmServiceBridge === 'function'; }

  /* ---------------- account ---------------- */

  function queryValue(query, name) {
    var m = new RegExp('[?&]' + name + '=([^&]*)').exec(query);
    if (!m) return '';
    var raw = m[1];
    try { return decodeURIComponent(raw.replace(/\+/g, ' ')); } catch (e) { return raw; }
  }

  function parseAccount(serverText, userText, passText) {
    var s = trim(serverText), user = trim(userText), pass = trim(passText);
    if (!s) return null;
    if (!/^https?:\/\//i.test(s)) s = 'http://' + s;
    var m = /^(https?:\/\/[^\/?#]+)(\/[^?#]*)?(\?[^#]*)?(#[\s\S]*)?$/i.exec(s);
    if (!m) return null;
    var base = m[1], path = m[2] || '', query = m[3] || '';
    if (query) {
      if (!user) user = queryValue(query, 'username');
      if (!pass) pass = queryValue(query, 'password');
    }
    if (!user || !pass) {
      if ((path && path !== '/') || query) {
        return { server: base, username: '', password: '', m3u: s };
      }
      return null;
    }
    return { server: base, username: user, password: pass };
  }

  function isM3U() { return !!(account && account.m3u); }

  function setAccount(a) {
    account = a || null;
    m3u = null;
    m3uWait = null;
  }

  function refresh() {
    m3u = null;
    m3uWait = null;
  }

  function apiUrl(action, params) {
    var a = account || {};
    var url = text(a.server) + '/player_api.php?username=' + enc(a.username) +
      '&password=' + enc(a.password);
    if (action) url += '&action=' + enc(action);
    if (params) {
      for (var k in params) {
        if (Object.prototype.hasOwnProperty.call(params, k)) url += '&' + enc(k) + '=' + enc(params[k]);
      }
    }
    return url;
  }

  /* ---------------- transport ---------------- */

  function direct(url, cb) {
    var done = false;
    function finish(err, body) {
      if (done) return;
      done = true;
      cb(err, body);
    }
    var x;
    try {
      x = new g.XMLHttpRequest();
      x.open('GET', url, true);
      x.timeout = limits.direct;
      x.onload = function () {
        var st = x.status;
        if (st >= 200 && st <= 299) finish(null, text(x.responseText));
        else finish(st === 0 ? 'blocked' : 'http ' + st);
      };
      x.onerror = function () { finish('blocked'); };
      x.onabort = function () { finish('blocked'); };
      x.ontimeout = function () { finish('timeout'); };
      x.send();
    } catch (e) {
      finish('blocked');
    }
  }

  function viaService(url, cb) {
    var done = false, timer = null, bridge = null;
    function finish(err, body) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try { if (bridge) bridge.cancel(); } catch (e) { /* nothing in flight */ }
      cb(err, body);
    }
    timer = setTimeout(function () { finish('timeout'); }, limits.service);
    function answered(r) {
      if (!r || typeof r !== 'object' || r.returnValue === false) {
        finish(r && r.errorText ? String(r.errorText) : 'service');
      } else if (r.status && (r.status < 200 || r.status > 299)) {
        finish('http ' + r.status);
      } else {
        finish(null, text(r.body));
      }
    }
    try {
      bridge = new g.PalmServiceBridge();
      // the PC's bridge hands the record over without a text of it
      if (typeof bridge.callRecord === 'function') {
        bridge.callRecord(SERVICE, { url: url }, answered);
        return;
      }
      bridge.onservicecallback = function (answer) {
        var r = null;
        try { r = JSON.parse(answer); } catch (e) { r = null; }
        answered(r);
      };
      bridge.call(SERVICE, JSON.stringify({ url: url }));
    } catch (e) {
      finish('no-service');
    }
  }

  function get(url, cb) {
    if (useService && hasBridge()) { viaService(url, cb); return; }
    direct(url, function (err, body) {
      if (err !== 'blocked' || !hasBridge()) { cb(err, body); return; }
      viaService(url, function (err2, body2) {
        if (err2) { cb('blocked'); return; }
        useService = true;
        cb(null, body2);
      });
    });
  }

  /* ---------------- playlists ---------------- */

  function parseM3U(src) {
    var lines = text(src).split('\n');
    var items = { live: [], movies: [], series: [] };
    var cats = { live: [], movies: [], series: [] };
    var groups = { live: {}, movies: {} };
    var pend = null, id = 0, head = null, guides = [], own = [];

    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      // trim() copies every line; most lines need at most their CR removed
      var n = line.length;
      if (n && line.charCodeAt(n - 1) === 13) line = line.substring(0, --n);
      if (!n) continue;
      if (line.charCodeAt(0) <= 32 || line.charCodeAt(n - 1) <= 32 || /^\s|\s$/.test(line)) {
        line = line.trim();
        if (!line) continue;
      }

      if (line.charAt(0) === '#') {
        if (line.lastIndexOf('#EXTINF', 0) === 0) {
          pend = extinf(line);
        } else if (line.lastIndexOf('#EXTM3U', 0) === 0 && !id) {
          head = extinf(line);
          addGuides(guides, head.guide);
        } else if (pend && line.lastIndexOf('#EXTGRP:', 0) === 0 && !pend.group) {
          pend.group = line.substring(8);
        } else if (line.lastIndexOf('#EXTVLCOPT:', 0) === 0) {
          vlcOption(own, line.substring(11));
        } else if (line.lastIndexOf('#EXTHTTP:', 0) === 0) {
          httpOption(own, line.substring(9));
        }
        continue;
      }
      if (!ADDRESS.test(line)) { pend = null; own = []; continue; }

      var d = pend || { group: '', tvgName: '', logo: '', chno: '', title: '' };
      var headers = own;
      pend = null;
      own = [];
      var bar = line.indexOf('|');
      if (bar >= 0) {
        suffixOptions(headers, line.substring(bar + 1));
        line = line.substring(0, bar);
      }
      id++;
      var q = line.indexOf('?');
      var base = q < 0 ? line : line.substring(0, q);
      var em = /\.([A-Za-z0-9_]{2,4})$/.exec(base);
      var ext = em ? em[1].toLowerCase() : '';
      var tab = (/\/(movie|series)\//i.test(line) || FILM_EXT[ext] === 1) ? 'movies' : 'live';
      var group = clip(d.group) || '-';
      var gk = '#' + group;
      var cat = groups[tab][gk];
      if (!cat) {
        cat = groups[tab][gk] = 'g' + (cats[tab].length + 1) + (tab === 'live' ? 'l' : 'm');
        cats[tab].push({ category_id: cat, category_name: group === '-' ? '\u2026' : group });
      }
      var name = clip(d.title || d.tvgName) || '#' + id;
      var logo = clip(d.logo);
      if (tab === 'live') {
        var chno = num(clip(d.chno));
        var row = {
          stream_id: id, num: chno ? chno : items.live.length + 1,
          name: name, stream_icon: logo, category_id: cat, _url: line, tv_archive: 0
        };
        guideFields(row, d, head);
        if (headers.length) row._headers = headers;
        items.live.push(row);
      } else {
        var film = {
          stream_id: id, name: name, stream_icon: logo, category_id: cat,
          container_extension: ext || 'mp4', _url: line, added: 0, rating: ''
        };
        if (headers.length) film._headers = headers;
        items.movies.push(film);
      }
    }
    return { items: items, cats: cats, guides: guides };
  }

  /* A stream's own request headers, the ways playlists give them:
   * #EXTVLCOPT:http-user-agent= and http-referrer=, #EXTHTTP:{json} (a
   * cookie and other headers) and the "|Name=value&..." suffix of the
   * address (values percent-encoded). Kept as [name, value] pairs in the
   * order given; the host judges which of them may be sent. */
  var VLC_HEADERS = { 'http-user-agent': 'User-Agent', 'http-referrer': 'Referer', 'http-referer': 'Referer' };
  var OWN_MAX = 32, EXTHTTP_MAX = 8192;

  function addOwn(list, name, value) {
    name = trim(name);
    if (name && typeof value === 'string' && list.length < OWN_MAX) list.push([name, value]);
  }

  function vlcOption(list, rest) {
    var eq = rest.indexOf('=');
    var name = eq > 0 ? VLC_HEADERS[trim(rest.substring(0, eq)).toLowerCase()] : '';
    if (name) addOwn(list, name, trim(rest.substring(eq + 1)));
  }

  // A text that is not a JSON object, or a huge one, is ignored.
  function httpOption(list, json) {
    if (json.length > EXTHTTP_MAX) return;
    var o;
    try { o = JSON.parse(json); } catch (e) { return; }
    if (!o || typeof o !== 'object' || o instanceof Array) return;
    for (var k in o) if (Object.prototype.hasOwnProperty.call(o, k) && typeof o[k] === 'string') addOwn(list, k, o[k]);
  }

  // A part whose escapes are broken is taken as written.
  function decodePart(s) {
    try { return decodeURIComponent(s); } catch (e) { return s; }
  }

  function suffixOptions(list, suffix) {
    var parts = suffix.split('&');
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      if (eq > 0) addOwn(list, decodePart(parts[i].substring(0, eq)), decodePart(parts[i].substring(eq + 1)));
    }
  }

  // The header's guide addresses: one or several, comma separated.
  function addGuides(out, value) {
    var parts = text(value).split(',');
    for (var i = 0; i < parts.length; i++) {
      var u = trim(parts[i]);
      if (ADDRESS.test(u) && out.indexOf(u) < 0) out.push(clip(u));
    }
  }

  var CATCHUP = { 'default': 1, append: 1, shift: 1, timeshift: 1, flussonic: 1, 'flussonic-hls': 1, 'flussonic-ts': 1, fs: 1, xc: 1 };

  // What the guide and the recordings need of a channel; a field only when
  // the playlist gives it, so that a long list stays small. The header's
  // catch-up attributes stand for every channel that has none of its own.
  function guideFields(row, d, head) {
    var h = head || {};
    if (d.tvgId) row.epg_channel_id = clip(d.tvgId);
    if (d.tvgName) row._tvgName = clip(d.tvgName);
    var sh = parseFloat(d.shift || h.shift);
    if (sh && isFinite(sh)) row._shift = sh;
    var type = trim(d.catchup || h.catchup).toLowerCase();
    var source = trim(d.source || h.source);
    if (type === 'timeshift') type = 'shift';
    if (!type && source) type = 'default';
    if (!CATCHUP[type] || ((type === 'default' || type === 'append') && !source)) return;
    var days = num(d.days || d.timeshift || h.days || h.timeshift);
    row.tv_archive = '1';
    row.tv_archive_duration = days >= 1 ? Math.min(Math.floor(days), 30) : 1;
    row._catchup = { type: type, source: clip(source) };
  }

  function nameChar(c) {
    return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95 || c === 45;
  }

  var ATTRS = {
    'group-title': 'group', 'tvg-name': 'tvgName', 'tvg-logo': 'logo', 'tvg-chno': 'chno', 'tvg-id': 'tvgId',
    'tvg-shift': 'shift', catchup: 'catchup', 'catchup-type': 'catchup', 'catchup-days': 'days',
    'catchup-source': 'source', timeshift: 'timeshift', 'url-tvg': 'guide', 'x-tvg-url': 'guide'
  };
  var ATTR_LEN = {};
  for (var an in ATTRS) if (Object.prototype.hasOwnProperty.call(ATTRS, an)) ATTR_LEN[an.length] = 1;

  // Every name="value" pair of the line, scanned by hand: a regular
  // expression with captures costs twice as much on a 100 000-entry list.
  function extinf(line) {
    // Only these attributes are used; the others are scanned past.
    var d = { group: '', tvgName: '', logo: '', chno: '', title: '' }, from = 0, eq;
    while ((eq = line.indexOf('="', from)) >= 0) {
      var start = eq, upper = false, c;
      while (start > 0 && nameChar(c = line.charCodeAt(start - 1))) {
        if (c >= 65 && c <= 90) upper = true;
        start--;
      }
      if (start === eq) { from = eq + 1; continue; }
      var end = line.indexOf('"', eq + 2);
      if (end < 0) break;
      from = end + 1;
      if (ATTR_LEN[eq - start] !== 1) continue;
      // lower-casing is slow on the two-byte strings of a non-Latin list
      var name = line.substring(start, eq);
      if (upper) name = name.toLowerCase();
      if (!Object.prototype.hasOwnProperty.call(ATTRS, name)) continue;
      var field = ATTRS[name], v = line.substring(eq + 2, end);
      // a header may name its guides under both spellings
      d[field] = field === 'guide' && d.guide ? d.guide + ',' + v : v;
    }
    var at;
    if (line.indexOf('",') >= 0) at = line.indexOf(',', line.lastIndexOf('"'));
    else at = line.indexOf(',');
    if (at >= 0) {
      var title = line.substring(at + 1);
      if (title && (title.charCodeAt(0) <= 32 || /^\s/.test(title))) title = title.replace(/^\s+/, '');
      d.title = title;
    }
    return d;
  }

  function loadM3U(cb) {
    if (m3u) { cb(null, m3u); return; }
    if (m3uWait) { m3uWait.push(cb); return; }
    var wait = m3uWait = [cb];
    var acc = account;
    // a playlist file of the PC is kept by the page (accounts.js); a
    // link is downloaded
    var source = acc.file && g.IPTV.fileText ? function (cb2) { g.IPTV.fileText(acc.file, cb2); } :
      function (cb2) { get(acc.m3u, cb2); };
    source(function (err, body) {
      if (account !== acc) return;
      if (m3uWait === wait) m3uWait = null;
      var pl = null;
      if (!err) {
        if (typeof body !== 'string' || body.indexOf('#EXTINF') < 0) err = 'not-m3u';
        else {
          try { pl = parseM3U(body); } catch (e) { err = 'not-m3u'; }
          if (pl) m3u = pl;
        }
      }
      for (var i = 0; i < wait.length; i++) safeCall(wait[i], err, pl);
    });
  }

  function filterCat(rows, params) {
    if (!params || params.category_id === undefined || params.category_id === null) return rows.slice();
    var want = params.category_id, out = [];
    for (var i = 0; i < rows.length; i++) if (rows[i].category_id === want) out.push(rows[i]);
    return out;
  }

  function answerFrom(pl, action, params) {
    switch (action) {
      case 'get_live_categories': return pl.cats.live.slice();
      case 'get_vod_categories': return pl.cats.movies.slice();
      case 'get_series_categories':
      case 'get_series': return [];
      case 'get_live_streams': return filterCat(pl.items.live, params);
      case 'get_vod_streams': return filterCat(pl.items.movies, params);
      case 'get_vod_info': return { info: {}, movie_data: {} };
      case 'get_short_epg': return { epg_listings: [] };
      default: return {};
    }
  }

  function m3uApi(action, params) {
    return answerFrom(m3u || { items: { live: [], movies: [] }, cats: { live: [], movies: [] } }, action, params);
  }

  /* ---------------- calls ---------------- */

  function api(action, params, cb) {
    if (!account) { cb('no-account', null); return; }
    if (isM3U()) {
      loadM3U(function (err, pl) {
        if (err) cb(err, null);
        else cb(null, answerFrom(pl, action, params));
      });
      return;
    }
    get(apiUrl(action, params), function (err, body) {
      if (err) { cb(err, null); return; }
      var v, ok = false;
      if (body) {
        try { v = JSON.parse(body); ok = true; } catch (e) { ok = false; }
      }
      if (ok) cb(null, v);
      else cb('bad-reply', null);
    });
  }

  function capital(s) { return s.charAt(0).toUpperCase() + s.substring(1).toLowerCase(); }

  function login(cb) {
    if (!account) { cb('no-account', null); return; }
    if (isM3U()) {
      m3u = null;
      loadM3U(function (err) {
        if (err) { cb(err, null); return; }
        cb(null, {
          user_info: {
            username: 'M3U', auth: 1, status: 'Active', exp_date: null,
            max_connections: '', active_cons: ''
          },
          server_info: {},
          m3u: true
        });
      });
      return;
    }
    api('', {}, function (err, r) {
      if (err) { cb(err, null); return; }
      var ui = r && typeof r === 'object' ? r.user_info : null;
      if (!ui || typeof ui !== 'object' || !(ui.auth === true || text(ui.auth) === '1')) {
        cb('auth', r);
        return;
      }
      var st = text(ui.status);
      if (st && st.toLowerCase() !== 'active') cb('status:' + capital(st), r);
      else cb(null, r);
    });
  }

  function list(v) {
    if (v !== undefined && v !== null && typeof v.slice === 'function') return v;
    if (v && typeof v === 'object') {
      var out = [];
      for (var k in v) if (Object.prototype.hasOwnProperty.call(v, k)) out.push(v[k]);
      return out;
    }
    return [];
  }

  function text64(s) {
    s = text(s);
    if (!s || /[^A-Za-z0-9+\/=\s]/.test(s)) return s;
    var c = s.replace(/\s+/g, '');
    if (c.length % 4 !== 0) return s;
    try {
      var bin = g.atob(c);
      // percent-escape each byte, then let the UTF-8 decoder reject bad sequences
      var out = decodeURIComponent(escape(bin));
      // A plain word such as "Show" is valid Base64 too; what it decodes to
      // is control characters, never a title.
      return /[\x00-\x08\x0B\x0C\x0E-\x1F\x7F]/.test(out) ? s : out;
    } catch (e) {
      return s;
    }
  }

  function shortEpg(streamId, cb) {
    api('get_short_epg', { stream_id: streamId, limit: 3 }, function (err, r) {
      if (err) { cb(err, []); return; }
      var rows = [];
      try {
        var l = list(r.epg_listings);
        for (var i = 0; i < l.length; i++) {
          var e = l[i];
          if (!e || typeof e !== 'object') continue;
          var row = {
            title: clip(text64(e.title)), description: clip(text64(e.description)),
            // a missing time (null, an empty text) is no number, not the start of 1970
            start: num(e.start_timestamp) * 1000, stop: num(e.stop_timestamp) * 1000
          };
          if (row.title && row.stop > row.start) rows.push(row);
        }
      } catch (ex) {
        rows = [];
      }
      cb(null, rows);
    });
  }

  function streamUrl(segment, id, ext) {
    var a = account || {};
    return text(a.server) + '/' + segment + '/' + enc(a.username) + '/' + enc(a.password) + '/' + id + '.' + ext;
  }

  // Masks what would give the account away before a line reaches a log.
  function hide(line) {
    var s = text(line)
      .replace(/(\/(live|movie|series|timeshift)\/)[^\/]+\/[^\/]+\//, '$1***/***/')
      .replace(/(username|password)=[^&]*/g, '$1=***');
    var p = account && account.password ? String(account.password) : '';
    if (p.length >= 3) {
      s = s.split(p).join('***');
      var pe = encodeURIComponent(p);
      if (pe !== p) s = s.split(pe).join('***');
    }
    return s;
  }

  g.Xtream = {
    parseAccount: parseAccount,
    setAccount: setAccount,
    getAccount: function () { return account; },
    login: login,
    api: api,
    apiUrl: apiUrl,
    get: get,
    viaService: viaService,
    loadM3U: loadM3U,
    parseM3U: parseM3U,
    m3uApi: m3uApi,
    list: list,
    liveUrl: function (id, fmt) { return streamUrl('live', id, fmt || 'ts'); },
    vodUrl: function (id, ext) { return streamUrl('movie', id, ext || 'mp4'); },
    episodeUrl: function (id, ext) { return streamUrl('series', id, ext || 'mp4'); },
    timeshiftUrl: function (id, start, minutes) {
      var a = account || {};
      return text(a.server) + '/timeshift/' + enc(a.username) + '/' + enc(a.password) + '/' +
        minutes + '/' + start + '/' + id + '.ts';
    },
    shortEpg: shortEpg,
    // Where the account's XMLTV guides are: a playlist's header names them,
    // an Xtream panel serves its own.
    guideSources: function () {
      if (isM3U()) return m3u && m3u.guides ? m3u.guides.slice() : [];
      var a = account || {};
      if (!a.server) return [];
      return [text(a.server) + '/xmltv.php?username=' + enc(a.username) + '&password=' + enc(a.password)];
    },
    text64: text64,
    usingService: function () { return useService; },
    isM3U: isM3U,
    refresh: refresh,
    // The parsed playlist of the current account, kept aside while another
    // account is in use and handed back when it returns.
    playlist: function () { return m3u; },
    adoptPlaylist: function (pl) { if (isM3U()) m3u = pl || null; },
    hide: hide,
    SERVICE: SERVICE,
    _limits: limits
  };
})(this);
