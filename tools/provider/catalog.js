// The sample provider's catalogue: live channels, films, series and their
// episodes, in the rows an Xtream Codes panel sends. The small catalogue is
// written out by hand so that tests can name what they look for; the large
// one adds generated filler (seeded, so every run is the same) for
// performance work, and the huge one adds a live category of 200 000
// channels and a film category of 50 000 to the small one. Nothing here
// reads the clock except the guide, whose programmes are fixed slots
// counted from 1970.
'use strict';

const { FILM_SECONDS, EPISODE_SECONDS, LONG_SECONDS, CODEC_FILM_SECONDS } = require('../media');

// Days of catch-up a channel keeps; HLS flavour of its .m3u8 address.
const LIVE_CATS = [
  ['1', 'أخبار | News'],
  ['2', 'Sports | رياضة'],
  ['3', 'Kids | أطفال'],
  ['4', 'Documentary & HLS'],
  ['5', 'Adult 18+'],
  ['6', '<i>Markup</i> & "Quotes"'],
  ['7', 'Codecs | ترميزات'],
];

// [id, num, name, category, archive days, hls flavour, icon]
// icon: undefined = the provider's own logo, '' = none, other text as is
const CHANNELS = [
  [1, 1, 'News 24', '1', 3],
  [2, 2, 'Sky News', '1', 3],
  [3, 3, 'أخبار العالم', '1', 7],
  [4, 4, 'الجزيرة مباشر', '1', 0, 'ts', ''],
  [5, 5, 'Sport One HD', '2', 1],
  [6, 6, 'رياضة 2', '2', 0, 'ts', 'logo6.png'],
  [7, 7, 'Kids Fun', '3', 0],
  [8, 8, 'كرتون', '3', 0, 'ts', 'missing'],
  [9, 9, 'Nature World (HLS variants)', '4', 2, 'master'],
  [10, 10, 'Secure HLS (AES-128)', '4', 0, 'aes'],
  [11, 11, 'Fragmented HLS (fMP4)', '4', 0, 'fmp4'],
  [12, 12, 'XXX Gold', '4', 0],
  [13, 13, 'Night 18+', '5', 0, 'ts', undefined, '1'],
  [14, 14, 'للكبار فقط', '5', 0, 'ts', undefined, '1'],
  [15, 15, '<b>Bold</b> TV', '6', 0],
  [16, 16, '<script>window.__xss=1</script>', '6', 0],
  [17, 17, '<img src=x onerror="window.__xss=1">', '6', 0],
  [18, null, 'No Number Channel', '2', 0],
  [19, 2345, 'Channel 2345', '2', 0],
  [20, 100, 'Ü & ⚽ Unicode', '2', 0],
  // Number 42 twice: the first in the provider's order is the one a viewer gets.
  [21, 42, 'Kids 42', '3', 0],
  [22, 42, 'Second 42', '4', 1],
  // Formats browsers often cannot decode (tools/media.js, CODEC_LOOPS): the
  // last field names the loop played instead of live.ts.
  [23, 60, 'AC-3 + AAC', '7', 0, 'ts', undefined, '0', 'codec-ac3-aac.ts'],
  [24, 61, 'E-AC-3 (DVB) + AAC', '7', 0, 'ts', undefined, '0', 'codec-eac3-aac.ts'],
  [25, 62, 'AC-3 only', '7', 0, 'ts', undefined, '0', 'codec-ac3.ts'],
  [26, 63, 'MPEG-2 + MP2', '7', 0, 'ts', undefined, '0', 'codec-mpeg2.ts'],
  [27, 64, 'HEVC + AAC', '7', 0, 'ts', undefined, '0', 'codec-hevc.ts'],
  // The same loops as HLS: a master whose variant's CODECS (the last field)
  // names what its transport stream segments carry.
  [28, 65, 'AC-3 only (HLS)', '7', 0, 'master', undefined, '0', 'codec-ac3.ts', 'avc1.4d401e,ac-3'],
  [29, 66, 'AC-3 + AAC (HLS)', '7', 0, 'master', undefined, '0', 'codec-ac3-aac.ts', 'avc1.4d401e,ac-3,mp4a.40.2'],
  [30, 67, 'MPEG-2 + MP2 (HLS)', '7', 0, 'master', undefined, '0', 'codec-mpeg2.ts', 'mp4v.61,mp4a.40.34'],
];

