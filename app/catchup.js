/* Catch-up addresses (IPTV.catchupUrl): where a channel's recording from a
 * given moment plays. A playlist channel follows its own catch-up rule
 * (catchup / catchup-source); a panel channel has the panel's timeshift
 * form. Loaded after xtream.js and core.js. */
(function (G) {
  'use strict';
  var I = G.IPTV;
  var pad2 = I.pad2, txt = I.txt;

  // The parts of a moment (Unix seconds) in UTC, padded as addresses write them.
  function parts(sec) {
    var d = new Date(sec * 1000);
    return {
      Y: String(d.getUTCFullYear()), m: pad2(d.getUTCMonth() + 1), d: pad2(d.getUTCDate()),
      H: pad2(d.getUTCHours()), M: pad2(d.getUTCMinutes()), S: pad2(d.getUTCSeconds())
    };
  }

  function formatted(sec, format) {
    var p = parts(sec);
    return format.replace(/[YmdHMS]/g, function (c) { return p[c]; });
  }

  // A count of seconds, or of larger units when the placeholder names a
  // divisor ({duration:60} is minutes).
  function per(sec, arg) {
    var n = parseInt(arg, 10);
    return String(Math.floor(sec / (n > 0 ? n : 1)));
  }

  // Fills {name}, ${name} and {name:argument} of a catch-up source; a
  // placeholder it does not know stays as it is.
  function fill(tpl, start, stop, at) {
    var p = parts(start);
    return txt(tpl).replace(/\$?\{([A-Za-z]+)(?::([^{}]*))?\}/g, function (whole, name, arg) {
      switch (name) {
        case 'utc': case 'start': return arg ? formatted(start, arg) : String(start);
        case 'utcend': case 'end': return arg ? formatted(stop, arg) : String(stop);
        case 'lutc': case 'now': case 'timestamp': return arg ? formatted(at, arg) : String(at);
        case 'duration': return per(stop - start, arg);
        case 'offset': return per(at - start, arg);
        case 'Y': case 'm': case 'd': case 'H': case 'M': case 'S': return p[name];
        default: return whole;
      }
    });
  }

  function addQuery(url, query) {
    var hash = url.indexOf('#'), tail = '';
    if (hash >= 0) { tail = url.substring(hash); url = url.substring(0, hash); }
    return url + (url.indexOf('?') < 0 ? '?' : '&') + query + tail;
  }

  // Flussonic keeps recordings beside the live stream: the playlist's own
  // name (index, video, mono) with the span, or archive-START-SPAN.ts.
  function flussonic(url, type, start, dur) {
    var m = /^([^?#]*\/)([^\/?#]*)([?#][\s\S]*)?$/.exec(url);
    if (!m) return '';
    var dir = m[1], name = m[2], rest = m[3] || '';
    var hls = type === 'flussonic-hls' || (type !== 'flussonic-ts' && /\.m3u8$/i.test(name));
    if (!hls) return dir + 'archive-' + start + '-' + dur + '.ts' + rest;
    var stem = /^(index|video|mono)\b/i.exec(name);
    return dir + (stem ? stem[1] : 'index') + '-' + start + '-' + dur + '.m3u8' + rest;
  }

  // A recording's start as a panel writes it: its own wall clock.
  function panelTime(ms) {
    var d = new Date(ms + I.serverOffset());
    return d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate()) + ':' +
      pad2(d.getUTCHours()) + '-' + pad2(d.getUTCMinutes());
  }

  // The panel's timeshift form from a live address of the same panel.
  function xc(url, start, dur) {
    var m = /^(https?:\/\/[^\/?#]+)\/(?:live\/)?([^\/?#]+)\/([^\/?#]+)\/([^\/?#.]+)(?:\.[^\/?#]*)?(?:[?#][\s\S]*)?$/i.exec(url);
    if (!m) return '';
    return m[1] + '/timeshift/' + m[2] + '/' + m[3] + '/' + Math.ceil(dur / 60) + '/' + panelTime(start * 1000) + '/' + m[4] + '.ts';
  }

  I.panelTime = panelTime;

  // The address of item's recording from start to stop (ms), asked at the
  // moment now (ms); '' when the channel keeps none.
  I.catchupUrl = function (item, startMs, stopMs, nowMs) {
    if (!item || !(item.archive > 0)) return '';
    var start = Math.floor(startMs / 1000), stop = Math.ceil(stopMs / 1000), at = Math.floor(nowMs / 1000);
    if (!(stop > start)) stop = start + 60;
    var cu = item.cu, dur = stop - start;
    if (!cu) return G.Xtream.timeshiftUrl(item.id, panelTime(start * 1000), Math.ceil(dur / 60));
    var url = txt(item.url), type = txt(cu.type);
    switch (type) {
      case 'default': return fill(cu.source, start, stop, at);
      case 'append': return url + fill(cu.source, start, stop, at);
      case 'shift': return addQuery(url, 'utc=' + start + '&lutc=' + at);
      case 'flussonic': case 'flussonic-hls': case 'flussonic-ts': case 'fs': return flussonic(url, type, start, dur);
      case 'xc': return xc(url, start, dur);
      default: return '';
    }
  };
}(this));
