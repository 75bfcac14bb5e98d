// Accounts of the sample provider and the faults they switch on.
//
// Faults (also settable per request in the query, or for the whole provider
// through startProvider({faults}) / provider.setFaults()):
//   drop=S      live .ts streams end cleanly after S seconds; in live HLS one
//               segment answers 404 once every S seconds
//   cut=S       live .ts streams are cut off (connection reset) after S seconds;
//               in live HLS one segment is cut off half-way every S seconds
//   freeze=S    live streams stop sending after S seconds but stay open; live
//               HLS playlists stop moving S seconds after they were first asked
//   junk=1      live .ts streams and live HLS segments send text, not media
//   join=N      live .ts streams begin N packets into their loop, as a viewer
//               joins a channel between two of its program tables
//   noseg=1     live HLS playlists answer, their segments 404
//   slow=MS     the API and the M3U playlists answer MS milliseconds late
//   notfound=1  every stream (live, film, episode, catch-up) answers 404
//   plain=1     M3U and HLS playlists are sent as text/plain
//   htmlerror=1 the API, the M3U and the live HLS playlists answer an HTML
//               error page with status 200
//   reclen=S    catch-up recordings end after S seconds of stream
//   recfail=S   catch-up recordings are cut off (connection reset) after S
//               seconds
//   noepg=1     the short programme guide answers an empty listing
//   odd=1       the sign-in answer's username, status, end date and counts,
//               and the first film's rating, come as JSON types no provider
//               should send: objects whose toString is no function, a list,
//               a boolean, null
//   noguide=1   the XMLTV guide (xmltv.php, epg.xml.gz) answers 404; with
//               htmlerror=1 it answers an HTML page instead
'use strict';

const FAR_FUTURE = 1893456000;  // 2030-01-01
const LONG_AGO = 1577836800;  // 2020-01-01

// name: { password, status (undefined: leave the field out), auth, exp,
//         formats, faults, lists ('other': lists unlike every other
//         account's), note }
const ACCOUNTS = {
  demo: { password: 'demo', note: 'active, every format' },
  m3u8only: { password: 'm3u8only', formats: ['m3u8'], note: 'allowed_output_formats m3u8 only' },
  tsonly: { password: 'tsonly', formats: ['ts'], note: 'allowed_output_formats ts only' },
  'user@x': { password: 'p&ss w/rd+ü', note: 'characters that need escaping in URLs' },
  expired: { password: 'expired', status: 'Expired', exp: LONG_AGO, note: 'status Expired' },
  shout: { password: 'shout', status: 'EXPIRED', exp: LONG_AGO, note: 'status EXPIRED in capitals' },
  banned: { password: 'banned', status: 'Banned', note: 'status Banned' },
  disabled: { password: 'disabled', status: 'Disabled', note: 'status Disabled' },
  pending: { password: 'pending', status: 'Pending', note: 'status Pending' },
  noauth: { password: 'noauth', auth: 0, note: 'auth 0 with the right password' },
  nostatus: { password: 'nostatus', auth: '1', status: undefined, exp: null,
    note: 'auth "1", no status field, no end date' },
  drop: { password: 'drop', faults: { drop: 5 }, note: 'live .ts ends after 5 s; an HLS segment 404 every 5 s' },
  cut: { password: 'cut', faults: { cut: 5 }, note: 'live .ts connection reset after 5 s; an HLS segment cut every 5 s' },
  freeze: { password: 'freeze', faults: { freeze: 5 }, note: 'live streams freeze after 5 s' },
  junk: { password: 'junk', faults: { junk: 1 }, note: 'live streams and segments are not media' },
  noseg: { password: 'noseg', faults: { noseg: 1 }, note: 'HLS playlists answer, segments 404' },
  slow: { password: 'slow', faults: { slow: 3000 }, note: 'API answers 3 s late' },
  notfound: { password: 'notfound', faults: { notfound: 1 }, note: 'every stream 404' },
  plain: { password: 'plain', faults: { plain: 1 }, note: 'playlists as text/plain' },
  htmlerror: { password: 'htmlerror', faults: { htmlerror: 1 }, note: 'API answers an HTML page, status 200' },
  odd: { password: 'odd', faults: { odd: 1 }, note: 'sign-in fields and a film rating of odd JSON types' },
  other: { password: 'other', lists: 'other', note: 'lists of its own: the first half of each list, every name after "Other "' },
};

const FAULT_NAMES = ['drop', 'cut', 'freeze', 'slow', 'notfound', 'plain', 'htmlerror', 'junk', 'noseg', 'reclen', 'recfail', 'noepg', 'odd', 'noguide', 'join'];

// The faults in force for one request: the query's win over the account's,
// which win over the provider-wide ones.
function faultsFor(global, account, query) {
  const out = { ...global, ...(account && account.faults) };
  for (const name of FAULT_NAMES) {
    const v = query && query.get(name);
    if (v !== null && v !== undefined && v !== '') out[name] = Number(v);
  }
  for (const k of Object.keys(out)) if (!(Number(out[k]) > 0)) delete out[k];
  return out;
}

// 'ok' | 'unknown' (no such user or wrong password) | 'inactive'
function check(username, password) {
  const a = Object.prototype.hasOwnProperty.call(ACCOUNTS, username) ? ACCOUNTS[username] : null;
  if (!a || a.password !== password) return { result: 'unknown', account: null };
  const active = !a.status || a.status === 'Active';
  return { result: active && a.auth !== 0 ? 'ok' : 'inactive', account: a };
}

// A value that String() and Number() refuse: its toString is no function.
const ODD = { toString: 0, valueOf: 0 };

function userInfo(name, a, activeCons, faults) {
  const info = {
    username: name,
    password: a.password,
    message: 'Welcome to the Tavrin sample provider',
    auth: 'auth' in a ? a.auth : 1,
    status: a.status || 'Active',
    exp_date: a.exp === null ? null : String(a.exp || FAR_FUTURE),
    is_trial: '0',
    active_cons: String(activeCons),
    created_at: String(LONG_AGO),
    max_connections: '2',
    allowed_output_formats: a.formats || ['m3u8', 'ts', 'rtmp'],
  };
  if ('status' in a && a.status === undefined) delete info.status;
  if (faults && faults.odd) {
    Object.assign(info, { username: ODD, status: ODD, exp_date: ODD, active_cons: [1], max_connections: true, is_trial: null });
  }
  return info;
}

// The list handed to tests and printed by the CLI.
function publicAccounts() {
  const out = {};
  for (const [name, a] of Object.entries(ACCOUNTS)) {
    out[name] = { username: name, password: a.password, note: a.note, faults: { ...(a.faults || {}) } };
  }
  return out;
}

module.exports = { ACCOUNTS, FAULT_NAMES, ODD, faultsFor, check, userInfo, publicAccounts };