const VOD_CATS = [
  ['10', 'أفلام عربية | Arabic Films'],
  ['11', 'Action'],
  ['12', 'Drama | دراما'],
  ['13', 'Kids Movies'],
  ['14', 'Adult 18+'],
  ['15', '4K <b>UHD</b>'],
  ['16', 'Codecs | ترميزات'],
];

// [id, name, category, container, rating, added (seconds), adult, extra]
// extra: file (the media file played, else by container), plot (the
// details reply's story)
const LONG_PLOT = '<b>Markup</b> <img src=x onerror="window.__xss=1"> stays text. ' +
  'A very long story that goes on and on. قصة طويلة جدا. '.repeat(180);
const FILMS = [
  [5001, 'الطريق الطويل', '10', 'mp4', '7.8', 1700000000],
  [5002, 'ليالي القاهرة', '10', 'mkv', '6.5', 1700100000],
  [5003, 'The Long Road', '11', 'mp4', '8.1', 1700200000],
  [5004, 'Action Hero', '11', 'mp4', '', 1700200000],
  [5005, 'Night Chase', '11', 'mkv', 0, 1690000000],
  [5006, 'A Quiet Place to Stay', '12', 'mp4', '5', 1710000000],
  [5007, 'Sex and the Desert', '12', 'mp4', '6.1', 1600000000],
  [5008, 'Little Stars', '13', 'mp4', '9', 1705000000],
  [5009, 'Adult Film One', '14', 'mp4', '4', 1705000000, '1'],
  [5010, '<script>window.__xss=1</script> Film', '15', 'mp4', '7', 1704000000],
  [5011, 'Tracks & Subtitles (2 audio, subs)', '15', 'mkv', '7.2', 1712000000],
  [5012, 'Tracks & Subtitles MP4', '15', 'mp4', '7.3', 1712000001],
  [5013, 'Tracks & Subtitles HLS', '15', 'm3u8', '7.4', 1712000002, '0', { file: 'hls-film/index.m3u8' }],
  [5014, 'A Story Too Long to Tell', '12', 'mp4', '6.8', 1712000003, '0', { plot: LONG_PLOT }],
  // Sound the browser cannot decode (tools/media.js, CODEC_FILMS): the host converts it.
  [5015, 'AC-3 5.1 + E-AC-3 (2 audio, subs)', '16', 'mkv', '7.5', 1650000000, '0', { file: 'codec-ac3.mkv' }],
  [5016, 'E-AC-3, index at the end', '16', 'mp4', '7.6', 1650000001, '0', { file: 'codec-eac3.mp4' }],
  [5017, 'DTS', '16', 'mkv', '7.7', 1650000002, '0', { file: 'codec-dts.mkv' }],
];

const SERIES_CATS = [
  ['20', 'مسلسلات | Series'],
  ['21', 'Comedy'],
  ['22', 'Adult 18+'],
];

// [id, name, category, rating, last_modified, shape]; shape says how the
// details reply lists its episodes.
const SERIES = [
  [9001, 'حكايات الصحراء | Desert Tales', '20', '8.4', 1710000000, { seasons: [1, 2], eps: 4 }],
  [9002, 'Long Story', '20', '7', 1711000000, { seasons: [1, 2, 10], eps: 3 }],
  [9003, 'List Style Seasons', '21', '6', 1700000000, { seasons: [1, 2], eps: 2, list: true }],
  [9004, 'List Without Season Numbers', '21', '', 1690000000, { seasons: [1, 2, 3], eps: 2, list: true, bare: true }],
  [9005, 'Empty Series', '21', '5', 1680000000, { seasons: [], eps: 0 }],
  [9006, 'Adult Series XXX', '22', '3', 1680000000, { seasons: [1], eps: 2 }],
  [9007, '<img src=x onerror="window.__xss=1"> Show', '21', '6.6', 1681000000, { seasons: [1], eps: 2 }],
  [9008, 'One Episode Wonder', '20', '9.1', 1712000000, { seasons: [1], eps: 1 }],
  // Season 0, gaps, holes in the lists and episodes without an extension.
  [9009, 'Season Zero & Gaps', '21', '5.5', 1713000000, { seasons: [0, 3, 7], eps: 2, list: true, holes: true, noext: true }],
  // Its first episode's sound is E-AC-3, which the host converts for Chromium.
  [9010, 'Dubbed Abroad', '21', '6.1', 1670000000, { seasons: [1], eps: 2, firstFile: 'codec-eac3.mp4' }],
];

