#!/usr/bin/env node
// Test media for the sample provider, made with ffmpeg into tools/media/
// (ignored by git). A test pattern with the stream position drawn as a clock,
// H.264 + AAC at 640x360, 25 fps, with a key frame every 2.4 s:
//
//   live.ts          9.6 s MPEG-TS, looped by the provider for live channels,
//                    cut by it into HLS segments at the key frames
//   hls-fmp4/        the same as fragmented MP4 (init.mp4, seg0..3.m4s)
//   film.mp4         FILM_SECONDS long, faststart, two audio tracks (eng, ara)
//                    and one subtitle track
//   film.mkv         the same streams in Matroska
//   episode.mp4      the first EPISODE_SECONDS of the film, one audio track
//   long.mp4         LONG_SECONDS of a small silent pattern at 2 fps, made on
//                    first use (ensureLongFilm): a film long enough to be left
//                    and resumed in the middle
//   hls-film/        the film as HLS: video, two audio renditions (eng, ara)
//                    and WebVTT subtitles, under a master index.m3u8
//   codec-*.ts       live loops in formats browsers often cannot decode, made
//                    on first use (ensureCodecMedia, CODEC_LOOPS below)
//
// 9.6 s is a whole number of video frames (240) and AAC frames (450 of 1024
// samples at 48 kHz), so a loop joins without a gap in either track.
//
// Usage: node tools/media.js          (makes what is missing, prints the folder)
//        require('./media').ensureMedia() -> Promise<dir>
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const MEDIA_DIR = path.join(__dirname, 'media');
const LIVE_SECONDS = 9.6;
const SEGMENT_SECONDS = 2.4;
const FILM_SECONDS = 120;
const EPISODE_SECONDS = 20;
const LONG_SECONDS = 2400;
const FPS = 25;
const GOP = Math.round(SEGMENT_SECONDS * FPS);
// Bump when anything below changes what is generated: old folders are remade.
const VERSION = 'media-6';
const FOLDERS = ['hls-fmp4', 'hls-film'];
const FILES = ['live.ts', 'hls-fmp4/init.mp4', 'hls-fmp4/seg0.m4s', 'hls-fmp4/seg3.m4s',
  'film.mp4', 'film.mkv', 'episode.mp4', 'hls-film/index.m3u8', 'hls-film/p0_vtt.m3u8'];

// The master playlist of hls-film is written here rather than by ffmpeg, so
// that the renditions carry names a viewer can read.
const HLS_FILM_MASTER = [
  '#EXTM3U',
  '#EXT-X-VERSION:3',
  '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="pEnglish.m3u8"',
  '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="العربية",LANGUAGE="ar",DEFAULT=NO,AUTOSELECT=YES,URI="pArabic.m3u8"',
  '#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="sub",NAME="العربية",LANGUAGE="ar",DEFAULT=NO,AUTOSELECT=NO,URI="p0_vtt.m3u8"',
  '#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2",AUDIO="aud",SUBTITLES="sub"',
  'p0.m3u8',
  ''].join('\n');

const FONT_CANDIDATES = [
  '/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf',
  '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
];

function clockFilter(label) {
  const font = FONT_CANDIDATES.find((f) => fs.existsSync(f));
  if (!font) return 'null';  // no font: the pattern alone still moves visibly
  return `drawtext=fontfile=${font}:text='${label} %{pts\\:hms}':fontsize=44:` +
    'fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=8:x=24:y=24';
}

const VIDEO_ARGS = ['-c:v', 'libx264', '-preset', 'ultrafast', '-profile:v', 'main', '-level', '3.0',
  '-pix_fmt', 'yuv420p', '-x264-params', `keyint=${GOP}:min-keyint=${GOP}:scenecut=0`,
  '-b:v', '450k', '-maxrate', '600k', '-bufsize', '600k'];
const AUDIO_ARGS = ['-c:a', 'aac', '-b:a', '64k', '-ac', '2', '-ar', '48000'];

function tone(freq, seconds) {
  return ['-f', 'lavfi', '-t', String(seconds), '-i', `sine=frequency=${freq}:sample_rate=48000`];
}
function pattern(seconds) {
  return ['-f', 'lavfi', '-t', String(seconds), '-i', `testsrc2=size=640x360:rate=${FPS}`];
}

