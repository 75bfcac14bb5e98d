/* PC layer: what the television does for the application, done on a PC.
 * The service bridge relayed by the local host, the playback engines behind
 * the video element, the keyboard as the remote, the 1920x1080 stage scaled
 * to the window, and the signs of life. */
(function (g) {
  'use strict';
  var doc = g.document;
  var W = 1920, H = 1080;
  var PING_MS = 15000;

  /* ---------------- service bridge ---------------- */

  function ends(s, tail) {
    return s.length >= tail.length && s.substring(s.length - tail.length) === tail;
  }

  // Every answer goes out on a later turn, never inside call(). A caller
  // that asked through callRecord gets the record itself: a provider's list
  // of tens of MiB is then not written into JSON text and read back from it
  // before the caller reads it once more.
  function deliver(bridge, rec) {
    setTimeout(function () {
      var take = bridge.onrecord;
      if (typeof take === 'function') { take(rec); return; }
      var cb = bridge.onservicecallback;
      if (typeof cb === 'function') cb(JSON.stringify(rec));
    }, 0);
  }

  function errorText(err) {
    if (err && err.message) return String(err.message);
    return String(err);
  }

  function PalmServiceBridge() {
    this.onservicecallback = null;
    this.onrecord = null;
    this.ctl = null;
  }

  // call(), answered with the record instead of its text.
  PalmServiceBridge.prototype.callRecord = function (uri, params, take) {
    this.onrecord = take;
    this.call(uri, JSON.stringify(params));
  };

  PalmServiceBridge.prototype.call = function (uri, params) {
    var self = this, p = null;
    try { p = JSON.parse(params); } catch (e) { p = null; }
    if (!p || typeof p !== 'object') p = {};
    uri = uri === undefined || uri === null ? '' : String(uri);

    if (ends(uri, '/get') && typeof p.url === 'string' && p.url) {
      relay(self, p.url);
    } else if (ends(uri, '/log')) {
      var lines = Object.prototype.toString.call(p.lines) === '[object Array]' ? p.lines : [];
      try {
        g.fetch('/log', { method: 'POST', body: JSON.stringify(lines), cache: 'no-store' })
          .then(null, function () { /* the support log is best effort */ });
      } catch (e) { /* no fetch: nothing to do */ }
      deliver(self, { returnValue: true });
    } else {
      deliver(self, { returnValue: false, errorText: 'unsupported' });
    }
  };

  PalmServiceBridge.prototype.cancel = function () {
    try { if (this.ctl) this.ctl.abort(); } catch (e) { /* never throws */ }
  };

  /* The host relays to this machine or the local network only for the
   * signed-in account's server, which the page names before it signs in;
   * relays asked for meanwhile wait for the host's answer. */
  var naming = 0, afterNaming = [];

  function named() {
    naming--;
    if (naming > 0) return;
    var waiting = afterNaming;
    afterNaming = [];
    for (var i = 0; i < waiting.length; i++) waiting[i]();
  }

  function nameServer(url) {
    naming++;
    try {
      g.fetch('/server', { method: 'POST', body: String(url), cache: 'no-store' }).then(named, named);
    } catch (e) {
      named();
    }
  }

  function relay(self, url) {
    if (naming > 0) {
      var off = false;
      self.ctl = { abort: function () { off = true; } };  // cancel() while it waits
      afterNaming.push(function () { if (!off) relay(self, url); });
      return;
    }
    var ctl = null;
    try { ctl = typeof g.AbortController === 'function' ? new g.AbortController() : null; } catch (e) { ctl = null; }
    self.ctl = ctl;
    var opts = { method: 'GET', cache: 'no-store' };
    if (ctl) opts.signal = ctl.signal;
    var failed = function (err) { deliver(self, { returnValue: false, errorText: errorText(err) }); };
    try {
      g.fetch('/p?u=' + encodeURIComponent(url), opts).then(function (res) {
        return res.text().then(function (body) {
          deliver(self, { returnValue: true, status: res.status, body: body });
        });
      }).then(null, failed);
    } catch (e) {
      failed(e);
    }
  }

  g.PalmServiceBridge = PalmServiceBridge;

  /* ---------------- what the browser decodes ----------------
   * Asked once and told to the host, whose relay then removes from a live
   * stream the audio tracks this browser cannot decode when another one
   * can be played. Names as the host knows them. */
  var CODEC_TYPES = [
    ['h264', 'video/mp4; codecs="avc1.42E01E"'],
    ['hevc', 'video/mp4; codecs="hvc1.1.6.L93.B0"'],
    ['mpeg2', 'video/mp4; codecs="mp4v.61"'],
    ['aac', 'audio/mp4; codecs="mp4a.40.2"'],
    ['mp3', 'audio/mpeg'],
    ['mp2', 'audio/mpeg'],
    ['ac3', 'audio/mp4; codecs="ac-3"'],
    ['eac3', 'audio/mp4; codecs="ec-3"'],
    ['dts', 'audio/mp4; codecs="dtsc"'],
    ['opus', 'audio/mp4; codecs="opus"']
  ];
  // How the viewer reads a format's name.
  var CODEC_NAMES = { h264: 'H.264', hevc: 'HEVC (H.265)', mpeg2: 'MPEG-2', aac: 'AAC', mp3: 'MP3', mp2: 'MP2',
    ac3: 'Dolby Digital (AC-3)', eac3: 'Dolby Digital Plus (E-AC-3)', dts: 'DTS', opus: 'Opus', vc1: 'VC-1',
    mpeg4: 'MPEG-4 Part 2' };
  var decodes = {};

  // How many speakers the sound goes out on (0 when it cannot be told); the
  // context made to ask is closed at once.
  function outputChannels() {
    var Ctx = g.AudioContext || g.webkitAudioContext, ctx = null, n = 0;
    if (!Ctx) return 0;
    try {
      ctx = new Ctx();
      n = ctx.destination.maxChannelCount || 0;
    } catch (e) { n = 0; }
    try {
      if (ctx && ctx.close) ctx.close().then(null, function () { /* closed already */ });
    } catch (e2) { /* nothing to close */ }
    return n;
  }

  function askDecoders() {
    var names = [];
    for (var i = 0; i < CODEC_TYPES.length; i++) {
      var yes = false;
      try { yes = !!(g.MediaSource && g.MediaSource.isTypeSupported(CODEC_TYPES[i][1])); } catch (e) { yes = false; }
      if (yes) {
        decodes[CODEC_TYPES[i][0]] = true;
        names.push(CODEC_TYPES[i][0]);
      }
    }
    // Converted sound may keep its 5.1 only where AAC plays and six speakers
    // or more hear it.
    if (decodes.aac && outputChannels() >= 6) names.push('aac51');
    try {
      g.fetch('/decoders', { method: 'POST', body: names.join(','), cache: 'no-store' }).then(null, function () { /* defaults stay */ });
    } catch (e) { /* no fetch: the host keeps its defaults */ }
  }
  askDecoders();

  // The words for a stream the browser cannot play as the host read it
  // ("video=mpeg2;audio=mp2"), '' when nothing in it stands in the way.
  function mediaParts(summary) {
    var parts = String(summary || '').split(';'), out = { video: [], audio: [], converted: [], slow: false };
    for (var i = 0; i < parts.length; i++) {
      var kv = parts[i].split('=');
      if (kv[0] === 'slow') out.slow = true;
      else if (has(out, kv[0])) out[kv[0]] = (kv[1] || '').split(',');
    }
    return out;
  }

  // film: the words for a film rather than a channel.
  function mediaTrouble(summary, film) {
    var I = g.IPTV, parts = mediaParts(summary), video = parts.video, audio = parts.audio;
    if (!I || typeof I.t !== 'function' || typeof I.fill !== 'function') return '';
    // The host converts it, too slowly for this machine: the heavier format is named.
    if (parts.converted.length && parts.slow) {
      var heavy = parts.converted.indexOf('picture') >= 0 ? video[0] : audio[0];
      return I.fill(I.t().codecSlow, { name: has(CODEC_NAMES, heavy) ? CODEC_NAMES[heavy] : heavy });
    }
    // The host converts it: the browser plays what comes.
    if (parts.converted.length) return '';
    for (var v = 0; v < video.length; v++) {
      if (video[v] && has(CODEC_NAMES, video[v]) && !decodes[video[v]]) return I.fill(I.t()[film ? 'filmCodecVideo' : 'codecVideo'], { name: CODEC_NAMES[video[v]] });
    }
    var bad = '';
    for (var a = 0; a < audio.length; a++) {
      if (!audio[a] || !has(CODEC_NAMES, audio[a])) continue;
      if (decodes[audio[a]] || (audio[a] === 'mp2' && decodes.mp3)) return '';
      if (!bad) bad = audio[a];
    }
    return bad ? I.fill(I.t()[film ? 'filmCodecAudio' : 'codecAudio'], { name: CODEC_NAMES[bad] }) : '';
  }

  function has(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  /* ---------------- playback engines ----------------
   * The player sets the provider's address as the video's src and listens to
   * the element's events, as on a television. Underneath, a browser can play
   * neither HLS nor MPEG-TS itself, nor fetch from the provider: hls.js plays
   * .m3u8 through /hls, mpegts.js plays .ts through /p, and the browser plays
   * everything else through /p. Live streams are reconnected quietly; the
   * player hears an error only when that has failed several times. */

  var WAIT_START = [1000, 2000, 3000];
  var WAIT_PLAYING = [300, 1000, 2000, 3000, 5000, 8000];
  var FREEZE_MS = 8000;         // a live picture standing still this long is stalled
  var SMOOTH_MS = 20000;        // smooth playback this long forgives earlier attempts
  var FILM_END_SLACK_S = 0.5;   // a converted film this near the end of what came in ...
  var FILM_END_TICKS = 3;       // ... and standing still for this many seconds has ended
  var PROBE_MS = 10000;         // an address that tells nothing must answer within this
  var PROBE_BYTES = 752;        // four transport packets, plenty for "#EXTM3U"
  var PROBED_KEPT = 200;
  // Endings that the browser's own playback is meant for: anything else
  // without .m3u8 or .ts (/play/s25, a bare port, ?id=7, .php) is asked.
  var FILE_END = /\.(mp4|m4v|mkv|mka|webm|mov|avi|wmv|flv|mpg|mpeg|3gp|ogv|ogg|oga|mp3|aac|m4a|wav|flac|opus)$/;

  var HLS_CONFIG = {
    enableWorker: true,
    lowLatencyMode: false,
    backBufferLength: 30,
    maxBufferLength: 30,
    fragLoadingMaxRetry: 6,
    levelLoadingMaxRetry: 6,
    manifestLoadingMaxRetry: 2,
    liveSyncDurationCount: 4
  };

  function tsConfig(live) {
    return {
      enableWorker: true,
      // Without its IO stash the library hands every piece to the demuxer
      // as it arrives; with the stash (384 KiB) a channel of 450 kbit/s
      // waited two to three seconds for its first picture.
      enableStashBuffer: false,
      lazyLoad: false,
      autoCleanupSourceBuffer: true,
      autoCleanupMaxBackwardDuration: 60,
      autoCleanupMinBackwardDuration: 30,
      // The statistics timer can outlive a failed stream inside the library
      // and throw there; one day means it never fires during a stream.
      statisticsInfoReportInterval: 86400000,
      liveBufferLatencyChasing: live,
      liveBufferLatencyMaxLatency: 30,
      liveBufferLatencyMinRemain: 10
    };
  }

  var video = doc.getElementById('video');
  var media = g.HTMLMediaElement && g.HTMLMediaElement.prototype;
  var srcProp = media ? Object.getOwnPropertyDescriptor(media, 'src') : null;
  var nativeLoad = media ? media.load : null;
  var nativeGet = g.Element ? g.Element.prototype.getAttribute : null;
  var nativeRemove = g.Element ? g.Element.prototype.removeAttribute : null;

  var current = '';             // the provider address playing, as the player set it
  var hls = null, ts = null;    // the running library player, at most one
  var fp = null;                // mpegts.js playing a converted film (film below), else null
  var probe = null;             // the look at an address that tells nothing
  var stopping = false;
  var probed = {}, probedKeys = [];
  var again = { n: 0, timer: null, pending: false, later: '', played: false, lastT: -1, stuckSince: 0, goodSince: 0 };

  function log(line) {
    var I = g.IPTV;
    if (I && typeof I.diag === 'function') I.diag('pc: ' + line);
  }
  function relayed(u) { return '/p?u=' + encodeURIComponent(u) + ownHandle(u); }

  /* A stream's own request headers (a playlist's user agent, referrer,
   * cookies): the player names them just before it sets the address; the
   * host keeps them under a short handle, and only the relay addresses of
   * that stream carry it, so their values never stand in an address. */
  var ownWanted = { u: '', list: null };
  var ownKept = { u: '', key: '', h: '' };
  var srcTurn = 0;               // each address set, so that a late answer is dropped

  function streamHeaders(u, list) {
    ownWanted = { u: String(u || ''), list: list && list.length ? list : null };
  }

  function ownHandle(u) {
    return ownKept.h && u === current && ownKept.u === u ? '&o=' + encodeURIComponent(ownKept.h) : '';
  }

  // Registers the headers of address u with the host, then calls next; a
  // host that refuses them leaves the stream without (its server decides).
  function withOwnHeaders(u, next) {
    var list = ownWanted.u === u ? ownWanted.list : null;
    var key = list ? JSON.stringify(list) : '';
    if (!list || (ownKept.u === u && ownKept.key === key)) {
      if (!list) ownKept = { u: '', key: '', h: '' };
      next();
      return;
    }
    var turn = srcTurn;
    var done = function (h) {
      if (turn !== srcTurn) return;
      ownKept = h ? { u: u, key: key, h: h } : { u: '', key: '', h: '' };
      next();
    };
    try {
      g.fetch('/stream-options', { method: 'POST', body: JSON.stringify({ u: u, h: list }), cache: 'no-store' })
        .then(function (res) { return res.ok ? res.text() : ''; })
        .then(done, function () { done(''); });
    } catch (e) {
      done('');
    }
  }
  function setNative(v) { srcProp.set.call(video, v); }
  function pathOf(u) { return String(u).split('?')[0].split('#')[0].toLowerCase(); }

  function kindOf(u) {
    var p = pathOf(u);
    if (ends(p, '.m3u8')) return 'hls';
    if (ends(p, '.ts')) return 'ts';
    return 'file';
  }

  // The path after the scheme and host says nothing about what it carries.
  function opaque(u) {
    var p = pathOf(u), at = p.indexOf('://');
    if (at >= 0) {
      var slash = p.indexOf('/', at + 3);
      p = slash < 0 ? '' : p.substring(slash);
    }
    return !FILE_END.test(p);
  }

  function isLive(u) { return !/\/(timeshift|movie|series)\//.test(String(u)); }
  function hlsOk() { return !!(g.Hls && g.Hls.isSupported && g.Hls.isSupported()); }
  function tsOk() {
    try { return !!(g.mpegts && g.mpegts.getFeatureList().mseLivePlayback); } catch (e) { return false; }
  }

  function playQuietly() {
    try {
      var p = video.play();
      if (p && typeof p.then === 'function') p.then(null, function () { /* refused: the player decides */ });
    } catch (e) { /* refused */ }
  }

  function bufferedAhead() {
    try {
      var b = video.buffered;
      return b.length ? b.end(b.length - 1) - video.currentTime : 0;
    } catch (e) { return 0; }
  }

  function resetAgain() {
    again.n = 0;
    again.played = false;
    again.lastT = -1;
    again.stuckSince = 0;
    again.goodSince = 0;
  }

  function giveUp(why) {
    log(why);
    var ev;
    try {
      ev = doc.createEvent('Event');
      ev.initEvent('error', false, false);
    } catch (e) { return; }
    video.dispatchEvent(ev);
    // The player has said the channel failed; where the host saw a format
    // this browser cannot play, that is the better reason.
    if (mediaWords.u === current && mediaWords.text) formatNamed(mediaWords.text);
  }

  /* A live stream that carries a format this browser cannot play may fail
   * (AC-3 alone) or play without picture or sound and no error at all
   * (MPEG-2, HEVC): once the host has read what it carries, the viewer is
   * told. */
  var MEDIA_LOOKS = [1500, 3000, 6000];
  // A converted stream is looked at again a while later: a conversion that
  // cannot keep up shows only after some seconds.
  var SLOW_LOOKS = [8000, 12000, 20000];
  var mediaWords = { u: '', text: '', converted: '' };

  // The info panel's mark for a stream the host converts ('' for none):
  // the viewer sees why the sound or the picture may differ a little.
  function mediaMark() {
    var I = g.IPTV;
    if (mediaWords.u !== current || !mediaWords.converted || !I || typeof I.t !== 'function') return '';
    var c = ',' + mediaWords.converted + ',', sound = c.indexOf(',sound,') >= 0, picture = c.indexOf(',picture,') >= 0;
    return sound && picture ? I.t().convertedBoth : sound ? I.t().convertedSound : picture ? I.t().convertedPicture : '';
  }

  function toast(text) {
    var I = g.IPTV;
    if (I && typeof I.toast === 'function') I.toast(text, 8000);
  }

  function lookAtMedia(u, n) {
    if (n >= MEDIA_LOOKS.length) return;
    setTimeout(function () {
      if (u !== current || mediaWords.u === u) return;
      try {
        g.fetch('/media?u=' + encodeURIComponent(u), { cache: 'no-store' }).then(function (res) {
          return res.text();
        }).then(function (summary) {
          if (u !== current || mediaWords.u === u) return;
          if (!summary) { lookAtMedia(u, n + 1); return; }
          mediaWords = { u: u, text: mediaTrouble(summary), converted: mediaParts(summary).converted.join(',') };
          log('media ' + summary);
          if (mediaWords.text) formatNamed(mediaWords.text);
          else if (mediaWords.converted) lookAgain(u, 0);
          var P = g.IPTV && g.IPTV.player;
          if (mediaWords.converted && P && typeof P.mediaNoted === 'function') P.mediaNoted();
        }).then(null, function () { /* the host is busy: the player's own error stands */ });
      } catch (e) { /* no fetch */ }
    }, MEDIA_LOOKS[n]);
  }

  // A format named to the viewer: the player's card with the way out to
  // an external player, else a toast.
  function formatNamed(text) {
    var P = g.IPTV && g.IPTV.player;
    if (!(P && typeof P.formatTrouble === 'function' && P.formatTrouble(text))) toast(text);
  }

  function lookAgain(u, n) {
    if (n >= SLOW_LOOKS.length) return;
    setTimeout(function () {
      if (u !== current || mediaWords.u !== u || mediaWords.text) return;
      try {
        g.fetch('/media?u=' + encodeURIComponent(u), { cache: 'no-store' }).then(function (res) {
          return res.text();
        }).then(function (summary) {
          if (u !== current || mediaWords.u !== u) return;
          var text = mediaTrouble(summary);
          if (!text) { lookAgain(u, n + 1); return; }
          mediaWords.text = text;
          log('media ' + summary);
          formatNamed(text);
        }).then(null, function () { /* the host is busy: look no more */ });
      } catch (e) { /* no fetch */ }
    }, SLOW_LOOKS[n]);
  }

  // Asks the host to open the stream playing in an external player (the
  // program of Settings, else VLC or mpv); done(ok, word) with the player's
  // name, or the host's word for what went wrong.
  function openExternal(done) {
    var I = g.IPTV, u = current;
    var program = I && I.settings && typeof I.settings.externalPlayer === 'string' ? I.settings.externalPlayer : '';
    if (!u) { done(false, 'nothing'); return; }
    var body = JSON.stringify({ u: u, o: ownKept.u === u ? ownKept.h : '', program: program });
    try {
      g.fetch('/external', { method: 'POST', body: body, cache: 'no-store' }).then(function (res) {
        return res.text().then(function (text) { done(res.ok, text); });
      }).then(null, function () { done(false, 'host'); });
    } catch (e) {
      done(false, 'host');
    }
  }

  function startHls(u) {
    var H = g.Hls, h = new H(HLS_CONFIG), recovered = false;
    hls = h;
    h.on(H.Events.ERROR, function (ev, d) {
      if (h !== hls || !d || !d.fatal) return;
      if (d.type === H.ErrorTypes.MEDIA_ERROR && !recovered) {
        recovered = true;
        try { h.recoverMediaError(); } catch (e) { /* the next error decides */ }
        return;
      }
      var why = 'hls ' + d.type + ' ' + d.details;
      if (isLive(u)) trouble(u, 'hls', why, d.type === H.ErrorTypes.NETWORK_ERROR);
      else giveUp(why);
    });
    h.attachMedia(video);
    h.loadSource('/hls?u=' + encodeURIComponent(u) + ownHandle(u));
    // The host reads the master's codecs and each segment's tables: a
    // format it cannot help is named as for a live .ts.
    lookAtMedia(u, 0);
  }

  function startTs(u) {
    var M = g.mpegts, live = isLive(u);
    var p = M.createPlayer({ type: 'mpegts', isLive: live, url: g.location.origin + relayed(u) }, tsConfig(live));
    ts = p;
    p.on(M.Events.ERROR, function (type, detail, info) {
      if (p !== ts) return;
      if (info && info.code === 404) { giveUp('ts ' + type + ' 404'); return; }
      var why = 'ts ' + type + ' ' + detail;
      if (live) trouble(u, 'ts', why, detail === 'UnrecoverableEarlyEof');
      else giveUp(why);
    });
    if (live) {
      p.on(M.Events.LOADING_COMPLETE, function () {
        if (p === ts) trouble(u, 'ts', 'ts stream ended', true);
      });
    }
    p.attachMediaElement(video);
    p.load();
    if (live) lookAtMedia(u, 0);
  }

  // Starts the engine of kind k on address u.
  function run(u, k, announce) {
    var lib = k === 'hls' ? hlsOk() : k === 'ts' ? tsOk() : true;
    if (k === 'hls' && lib) startHls(u);
    else if (k === 'ts' && lib) startTs(u);
    else setNative(relayed(u));
    if (announce) log('play ' + k + (lib ? '' : k === 'hls' ? ' (no hls.js)' : ' (no mpegts.js)'));
  }

  function stopEngines() {
    stopping = true;
    clearTimeout(again.timer);
    again.timer = null;
    again.pending = false;
    again.later = '';
    var h = hls, t = ts, look = probe, f = fp;
    hls = null;
    ts = null;
    probe = null;
    fp = null;
    if (film) dropFilmTracks();
    film = null;
    if (look) look.finish('', '');
    if (h) { try { h.destroy(); } catch (e) { /* already torn down */ } }
    dropTs(t);
    dropTs(f);
    stopping = false;
  }

  function dropTs(t) {
    if (!t) return;
    try { t.unload(); } catch (e) { /* gone */ }
    try { t.detachMediaElement(); } catch (e) { /* gone */ }
    try { t.destroy(); } catch (e) { /* gone */ }
  }

  // hls.js keeps the audio renditions of an HLS stream to itself (the
  // element lists only the one it is fed), and a converted film carries one
  // of its sound tracks at a time, so the player's audio menu reads and
  // switches them here; null while neither plays. Subtitles need nothing of
  // this kind: hls.js puts them on the element's text tracks and follows
  // the one showing.
  function engineTracks() {
    if (film) return filmTracks();
    var h = hls;
    if (!h) return null;
    var list = [], tracks = h.audioTracks || [], cur = h.audioTrack;
    for (var i = 0; i < tracks.length; i++) {
      list.push({ label: tracks[i].name || '', language: tracks[i].lang || '', enabled: i === cur });
    }
    return { audio: list, setAudio: function (i) { if (h === hls) h.audioTrack = i; } };
  }

  /* What an address carries, when its ending tells nothing: the relay's
   * answer type, else its first bytes ("#EXTM3U" for HLS, the transport
   * stream's sync byte every 188 bytes). The look is dropped once it has
   * seen enough, so it costs one short request per address. */

  function kindOfType(type) {
    type = String(type || '').toLowerCase();
    if (type.indexOf('mpegurl') >= 0) return 'hls';
    if (type.indexOf('mp2t') >= 0) return 'ts';
    if (type.indexOf('video/') === 0 || type.indexOf('audio/') === 0) return 'file';
    return '';
  }

  function kindOfBytes(b) {
    var i = 0;
    if (b.length >= 3 && b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF) i = 3;
    while (i < b.length && (b[i] === 32 || b[i] === 9 || b[i] === 10 || b[i] === 13)) i++;
    var head = '';
    for (var j = i; j < b.length && j < i + 7; j++) head += String.fromCharCode(b[j]);
    if (head === '#EXTM3U') return 'hls';
    // A stream may begin inside a packet: look for three sync bytes in a row
    // (two when that is all that came).
    for (var o = 0; o < 188 && o + 188 < b.length; o++) {
      if (b[o] === 0x47 && b[o + 188] === 0x47 && (o + 376 >= b.length || b[o + 376] === 0x47)) return 'ts';
    }
    return 'file';
  }

  function remember(u, k) {
    if (!Object.prototype.hasOwnProperty.call(probed, u)) {
      probedKeys.push(u);
      if (probedKeys.length > PROBED_KEPT) delete probed[probedKeys.shift()];
    }
    probed[u] = k;
  }

  function startProbe(u) {
    var ctl = null, buf = new Uint8Array(PROBE_BYTES), have = 0;
    try { ctl = typeof g.AbortController === 'function' ? new g.AbortController() : null; } catch (e) { ctl = null; }
    var look = { done: false, timer: null };
    look.finish = function (k, why) {
      if (look.done) return;
      look.done = true;
      clearTimeout(look.timer);
      try { if (ctl) ctl.abort(); } catch (e) { /* already over */ }
      if (probe !== look) return;       // stopped, or another address came
      probe = null;
      if (!k) { giveUp('probe ' + why); return; }
      remember(u, k);
      run(u, k, true);
      playQuietly();
      if (k === 'file') askFilm(u);
    };
    probe = look;
    // Whatever the element played before must not go on under the look.
    try { nativeRemove.call(video, 'src'); nativeLoad.call(video); } catch (e) { /* nothing played */ }
    look.timer = setTimeout(function () { look.finish('', 'timeout'); }, PROBE_MS);
    var opts = { cache: 'no-store' };
    if (ctl) opts.signal = ctl.signal;
    function seen() { return kindOfBytes(buf.subarray(0, have)); }
    try {
      g.fetch(relayed(u), opts).then(function (res) {
        if (look.done) return;
        if (res.status >= 400) { look.finish('', 'http ' + res.status); return; }
        var byType = kindOfType(res.headers.get('content-type'));
        if (byType || !res.body || !res.body.getReader) { look.finish(byType || 'file'); return; }
        var reader = res.body.getReader();
        var more = function () {
          reader.read().then(function (r) {
            if (look.done) return;
            if (!r.done && r.value) {
              var n = Math.min(r.value.length, PROBE_BYTES - have);
              buf.set(r.value.subarray(0, n), have);
              have += n;
            }
            if (r.done || have >= PROBE_BYTES) look.finish(have ? seen() : '', 'empty');
            else more();
          }).then(null, function () { look.finish(have ? seen() : '', 'read'); });
        };
        more();
      }).then(null, function () { look.finish('', 'failed'); });
    } catch (e) {
      look.finish('', 'failed');
    }
  }

  function setSrc(v) {
    v = v === undefined || v === null ? '' : String(v);
    if (!v || /^(blob|data):/i.test(v)) { setNative(v); return; }
    stopEngines();
    if (v !== current) resetAgain();
    current = v;
    srcTurn++;
    withOwnHeaders(v, function () { begin(v); });
  }

  function begin(v) {
    var k = kindOf(v);
    if (k === 'file' && opaque(v)) {
      if (!Object.prototype.hasOwnProperty.call(probed, v)) {
        log('play probe');
        startProbe(v);
        return;
      }
      k = probed[v];
    }
    run(v, k, true);
    if (k === 'file') askFilm(v);
  }

  /* Films and episodes the browser plays itself, unless their sound or
   * picture is one it cannot decode (AC-3, E-AC-3, DTS, HEVC): the host reads
   * the film's header while the browser starts it, and when it says what
   * needs converting, the film goes on from the same time as a transport
   * stream the host converts, played by mpegts.js. That stream begins at the
   * key picture at or before the asked time and its element time at 0, so
   * the film's time is where it began (the host tells, /film/start) plus
   * the element's time; a seek or another sound track starts it afresh. */
  var film = null;   // { u, info, at, audio, token }: the converted film playing
  var filmTurn = 0;

  // The last film asked about and the host's answer (null until it has
  // come, or when it had nothing to convert): a reload asks no more.
  var filmAsked = { u: '', info: null };

  function askFilm(u) {
    if (filmAsked.u === u) {
      if (filmAsked.info) convertFilm(u, filmAsked.info);
      return;
    }
    filmAsked = { u: u, info: null };
    var turn = srcTurn, asked = filmAsked;
    try {
      g.fetch('/film/probe?u=' + encodeURIComponent(u) + ownHandle(u), { cache: 'no-store' }).then(function (res) {
        return res.json();
      }).then(function (info) {
        if (!info) return;
        if (info.error) { log('film probe ' + info.error); return; }
        if (!info.convert) return;
        asked.info = info;
        if (turn === srcTurn && u === current) convertFilm(u, info);
      }).then(null, function () { /* no answer: the browser's own playback stays */ });
    } catch (e) { /* no fetch */ }
  }

  function convertFilm(u, info) {
    if (!tsOk()) return;
    log('film ' + info.video + ' ' + filmAudio(info, -1).codec + ': converting ' + info.convert);
    mediaWords = { u: u, text: '', converted: info.convert };
    var at = 0;
    try { at = video.currentTime || 0; } catch (e) { at = 0; }
    startFilm(u, info, at, -1, true);
    var P = g.IPTV && g.IPTV.player;
    if (P && typeof P.mediaNoted === 'function') P.mediaNoted();
  }

  // The sound track of a film by stream number, else the one it plays by itself.
  function filmAudio(info, index) {
    var list = info.audio || [], picked = null;
    for (var i = 0; i < list.length; i++) {
      if (list[i].index === index) return list[i];
      if (list[i].picked && !picked) picked = list[i];
    }
    return picked || list[0] || { index: -1, codec: '' };
  }

  function startFilm(u, info, at, audio, play) {
    var M = g.mpegts, old = fp;
    fp = null;
    // The old conversion lets go of the element the library's way (removing
    // its src), which must not read as the player leaving the film.
    stopping = true;
    dropTs(old);
    stopping = false;
    filmTurn++;
    var f = film = { u: u, info: info, at: at, audio: audio, token: 'f' + filmTurn + '-' + new Date().getTime() };
    var p = M.createPlayer({ type: 'mpegts', isLive: false, url: g.location.origin + '/film?u=' + encodeURIComponent(u) +
      '&t=' + at.toFixed(3) + '&a=' + audio + '&s=' + film.token + ownHandle(u) }, tsConfig(false));
    fp = p;
    p.on(M.Events.ERROR, function (type, detail) {
      if (p !== fp) return;
      // Nothing could convert it: the viewer hears which format it was.
      mediaWords = { u: u, converted: '',
        text: mediaTrouble('video=' + info.video + ';audio=' + filmAudio(info, audio).codec, true) };
      giveUp('film ' + type + ' ' + detail);
    });
    p.on(M.Events.LOADING_COMPLETE, function () { f.complete = true; });
    p.attachMediaElement(video);
    p.load();
    if (play) playQuietly();
  }

  // The element has the converted stream's first picture: the host knows by
  // now where in the film it began.
  function filmBegins() {
    var f = film;
    if (!f || f.known) return;
    f.known = true;
    try {
      g.fetch('/film/start?s=' + encodeURIComponent(f.token), { cache: 'no-store' }).then(function (res) {
        return res.text();
      }).then(function (text) {
        var at = parseFloat(text);
        if (film !== f) return;
        if (isFinite(at) && at >= 0) f.at = at;
        filmSubtitles(f);
      }).then(null, function () { /* the asked time stands */ });
    } catch (e) { /* no fetch */ }
  }

  // A film's text subtitles as tracks of the element, timed for the
  // converted stream playing (its element time starts at f.at); the host
  // reads one only once it is shown. The one showing stays shown.
  function filmSubtitles(f) {
    var showing = dropFilmTracks(), subs = f ? f.info.subtitles || [] : [];
    for (var i = 0; i < subs.length; i++) {
      var el = doc.createElement('track');
      el.kind = 'subtitles';
      el.label = subs[i].title || '';
      el.srclang = subs[i].lang || '';
      el.src = '/film/subs?u=' + encodeURIComponent(f.u) + '&i=' + subs[i].index + '&from=' + f.at.toFixed(3) + ownHandle(f.u);
      el.setAttribute('data-film', String(subs[i].index));
      video.appendChild(el);
      if (subs[i].index === showing) el.track.mode = 'showing';
    }
  }

  // Removes a film's tracks; the stream number of the one showing, else -1.
  function dropFilmTracks() {
    var old = video.querySelectorAll('track[data-film]'), showing = -1;
    for (var i = 0; i < old.length; i++) {
      if (old[i].track && old[i].track.mode === 'showing') showing = Number(old[i].getAttribute('data-film'));
      old[i].parentNode.removeChild(old[i]);
    }
    return showing;
  }

  function filmTime() {
    if (!film) return -1;
    var t = 0;
    try { t = video.currentTime || 0; } catch (e) { t = 0; }
    return film.at + t;
  }

  // A converted film that has come in whole can stop on its last picture
  // without the element ever firing its end (seen now and then on a busy
  // machine): standing still there for a few seconds is its end.
  function filmEndCheck() {
    var f = film;
    if (!fp || !f || !f.complete || video.paused || video.ended) return;
    var t = video.currentTime, b = video.buffered, end = b.length ? b.end(b.length - 1) : 0;
    if (t !== f.lastT || end - t > FILM_END_SLACK_S) {
      f.lastT = t;
      f.still = 0;
      return;
    }
    if (++f.still < FILM_END_TICKS) return;
    f.complete = false;
    log('film stood still at its end: ended');
    var ev = doc.createEvent('Event');
    ev.initEvent('ended', false, false);
    video.dispatchEvent(ev);
  }

  function filmDuration() { return film && film.info.duration > 0 ? film.info.duration : 0; }

  // A seek within a converted film starts its conversion afresh there.
  function filmSeek(t) {
    if (!film) return false;
    startFilm(film.u, film.info, Math.max(0, t), film.audio, !video.paused);
    return true;
  }

  function filmTracks() {
    var f = film, list = [], tracks = f.info.audio || [], cur = filmAudio(f.info, f.audio);
    for (var i = 0; i < tracks.length; i++) {
      list.push({ label: tracks[i].title || '', language: tracks[i].lang || '', enabled: tracks[i] === cur });
    }
    return {
      audio: list,
      setAudio: function (i) {
        if (f !== film || !tracks[i]) return;
        startFilm(f.u, f.info, filmTime(), tracks[i].index, !video.paused);
      }
    };
  }

  /* Reconnecting a live stream: u the address, k the engine kind, cut when
   * the connection broke (what already arrived can play on meanwhile). */
  function trouble(u, k, why, cut) {
    if (u !== current || (!hls && !ts) || again.pending) return;
    var live = isLive(u);
    if (video.paused && again.played && live) {
      if (!again.later) log(why + ': reconnecting on play');
      again.later = k;
      return;
    }
    var table = again.played ? WAIT_PLAYING : WAIT_START;
    if (!live || again.n >= table.length) {
      again.n = 0;
      giveUp(why);
      return;
    }
    var resume = !video.paused, wait = table[again.n];
    again.n++;
    var ahead = bufferedAhead();
    if (cut && resume && ahead > 3) wait = Math.max(wait, Math.min(ahead - 1.5, 20) * 1000);
    log(why + ': reconnecting (' + again.n + ')');
    again.stuckSince = 0;
    again.pending = true;
    again.timer = setTimeout(function () {
      again.timer = null;
      again.pending = false;
      if (u === current) reconnect(u, k, resume);
    }, wait);
  }

  function reconnect(u, k, resume) {
    stopEngines();
    run(u, k, false);
    if (resume) playQuietly();
  }

  function freezeCheck() {
    if ((!hls && !ts) || !current || !isLive(current) || !again.played || again.pending || video.paused) return;
    var t = video.currentTime, at = new Date().getTime();
    if (t !== again.lastT) {
      again.lastT = t;
      again.stuckSince = 0;
      if (!again.goodSince) again.goodSince = at;
      if (again.n > 0 && at - again.goodSince > SMOOTH_MS) again.n = 0;
      return;
    }
    again.goodSince = 0;
    if (!again.stuckSince) again.stuckSince = at;
    else if (at - again.stuckSince > FREEZE_MS) {
      again.stuckSince = 0;
      trouble(current, hls ? 'hls' : 'ts', 'stalled', false);
    }
  }

  function hookVideo() {
    Object.defineProperty(video, 'src', {
      configurable: true,
      enumerable: true,
      // While the libraries tear down they must see their own object address.
      get: function () { return current && !stopping ? current : srcProp.get.call(video); },
      set: setSrc
    });
    video.load = function () {
      // The browser's load would pull the media source from under a library.
      if (hls || ts || probe || fp) return undefined;
      return nativeLoad.call(video);
    };
    video.getAttribute = function (name) {
      if (String(name).toLowerCase() === 'src' && current && !stopping) return current;
      return nativeGet.apply(video, arguments);
    };
    video.removeAttribute = function (name) {
      if (String(name).toLowerCase() === 'src' && !stopping) {
        stopEngines();
        srcTurn++;
        current = '';
      }
      return nativeRemove.apply(video, arguments);
    };
    video.addEventListener('playing', function () {
      if (hls || ts) again.played = true;
    });
    video.addEventListener('loadedmetadata', filmBegins);
    video.addEventListener('play', function () {
      if (again.later && current && (hls || ts)) reconnect(current, again.later, true);
    });
    setInterval(function () {
      freezeCheck();
      filmEndCheck();
    }, 1000);
  }

  if (video && srcProp && srcProp.set && nativeLoad && nativeGet && nativeRemove) hookVideo();

  /* ---------------- keyboard as the remote ---------------- */

  var KEYS = {
    179: 10252, // media play/pause
    178: 413,   // media stop
    176: 33,    // next track: channel up
    177: 34,    // previous track: channel down
    112: 403,   // F1 red
    113: 404,   // F2 green
    114: 405,   // F3 yellow
    115: 406    // F4 blue
  };
  var NAMED = {
    ChannelUp: 33,
    ChannelDown: 34,
    MediaPlayPause: 10252,
    MediaPlay: 415,
    MediaPause: 19,
    MediaStop: 413,
    MediaFastForward: 417,
    MediaRewind: 412,
    ColorF0Red: 403,
    ColorF1Green: 404,
    ColorF2Yellow: 405,
    ColorF3Blue: 406
  };
  var own = Object.prototype.hasOwnProperty;
  var sending = false;

  function sendKey(code) {
    var ev;
    try {
      ev = new g.KeyboardEvent('keydown', { bubbles: true, cancelable: true, keyCode: code, which: code });
    } catch (e) {
      ev = doc.createEvent('Event');
      ev.initEvent('keydown', true, true);
    }
    // Not every engine takes keyCode from the init dictionary.
    try {
      Object.defineProperty(ev, 'keyCode', { get: function () { return code; } });
      Object.defineProperty(ev, 'which', { get: function () { return code; } });
    } catch (e) { /* already right */ }
    sending = true;
    try { doc.dispatchEvent(ev); } finally { sending = false; }
  }

  function onKey(e) {
    if (sending) return;
    var ae = doc.activeElement;
    if (ae && (ae.tagName === 'INPUT' || ae.tagName === 'TEXTAREA')) return;
    var I = g.IPTV || {};
    var code = e.keyCode || e.which || 0;
    var to = own.call(KEYS, code) ? KEYS[code] : 0;
    if (!to && typeof e.key === 'string' && own.call(NAMED, e.key)) to = NAMED[e.key];
    if (code === 32 && I.screen === 'player') to = 10252;
    if (to) {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      sendKey(to);
      return;
    }
    var hook = g.IptvApp;
    if (I.screen === 'browse' && I.browse && I.browse.zone === 'kbd' && hook && !(I.lock && I.lock.shown()) &&
        typeof e.key === 'string' && e.key.length === 1 &&
        !e.ctrlKey && !e.altKey && !e.metaKey && !(code >= 48 && code <= 57)) {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      var st = hook.state ? hook.state() : null;
      var cur = st && st.search ? String(st.search) : '';
      hook.search(cur + e.key);
    }
  }

  g.addEventListener('keydown', onKey, true);

  /* ---------------- namespace and layout numbers ---------------- */

  var I = g.IPTV = g.IPTV || {};
  function fixed(name, value) {
    Object.defineProperty(I, name, { value: value, writable: false, enumerable: true, configurable: true });
  }
  fixed('gridCols', 6);
  fixed('gridCellW', 218);
  fixed('wideCellW', 400);
  I.engineTracks = engineTracks;
  I.filmTime = filmTime;
  I.filmDuration = filmDuration;
  I.filmSeek = filmSeek;
  I.nameServer = nameServer;
  I.mediaMark = mediaMark;
  I.streamHeaders = streamHeaders;
  I.openExternal = openExternal;

  /* ---------------- stage scaling ---------------- */

  function fit() {
    var w = g.innerWidth, h = g.innerHeight;
    var z = Math.min(w / W, h / H);
    if (!z || !isFinite(z)) z = 1;
    var root = doc.documentElement;
    root.style.zoom = String(z);
    root.style.marginLeft = Math.max(0, Math.floor((w / z - W) / 2)) + 'px';
    root.style.marginTop = Math.max(0, Math.floor((h / z - H) / 2)) + 'px';
    try {
      var b = g.IPTV && g.IPTV.browse;
      if (b && typeof b.relayout === 'function') b.relayout();
    } catch (e) { /* a grid that cannot re-lay keeps its old shape */ }
  }

  g.addEventListener('resize', fit);
  fit();

  /* ---------------- window signals ---------------- */

  function ping() {
    try {
      g.fetch('/ping', { cache: 'no-store' }).then(null, function () { /* host gone or busy */ });
    } catch (e) { /* no fetch */ }
  }

  ping();
  setInterval(ping, PING_MS);
  doc.addEventListener('visibilitychange', function () {
    if (!doc.hidden) ping();
  });
  // Only the app as the top window says farewell: inside another page's
  // frame (which the host refuses anyway) its removal must not end the host.
  function topWindow() {
    try { return g.top === g; } catch (e) { return false; }
  }

  g.addEventListener('pagehide', function () {
    if (!topWindow()) return;
    try { g.navigator.sendBeacon('/bye', ''); } catch (e) { /* farewell is best effort */ }
  });
})(this);