const EN_SHOWS = ['Morning Briefing', 'World Report', 'Match Day', 'Cartoon Time', 'Wild Planet',
  'Evening News', 'Talk of the Town', 'Late Movie', 'Science Hour', 'Weather'];
const AR_SHOWS = ['نشرة الأخبار', 'صباح الخير', 'ملعب اليوم', 'عالم الكرتون', 'كوكب بري',
  'حديث المساء', 'فيلم السهرة', 'ساعة العلوم', 'النشرة الجوية', 'برنامج حواري'];
const WORDS = ['Star', 'Gold', 'River', 'Night', 'Desert', 'City', 'Ocean', 'Storm', 'Silver', 'Moon',
  'نجم', 'ذهب', 'نهر', 'ليل', 'صحراء', 'مدينة', 'بحر', 'عاصفة', 'فضة', 'قمر'];

// Small seeded generator (mulberry32): the same seed gives the same catalogue.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function b64(text) { return Buffer.from(text, 'utf8').toString('base64'); }

// "YYYY-MM-DD HH:MM:SS" of ms since 1970 shifted by offsetMs (the server's zone).
function localText(ms, offsetMs) {
  const d = new Date(ms + offsetMs);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())} ` +
    `${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
}

// What the details replies say a file lasts: the test clips, or with
// fullLength the long ones the server then sends for mp4 files and HLS films
// (Matroska files stay the short clip).
function secondsOf(ext, short, fullLength) {
  return fullLength && ext !== 'mkv' ? LONG_SECONDS : short;
}
// A film's length as its details say: the codec films are their own clip.
function filmSecondsOf(f, fullLength) {
  return f._file && f._file.startsWith('codec-') ? CODEC_FILM_SECONDS : secondsOf(f.container_extension, FILM_SECONDS, fullLength);
}
function clockOf(s) {
  const p = (n) => String(n).padStart(2, '0');
  return `${p(Math.floor(s / 3600))}:${p(Math.floor(s / 60) % 60)}:${p(s % 60)}`;
}