function run(args, cwd) {
  return new Promise((resolve, reject) => {
    const p = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args],
      { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { if (err.length < 4000) err += d; });
    p.on('error', (e) => reject(new Error('ffmpeg could not start (install the ffmpeg package): ' + e.message)));
    p.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg ${args.slice(-1)[0]} failed (${code}): ${err}`))));
  });
}

function subtitles(seconds) {
  const t = (s) => {
    const h = String(Math.floor(s / 3600)).padStart(2, '0');
    const m = String(Math.floor(s / 60) % 60).padStart(2, '0');
    return `${h}:${m}:${String(s % 60).padStart(2, '0')},000`;
  };
  const lines = [];
  for (let s = 0, n = 1; s + 4 <= seconds; s += 5, n++) {
    lines.push(String(n), `${t(s)} --> ${t(s + 4)}`,
      n % 2 ? `Subtitle ${n} / ترجمة ${n}` : `ترجمة ${n} / Subtitle ${n}`, '');
  }
  return lines.join('\n');
}

async function generate(dir) {
  for (const f of FOLDERS) fs.mkdirSync(path.join(dir, f), { recursive: true });
  fs.writeFileSync(path.join(dir, 'subs.srt'), subtitles(FILM_SECONDS));
  const live = run([...pattern(LIVE_SECONDS), ...tone(440, LIVE_SECONDS),
    '-vf', clockFilter('LIVE'), ...VIDEO_ARGS, ...AUDIO_ARGS,
    '-pes_payload_size', '0', '-f', 'mpegts', 'live.ts'], dir)
    .then(() => run(['-i', 'live.ts', '-map', '0', '-c', 'copy', '-bsf:a', 'aac_adtstoasc',
      '-f', 'hls', '-hls_time', String(SEGMENT_SECONDS), '-hls_playlist_type', 'vod',
      '-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4',
      '-hls_segment_filename', 'hls-fmp4/seg%d.m4s', 'hls-fmp4/index.m3u8'], dir));
  const film = run([...pattern(FILM_SECONDS), ...tone(440, FILM_SECONDS), ...tone(660, FILM_SECONDS),
    '-i', 'subs.srt', '-map', '0:v', '-map', '1:a', '-map', '2:a', '-map', '3:s',
    '-vf', clockFilter('FILM'), ...VIDEO_ARGS, ...AUDIO_ARGS, '-c:s', 'mov_text',
    '-metadata:s:a:0', 'language=eng', '-metadata:s:a:0', 'title=English',
    '-metadata:s:a:1', 'language=ara', '-metadata:s:a:1', 'title=العربية',
    '-metadata:s:s:0', 'language=ara', '-movflags', '+faststart', 'film.mp4'], dir)
    .then(() => Promise.all([
      run(['-i', 'film.mp4', '-map', '0', '-c', 'copy', '-c:s', 'srt', 'film.mkv'], dir),
      run(['-i', 'film.mp4', '-map', '0:v', '-map', '0:a:0', '-t', String(EPISODE_SECONDS),
        '-c', 'copy', '-movflags', '+faststart', 'episode.mp4'], dir),
      run(['-i', 'film.mp4', '-i', 'subs.srt', '-map', '0:v', '-map', '0:a:0', '-map', '0:a:1', '-map', '1:s',
        '-c:v', 'copy', '-c:a', 'copy', '-c:s', 'webvtt', '-f', 'hls', '-hls_time', '6',
        '-hls_playlist_type', 'vod', '-hls_segment_filename', 'hls-film/s%v_%d.ts',
        '-master_pl_name', 'ffmpeg-index.m3u8', '-var_stream_map',
        'v:0,s:0,agroup:aud,sgroup:sub a:0,agroup:aud,name:English a:1,agroup:aud,name:Arabic',
        'hls-film/p%v.m3u8'], dir)
        .then(() => {
          fs.rmSync(path.join(dir, 'hls-film', 'ffmpeg-index.m3u8'), { force: true });
          fs.writeFileSync(path.join(dir, 'hls-film', 'index.m3u8'), HLS_FILM_MASTER);
        }),
    ]));
  await Promise.all([live, film]);
}

function complete(dir) {
  try {
    return fs.readFileSync(path.join(dir, '.stamp'), 'utf8') === VERSION &&
      FILES.every((f) => fs.statSync(path.join(dir, f)).size > 0);
  } catch (_) {
    return false;
  }
}

let pending = null;
let pendingLong = null;

// long.mp4 is separate from the set above so that adding it remade nothing.
function ensureLongFilm(dir = MEDIA_DIR) {
  const file = path.join(dir, 'long.mp4');
  try {
    if (fs.statSync(file).size > 0) return Promise.resolve(file);
  } catch (_) { /* not made yet */ }
  if (pendingLong) return pendingLong;
  pendingLong = (async () => {
    fs.mkdirSync(dir, { recursive: true });
    const work = `.long-${process.pid}-${Date.now()}.mp4`;
    try {
      await run(['-f', 'lavfi', '-t', String(LONG_SECONDS), '-i', 'testsrc2=size=320x180:rate=2',
        '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
        '-x264-params', 'keyint=4:min-keyint=4:scenecut=0', '-b:v', '40k', '-maxrate', '60k', '-bufsize', '60k',
        '-movflags', '+faststart', work], dir);
      fs.renameSync(path.join(dir, work), file);
      return file;
    } finally {
      fs.rmSync(path.join(dir, work), { force: true });
      pendingLong = null;
    }
  })();
  return pendingLong;
}

// Live loops of LIVE_SECONDS in the pairings real channels carry and
// browsers' Media Source often refuses. 9.6 s is also a whole number of
// AC-3 / E-AC-3 frames (300 of 1536 samples) and MP2 frames (400 of 1152),
// so these loops join too. E-AC-3 is signalled the DVB way (stream type
// 0x06 and its descriptor: ffmpeg's system_b), AC-3 the ATSC way (0x81).
const CODEC_LOOPS = {
  'codec-ac3-aac.ts': { video: VIDEO_ARGS, audio: [['ac3', '-b:a', '192k', '-ac', '6'], ['aac', '-b:a', '64k', '-ac', '2']] },
  'codec-eac3-aac.ts': { video: VIDEO_ARGS, audio: [['eac3', '-b:a', '192k', '-ac', '2'], ['aac', '-b:a', '64k', '-ac', '2']], dvb: true },
  'codec-ac3.ts': { video: VIDEO_ARGS, audio: [['ac3', '-b:a', '192k', '-ac', '2']] },
  'codec-mpeg2.ts': { video: ['-c:v', 'mpeg2video', '-g', String(GOP), '-b:v', '900k', '-pix_fmt', 'yuv420p'], audio: [['mp2', '-b:a', '192k', '-ac', '2']] },
  'codec-hevc.ts': { video: ['-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-x265-params', `keyint=${GOP}:min-keyint=${GOP}:scenecut=0:log-level=error`, '-b:v', '400k'], audio: [['aac', '-b:a', '64k', '-ac', '2']] },
};

// Makes each of names that dir lacks, once per machine: make(name, work)
// writes it under a work name in dir, moved into place once whole. Calls
// while the same set is being made share that making.
const making = new Map();
function makeMissing(dir, names, make) {
  const have = () => names.every((n) => { try { return fs.statSync(path.join(dir, n)).size > 0; } catch (_) { return false; } });
  if (have()) return Promise.resolve(dir);
  const key = dir + '\0' + names.join('\0');
  if (making.has(key)) return making.get(key);
  const done = (async () => {
    fs.mkdirSync(dir, { recursive: true });
    for (const name of names) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) continue;
      const work = `.${name}-${process.pid}-${Date.now()}${path.extname(name)}`;
      try {
        await make(name, work);
        fs.renameSync(path.join(dir, work), file);
      } finally {
        fs.rmSync(path.join(dir, work), { force: true });
      }
    }
    return dir;
  })();
  making.set(key, done);
  const forget = () => making.delete(key);
  done.then(forget, forget);
  return done;
}

function ensureCodecMedia(dir = MEDIA_DIR) {
  return makeMissing(dir, Object.keys(CODEC_LOOPS), (name, work) => {
    const { video, audio, dvb } = CODEC_LOOPS[name];
    const maps = ['-map', '0:v'];
    const codecs = [];
    audio.forEach(([codec, ...rest], i) => {
      maps.push('-map', '1:a');
      codecs.push(`-c:a:${i}`, codec, ...rest.map((a) => (a.startsWith('-') ? `${a}:${i}` : a)), '-ar', '48000');
    });
    return run([...pattern(LIVE_SECONDS), ...tone(440, LIVE_SECONDS), ...maps, '-vf', clockFilter('CODEC'),
      ...video, ...codecs, ...(dvb ? ['-mpegts_flags', 'system_b'] : []),
      '-pes_payload_size', '0', '-f', 'mpegts', work], dir);
  });
}

// Films and episodes in formats the browser's own playback cannot decode,
// made on first use (ensureCodecFilms): CODEC_FILM_SECONDS of the pattern,
// a key picture every 2 s. codec-ac3.mkv has two sound tracks (AC-3 5.1 in
// English, a tone of 440 Hz; E-AC-3 stereo in Arabic, 660 Hz) and a text
// subtitle track;
// codec-eac3.mp4 keeps its index at the end, as a file written straight
// out does; codec-dts.mkv carries DTS.
const CODEC_FILM_SECONDS = 40;
const CODEC_FILM_GOP = 2 * FPS;
const CODEC_FILMS = {
  'codec-ac3.mkv': {
    audio: [['ac3', '-b:a:%', '192k', '-ac:a:%', '6'], ['eac3', '-b:a:%', '96k', '-ac:a:%', '2']],
    meta: ['-metadata:s:a:0', 'language=eng', '-metadata:s:a:0', 'title=English',
      '-metadata:s:a:1', 'language=ara', '-metadata:s:a:1', 'title=العربية', '-metadata:s:s:0', 'language=ara'],
    subs: ['-c:s', 'srt'],
  },
  'codec-eac3.mp4': { audio: [['eac3', '-b:a:%', '96k', '-ac:a:%', '2']], meta: [] },
  'codec-dts.mkv': { audio: [['dca', '-ac:a:%', '2', '-strict', '-2']], meta: [] },
};
function ensureCodecFilms(dir = MEDIA_DIR) {
  return makeMissing(dir, Object.keys(CODEC_FILMS), async (name, work) => {
    const { audio, meta, subs } = CODEC_FILMS[name];
    const srt = `.codec-subs-${process.pid}.srt`;
    if (subs) fs.writeFileSync(path.join(dir, srt), subtitles(CODEC_FILM_SECONDS));
    const maps = ['-map', '0:v'];
    const codecs = [];
    const tones = [];
    audio.forEach(([codec, ...rest], i) => {
      maps.push('-map', `${i + 1}:a`);
      tones.push(...tone(440 + 220 * i, CODEC_FILM_SECONDS));
      codecs.push(`-c:a:${i}`, codec, ...rest.map((a) => a.replace('%', String(i))), '-ar', '48000');
    });
    if (subs) maps.push('-map', `${audio.length + 1}:s`);
    try {
      await run([...pattern(CODEC_FILM_SECONDS), ...tones, ...(subs ? ['-i', srt] : []),
        ...maps, '-vf', clockFilter('FILM'), ...VIDEO_ARGS.map((a) => a.replace(`keyint=${GOP}:min-keyint=${GOP}`,
          `keyint=${CODEC_FILM_GOP}:min-keyint=${CODEC_FILM_GOP}`)), ...codecs, ...meta, ...(subs || []), work], dir);
    } finally {
      fs.rmSync(path.join(dir, srt), { force: true });
    }
  });
}

// Makes the media once per machine. Several processes may call this at the
// same moment: each builds in a work folder of its own inside the media
// folder (ignored by git, like everything there) and moves each finished file
// into place; the stamp, written last, says the set is complete.
function ensureMedia(dir = MEDIA_DIR) {
  if (complete(dir)) return Promise.resolve(dir);
  if (pending) return pending;
  pending = (async () => {
    const work = path.join(dir, `.work-${process.pid}-${Date.now()}`);
    try {
      await generate(work);
      for (const sub of FOLDERS) {
        fs.mkdirSync(path.join(dir, sub), { recursive: true });
        for (const f of fs.readdirSync(path.join(work, sub))) {
          fs.renameSync(path.join(work, sub, f), path.join(dir, sub, f));
        }
      }
      for (const f of fs.readdirSync(work)) {
        if (!FOLDERS.includes(f)) fs.renameSync(path.join(work, f), path.join(dir, f));
      }
      fs.writeFileSync(path.join(dir, '.stamp'), VERSION);
      return dir;
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
      pending = null;
    }
  })();
  return pending;
}

module.exports = { ensureMedia, ensureLongFilm, ensureCodecMedia, CODEC_LOOPS, ensureCodecFilms, CODEC_FILMS, CODEC_FILM_SECONDS, MEDIA_DIR, LIVE_SECONDS, SEGMENT_SECONDS, FILM_SECONDS, EPISODE_SECONDS, LONG_SECONDS };

if (require.main === module) {
  const t0 = Date.now();
  const fresh = !complete(MEDIA_DIR);
  if (fresh) console.log('making the test media with ffmpeg...');
  ensureMedia().then((dir) => {
    if (fresh) console.log(`test media ready in ${dir} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  }, (e) => {
    console.error(e.message);
    process.exit(1);
  });
}