function buildCatalog({ base, size = 'small', fullLength = false }) {
  const logo = (id, icon) => (icon === undefined ? `${base}/logo/${id}.svg` :
    icon === 'missing' ? `${base}/logo/missing-${id}.png` : icon);
  const live = CHANNELS.map(([id, num, name, cat, archive, hls = 'ts', icon, adult = '0', media, codecs], i) => ({
    num: num === null ? '' : num,
    name,
    stream_type: 'live',
    stream_id: id,
    stream_icon: logo(id, icon),
    epg_channel_id: `ch${id}.sample`,
    added: String(1690000000 + i * 3600),
    is_adult: adult,
    category_id: cat,
    category_ids: [Number(cat)],
    custom_sid: '',
    tv_archive: archive ? 1 : 0,
    direct_source: '',
    tv_archive_duration: archive ? String(archive) : 0,
    _hls: hls,
    _media: media,
    _codecs: codecs,
  }));
  const vod = FILMS.map(([id, name, cat, ext, rating, added, adult = '0', extra = {}], i) => ({
    num: i + 1,
    name,
    stream_type: 'movie',
    stream_id: id,
    stream_icon: i === 3 ? '' : `${base}/logo/${id}.svg`,
    rating,
    rating_5based: Number(rating) / 2 || 0,
    added: String(added),
    is_adult: adult,
    category_id: cat,
    category_ids: [Number(cat)],
    container_extension: ext,
    custom_sid: '',
    direct_source: '',
    _file: extra.file,
    _plot: extra.plot,
  }));
  const series = SERIES.map(([id, name, cat, rating, modified, shape], i) => ({
    num: i + 1,
    name,
    series_id: id,
    cover: `${base}/logo/${id}.svg`,
    plot: `Plot of ${name}. قصة المسلسل.`,
    cast: 'Actor One, ممثل ثان',
    director: 'Director Name',
    genre: i % 2 ? 'Comedy' : 'Drama',
    releaseDate: `20${10 + i}-0${1 + (i % 9)}-15`,
    last_modified: String(modified),
    rating,
    rating_5based: Number(rating) / 2 || 0,
    backdrop_path: [`${base}/logo/${id}.svg`],
    youtube_trailer: '',
    episode_run_time: '42',
    category_id: cat,
    category_ids: [Number(cat)],
    _shape: shape,
  }));
  const cats = {
    live: LIVE_CATS.map(([id, name]) => ({ category_id: id, category_name: name, parent_id: 0 })),
    vod: VOD_CATS.map(([id, name]) => ({ category_id: id, category_name: name, parent_id: 0 })),
    series: SERIES_CATS.map(([id, name]) => ({ category_id: id, category_name: name, parent_id: 0 })),
  };
  if (size === 'large') addFiller({ base, live, vod, series, cats });
  if (size === 'huge') addHuge({ base, live, vod, cats });

  const byId = (rows, key) => new Map(rows.map((r) => [String(r[key]), r]));
  const liveById = byId(live, 'stream_id');
  const vodById = byId(vod, 'stream_id');
  const seriesById = byId(series, 'series_id');
  const episodeById = new Map();  // filled as series details are asked for

  function episodesOf(s) {
    const { seasons, eps, list, bare, holes, noext, firstFile } = s._shape;
    const bySeason = seasons.map((season) => {
      const rows = [];
      for (let e = 1; e <= eps; e++) {
        const id = String(s.series_id * 1000 + season * 50 + e);
        const ext = e === 2 && season === 1 ? 'mkv' : 'mp4';
        const file = e === 1 ? firstFile : undefined;
        const seconds = file ? CODEC_FILM_SECONDS : secondsOf(ext, EPISODE_SECONDS, fullLength);
        const row = {
          id,
          episode_num: e,
          title: `${s.name.replace(/ \|.*/, '')} S${String(season).padStart(2, '0')}E${String(e).padStart(2, '0')}`,
          container_extension: ext,
          info: {
            movie_image: e === 1 ? `${base}/logo/${id}.svg` : '',
            plot: `Episode ${e} of season ${season}.`,
            duration_secs: seconds,
            duration: clockOf(seconds),
            releasedate: '2020-01-01',
          },
          custom_sid: '',
          added: String(1700000000 + season * 1000 + e),
          season,
          direct_source: '',
          _file: file,
        };
        if (bare) delete row.season;
        if (noext) delete row.container_extension;
        episodeById.set(id, row);
        rows.push(row);
        if (holes) rows.push(null);
      }
      return [String(season), rows];
    });
    if (list) {
      const lists = bySeason.map(([, rows]) => rows);
      return holes ? lists.flatMap((rows) => [null, rows]) : lists;
    }
    const out = {};
    // Keys in a deliberately unsorted order: the app must sort them itself.
    for (const [k, rows] of bySeason.slice().reverse()) out[k] = rows;
    return out;
  }

  function seriesInfo(id) {
    const s = seriesById.get(String(id));
    if (!s) return { seasons: [], info: [], episodes: [] };
    const { _shape, ...row } = s;
    return {
      seasons: _shape.seasons.map((n) => ({ season_number: n, name: `Season ${n}`, episode_count: _shape.eps,
        cover: s.cover, air_date: '2020-01-01' })),
      info: { ...row, backdrop_path: row.backdrop_path },
      episodes: episodesOf(s),
    };
  }

  function vodInfo(id) {
    const f = vodById.get(String(id));
    if (!f) return { info: [], movie_data: [] };
    const n = Number(f.stream_id);
    return {
      info: {
        kinopoisk_url: '',
        tmdb_id: String(n),
        name: f.name,
        o_name: f.name,
        cover_big: f.stream_icon,
        movie_image: f.stream_icon,
        releasedate: `20${10 + (n % 14)}-05-01`,
        youtube_trailer: '',
        director: 'Director Name',
        actors: 'Actor One, Actor Two',
        cast: n % 2 ? 'Actor One, ممثلة ثانية, Actor Three' : '',
        description: `Description of ${f.name}.`,
        plot: f._plot || (n % 3 ? `Story of ${f.name}. قصة الفيلم.` : ''),
        age: '',
        country: 'Nowhere',
        genre: n % 2 ? 'Drama' : 'Action',
        backdrop_path: n % 2 ? [`${base}/logo/${n}.svg`] : `${base}/logo/${n}.svg`,
        duration_secs: filmSecondsOf(f, fullLength),
        duration: clockOf(filmSecondsOf(f, fullLength)),
        bitrate: 520,
        rating: f.rating,
      },
      movie_data: {
        stream_id: f.stream_id,
        name: f.name,
        added: f.added,
        category_id: f.category_id,
        container_extension: f.container_extension,
        custom_sid: '',
        direct_source: '',
      },
    };
  }

  // Programme slots of a channel: fixed lengths counted from 1970, so the
  // guide is the same for everyone at the same moment.
  function shortEpg(id, nowMs, limit, offsetMs) {
    const ch = liveById.get(String(id));
    if (!ch) return { epg_listings: [] };
    const n = Number(ch.stream_id) || 0;
    const slotMin = [30, 60, 45][n % 3];
    const slotMs = slotMin * 60000;
    const first = Math.floor(nowMs / slotMs);
    const arabic = n % 2 === 1;
    const plain = n === 20;  // one channel sends its texts without Base64
    const out = [];
    for (let k = 0; k < Math.max(1, Math.min(limit || 4, 20)); k++) {
      const slot = first + k;
      const start = slot * slotMs;
      const stop = start + slotMs;
      const names = arabic ? AR_SHOWS : EN_SHOWS;
      const title = `${names[(slot + n) % names.length]}${arabic ? ' ' : ': '}${slot % 1000}`;
      const description = arabic ? `وصف البرنامج ${slot % 1000} على ${ch.name}` :
        `Programme ${slot % 1000} on ${ch.name}`;
      out.push({
        id: String(slot),
        epg_id: String(n),
        title: plain ? title : b64(title),
        lang: arabic ? 'ar' : 'en',
        start: localText(start, offsetMs),
        end: localText(stop, offsetMs),
        description: plain ? description : b64(description),
        channel_id: ch.epg_channel_id,
        start_timestamp: String(start / 1000),
        stop_timestamp: String(stop / 1000),
      });
    }
    return { epg_listings: out };
  }

  // The whole guide as XMLTV: every live channel, the same slots as the
  // short guide, from daysBack days before now to daysAhead days after.
  // Times carry the provider's offset ("+0300"), as real guides do.
  function xmltv(nowMs, offsetMs, daysBack = 3, daysAhead = 3) {
    const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    const sign = offsetMs < 0 ? '-' : '+';
    const abs = Math.abs(offsetMs) / 60000;
    const zone = `${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}${String(abs % 60).padStart(2, '0')}`;
    const when = (ms) => `${localText(ms, offsetMs).replace(/[-: ]/g, '')} ${zone}`;
    const out = ['<?xml version="1.0" encoding="UTF-8"?>', '<tv generator-info-name="tavrin-sample">'];
    // The first channels only, as many providers' guides cover part of
    // their list: six days of the large catalogue's 20 000 channels would be
    // some 1.5 GB of text made while every other request waits.
    const covered = live.slice(0, GUIDE_CHANNELS);
    for (const ch of covered) {
      out.push(`<channel id="${esc(ch.epg_channel_id)}"><display-name>${esc(ch.name)}</display-name></channel>`);
    }
    for (const ch of covered) {
      const n = Number(ch.stream_id) || 0;
      const slotMs = [30, 60, 45][n % 3] * 60000;
      const arabic = n % 2 === 1;
      const names = arabic ? AR_SHOWS : EN_SHOWS;
      for (let slot = Math.floor((nowMs - daysBack * 86400000) / slotMs); slot * slotMs < nowMs + daysAhead * 86400000; slot++) {
        const start = slot * slotMs;
        const title = `${names[(slot + n) % names.length]}${arabic ? ' ' : ': '}${slot % 1000}`;
        const description = arabic ? `وصف البرنامج ${slot % 1000} على ${ch.name}` : `Programme ${slot % 1000} on ${ch.name}`;
        out.push(`<programme start="${when(start)}" stop="${when(start + slotMs)}" channel="${esc(ch.epg_channel_id)}">` +
          `<title lang="${arabic ? 'ar' : 'en'}">${esc(title)}</title><desc>${esc(description)}</desc>` +
          `<category>${arabic ? 'أخبار' : 'News'}</category></programme>`);
      }
    }
    out.push('</tv>');
    return out.join('\n') + '\n';
  }

  return {
    cats,
    xmltv,
    live,
    vod,
    series,
    channel: (id) => liveById.get(String(id)),
    film: (id) => vodById.get(String(id)),
    // Episode ids encode their series: its details make the rows.
    episode(id) {
      const key = String(id);
      if (!episodeById.has(key)) {
        const s = seriesById.get(String(Math.floor(Number(key) / 1000)));
        if (s) episodesOf(s);
      }
      return episodeById.get(key);
    },
    seriesInfo,
    vodInfo,
    shortEpg,
  };
}

const GUIDE_CHANNELS = 200;  // channels the XMLTV guide has programmes for

// About 20 000 channels, 50 000 films and 5 000 series after the hand-made
// ones, spread over a few hundred categories.
function addFiller({ base, live, vod, series, cats }) {
  const r = rng(20240501);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const name = (i) => `${pick(WORDS)} ${pick(WORDS)} ${i}`;
  const addCats = (list, from, count, label) => {
    for (let i = 0; i < count; i++) {
      list.push({ category_id: String(from + i), category_name: `${label} ${i + 1} | فئة ${i + 1}`, parent_id: 0 });
    }
  };
  addCats(cats.live, 1000, 200, 'Live');
  addCats(cats.vod, 2000, 300, 'Films');
  addCats(cats.series, 3000, 100, 'Series');
  for (let i = 0; i < 20000; i++) {
    const id = 100000 + i;
    live.push({
      num: 1000 + i, name: name(i), stream_type: 'live', stream_id: id,
      stream_icon: i % 10 ? `${base}/logo/${id}.svg` : '', epg_channel_id: `ch${id}.sample`,
      added: String(1690000000 + i), is_adult: '0', category_id: String(1000 + (i % 200)),
      category_ids: [1000 + (i % 200)], custom_sid: '', tv_archive: i % 7 === 0 ? 1 : 0,
      direct_source: '', tv_archive_duration: i % 7 === 0 ? '2' : 0, _hls: 'ts',
    });
  }
  for (let i = 0; i < 50000; i++) {
    const id = 200000 + i;
    const rating = (Math.floor(r() * 90) / 10 + 1).toFixed(1);
    vod.push({
      num: 100 + i, name: name(i), stream_type: 'movie', stream_id: id,
      stream_icon: `${base}/logo/${id}.svg`, rating, rating_5based: Number(rating) / 2,
      added: String(1600000000 + Math.floor(r() * 100000000)), is_adult: '0',
      category_id: String(2000 + (i % 300)), category_ids: [2000 + (i % 300)],
      container_extension: i % 5 ? 'mp4' : 'mkv', custom_sid: '', direct_source: '',
    });
  }
  for (let i = 0; i < 5000; i++) {
    const id = 300000 + i;
    series.push({
      num: 100 + i, name: name(i), series_id: id, cover: `${base}/logo/${id}.svg`,
      plot: 'Generated series.', cast: '', director: '', genre: 'Drama', releaseDate: '2019-01-01',
      last_modified: String(1600000000 + Math.floor(r() * 100000000)), rating: '6', rating_5based: 3,
      backdrop_path: [], youtube_trailer: '', episode_run_time: '40',
      category_id: String(3000 + (i % 100)), category_ids: [3000 + (i % 100)],
      _shape: { seasons: [1, 2], eps: 1 + (i % 8) },
    });
  }
}

// Two categories at the end of their lists, one of 200 000 channels and one
// of 50 000 films, for the list widgets' worst case.
function addHuge({ base, live, vod, cats }) {
  const r = rng(20240502);
  const pick = (list) => list[Math.floor(r() * list.length)];
  cats.live.push({ category_id: '9000', category_name: 'Huge 200000 | ضخمة', parent_id: 0 });
  cats.vod.push({ category_id: '9001', category_name: 'Huge 50000 | ضخمة', parent_id: 0 });
  for (let i = 0; i < 200000; i++) {
    const id = 400000 + i;
    live.push({
      num: 10000 + i, name: `${pick(WORDS)} ${pick(WORDS)} ${i}`, stream_type: 'live', stream_id: id,
      stream_icon: i % 10 ? `${base}/logo/${id}.svg` : '', epg_channel_id: `ch${id}.sample`,
      added: String(1690000000 + i), is_adult: '0', category_id: '9000', category_ids: [9000],
      custom_sid: '', tv_archive: 0, direct_source: '', tv_archive_duration: 0, _hls: 'ts',
    });
  }
  for (let i = 0; i < 50000; i++) {
    const id = 700000 + i;
    const rating = (Math.floor(r() * 90) / 10 + 1).toFixed(1);
    vod.push({
      num: 100000 + i, name: `${pick(WORDS)} ${pick(WORDS)} ${i}`, stream_type: 'movie', stream_id: id,
      stream_icon: `${base}/logo/${id}.svg`, rating, rating_5based: Number(rating) / 2,
      added: String(1600000000 + Math.floor(r() * 100000000)), is_adult: '0',
      category_id: '9001', category_ids: [9001], container_extension: 'mp4', custom_sid: '', direct_source: '',
    });
  }
}

module.exports = { buildCatalog, localText, b64 };
