/*
 * Foundation of the page: the shared IPTV namespace, version and brand, the
 * support log, key codes, small helpers, item shapes, the texts of both
 * languages, local storage with the settings and personal lists, and the
 * inline icon set. Runs after brand.js, the player libraries and pc.js, and
 * before every other application script. Touches no page element while it
 * loads.
 */
(function (G) {
  'use strict';

  // pc.js may already have made the namespace (and put layout numbers on it):
  // add to it, never replace it.
  var I = G.IPTV || (G.IPTV = {});
  var own = Object.prototype.hasOwnProperty;

  function has(o, k) { return o !== null && o !== undefined && own.call(o, k); }
  function isObj(v) { return v !== null && typeof v === 'object' && !(v instanceof Array); }

  // The one reader of provider values. Providers send any JSON type in any
  // field, so only a text or a finite number has a text form: an object, an
  // array, null, a boolean or NaN is no text. (An object's own "toString"
  // member would otherwise run, or throw.)
  function txt(v) {
    if (typeof v === 'string') return v;
    return typeof v === 'number' && isFinite(v) ? String(v) : '';
  }

  // The number of a provider value: a finite number, or a text holding one.
  // Anything else, an empty text included, is no number (NaN): callers say
  // what stands in for it.
  function num(v) {
    var n = typeof v === 'number' ? v : typeof v === 'string' && /\S/.test(v) ? Number(v) : NaN;
    return isFinite(n) ? n : NaN;
  }

  // A provider's name, group or title, cut where no screen could show more:
  // one entry of ten megabytes once froze the live list for many seconds.
  var TEXT_MAX = 1000;
  function clip(v) {
    var s = txt(v);
    if (s.length <= TEXT_MAX) return s;
    var c = s.charCodeAt(TEXT_MAX - 1);
    return s.substring(0, c >= 0xD800 && c <= 0xDBFF ? TEXT_MAX - 1 : TEXT_MAX);
  }

  function now() { return new Date().getTime(); }

  I.has = has;
  I.isObj = isObj;
  I.txt = txt;
  I.num = num;
  I.clip = clip;
  I.TEXT_MAX = TEXT_MAX;
  I.now = now;

  /* ---------------------------------------------------------------- brand */

  I.VERSION = '3.0.0';

  var brandIn = isObj(G.IPTV_BRAND) ? G.IPTV_BRAND : null;
  var BRAND = {
    name: 'IPTV',
    service: '',
    lang: 'ar',
    mark: 'play',
    store: false,
    salt: ''
  };
  if (brandIn) {
    for (var bk in brandIn) {
      if (own.call(brandIn, bk) && brandIn[bk] !== undefined && brandIn[bk] !== null && brandIn[bk] !== '') {
        BRAND[bk] = brandIn[bk];
      }
    }
  }
  I.BRAND = BRAND;

  /* ---------------------------------------------------------- support log */

  var DIAG_MAX = 120;
  var DIAG_CHARS = 300;

  function pad2(n) { return n < 10 ? '0' + n : '' + n; }
  I.pad2 = pad2;

  // Bytes to base64 and back, for the salts, IVs and hashes kept as text.
  I.b64 = function (bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return G.btoa(s);
  };
  I.unb64 = function (s) {
    var bin = G.atob(s), out = new G.Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  };

  I.diagLines = [];
  I.diag = function (msg) {
    var d = new Date();
    var line = pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds()) +
      ' ' + txt(msg).slice(0, DIAG_CHARS);
    var lines = I.diagLines;
    lines.push(line);
    while (lines.length > DIAG_MAX) lines.shift();
    if (typeof I.diagSink === 'function') {
      try { I.diagSink(line); } catch (e) { /* a broken sink never stops logging */ }
    }
  };

  // Every uncaught script error leaves one line; the browser still reports it.
  var prevOnError = G.onerror;
  G.onerror = function (msg, src, line, col, err) {
    var file = txt(src);
    file = file.slice(file.lastIndexOf('/') + 1);
    I.diag('ERROR ' + txt(msg) + ' @' + file + ':' + txt(line) + ':' + txt(col));
    if (typeof prevOnError === 'function') {
      try { return prevOnError.apply(this, arguments); } catch (e) { /* ignore */ }
    }
    return false;
  };

  /* ------------------------------------------------------------ key codes */

  I.K = {
    LEFT: 37, UP: 38, RIGHT: 39, DOWN: 40, OK: 13, BACK: 461, ESC: 27,
    BACKSPACE: 8, RED: 403, GREEN: 404, YELLOW: 405, BLUE: 406,
    PLAY: 415, PAUSE: 19, PLAYPAUSE: 10252, STOP: 413, FF: 417, RW: 412,
    CHUP: 33, CHDOWN: 34, INFO: 457
  };

  /* ---------------------------------------------------------------- texts */

  I.TEXT = {
    en: {
      home: 'Home',
      live: 'Live',
      movies: 'Movies',
      series: 'Series',
      favorites: 'Favorites',
      search: 'Search',
      settings: 'Settings',
      liveTv: 'Live TV',
      lastCh: 'Last channel',
      recent: 'Recently watched',
      allChannels: 'All channels',
      favChannels: 'Favorite channels',
      favLive: 'Channels',
      favVod: 'Movies',
      favSeries: 'Series',
      continueRow: 'Continue watching',

      loginTitle: 'Sign in with your IPTV subscription',
      server: 'Server',
      username: 'Username',
      password: 'Password',
      login: 'Sign in',
      loginHint: 'You can paste your full m3u link in the server box: an Xtream link fills in the username and password; for a plain playlist leave them empty.',
      loggingIn: 'Signing in…',

      errFields: 'Enter the server, username and password.',
      errAuth: 'Wrong username or password.',
      errExpired: 'The subscription has expired.',
      errBanned: 'The account is banned.',
      errStatus: 'Account not active: ',
      errNet: 'Cannot reach the server. Check the link and the internet.',
      errM3u: 'This link is not an m3u playlist. Check it, or enter the server, username and password.',

      exitAsk: 'Exit the app?',
      exitYes: 'Exit',
      exitNo: 'Stay',

      loading: 'Loading…',
      empty: 'Nothing here',
      loadFail: 'Could not load the list. Try again.',
      noResults: 'No results',
      searchHint: 'Type a channel, movie or series name',
      searchLoading: 'Preparing lists for search…',
      chInfo: 'Press OK to play',
      noEpg: 'No programme guide for this channel',

      favAdded: 'Added to favorites',
      favRemoved: 'Removed from favorites',
      contResume: 'Resume',
      contRemove: 'Remove from Continue watching',
      contClear: 'Clear Continue watching',
      contClearAsk: 'Remove all {n} from Continue watching?',
      contClearYes: 'Yes, clear all',
      cancel: 'Cancel',
      contRemoved: 'Removed from Continue watching',
      contCleared: 'Continue watching is empty',

      hintsDash: 'Arrows move · OK open · Back exit',
      hintsCont: 'OK resume · Yellow (F3) options (remove) · ↑ ↓ rows',
      hintsBrowse: 'OK play · Red (F1) favorite · Back',
      hintsLiveList: 'OK play · Red (F1) favorite · Yellow (F3) options · Back',
      hintsCats: 'OK open · Yellow (F3) options: hide, move · Back',
      hintsGrid: 'OK details · Red (F1) favorite · Yellow (F3) sort: ',
      hintsSearch: 'Type with the letters · arrows move · OK choose',
      hintsSettings: '↑ ↓ choose · ← → or OK change · Back',
      hintsSeries: 'OK play · ← → seasons · Red (F1) favorite · Back',
      hintsSeriesEmpty: 'Red (F1) favorite · Back',
      noEpisodes: 'This series has no episodes yet.',
      hintsPlayer: '← → seek · OK pause/play · ↓ more buttons · Back hide',
      hintsLive: '▲ ▼ change channel · OK choose · Blue (F4) last channel · Back hide',
      hintsLiveRec: '▲ ▼ channels · ← → rewind / forward · OK choose · Back hide',
      zapHint: '← → categories · OK play · Back',
      diagHint: 'Back to close',

      space: 'Space',
      del: 'Delete',
      clear: 'Clear',

      now: 'Now',
      next: 'Next',
      season: 'Season',
      episode: 'Episode',
      episodes: 'Episodes',
      ep: 'E',
      s: 'S',

      play: 'Play',
      resume: 'Resume from ',
      fromStart: 'From the start',
      addFav: 'Favorite',
      inFav: 'In favorites',
      watch: 'Watch',
      continueEp: 'Continue ',
      cast: 'Cast',
      director: 'Director',

      sort: 'Sort',
      sortDefault: 'Server order',
      sortNew: 'Newest',
      sortAz: 'A - Z',

      playFail: 'This channel is not playing right now.',
      playFailVod: 'This title cannot be played right now.',
      failLive: 'OK try again · ▲ ▼ another channel · Back leave',
      failVod: 'OK try again · Back leave',
      tryingOther: 'Trying another format…',
      codecVideo: 'This channel uses {name} video, which this browser cannot play.',
      codecAudio: 'This channel’s sound is {name}, which this browser cannot play.',
      filmCodecVideo: 'This film uses {name} video, which this browser cannot play.',
      filmCodecAudio: 'This film’s sound is {name}, which this browser cannot play.',
      convertedSound: 'Converted sound',
      convertedPicture: 'Converted picture',
      convertedBoth: 'Converted sound and picture',
      codecSlow: 'This channel’s {name} is too heavy for this computer to convert in time.',
      openExternal: 'Open in external player',
      externalKeys: 'OK open in external player · Back leave',
      externalOpened: 'Opened in {name}',
      externalNone: 'No external player found: install VLC or mpv, or name one in Settings.',
      externalMissing: 'The external player named in Settings was not found.',
      externalFailed: 'The external player could not start.',
      externalPlayer: 'External player',
      externalPlayerHint: 'The external player’s program (empty: VLC or mpv)',
      externalAuto: 'VLC or mpv',
      resumed: 'Resumed from ',
      nextEpisode: 'Next episode',
      nextIn: 'in {n} s · OK to play now',
      noChannel: 'No channel number',
      pause: 'Pause',
      resumeBtn: 'Play',
      rew10: 'Back 10 s',
      rew30: 'Back 30 s',
      fwd10: 'Fwd 10 s',
      fwd30: 'Fwd 30 s',
      nextBtn: 'Next',
      restart: 'Restart',
      lrew: 'Rewind',
      lfwd: 'Forward',
      golive: 'Live',
      behind: '{n} behind',
      muted: 'Muted',
      pausedLive: 'Paused',
      min: 'min',
      backTo: 'To {t} ({d})',
      noArchive: 'This channel is live only: the server keeps no recordings to rewind',
      tvGuide: 'TV guide',
      guideUrls: 'Guide addresses',
      guideUrlsHint: 'XMLTV guide addresses (http or https), separated by commas',
      guideUrlsKeys: 'Enter saves · Esc cancels',
      guideUrlsSaved: 'Guide addresses:',
      userAgent: 'User-Agent',
      userAgentHint: 'The User-Agent this account\'s streams are asked with (empty: the browser\'s own)',
      userAgentSaved: 'User-Agent:',
      userAgentCleared: 'User-Agent: the browser\'s own',
      guideLoading: 'Loading the guide… {n}',
      guideUnavailable: 'Guide unavailable',
      guideNone: 'This account names no guide address',
      guideRetry: 'Retry',
      noInfo: 'No information',
      startsAt: 'Starts {d} at {t}',
      today: 'Today',
      tomorrow: 'Tomorrow',
      yesterday: 'Yesterday',
      noRecording: 'This channel keeps no recordings',
      tooOld: 'The recordings of this channel do not go back that far',
      guideHint: 'OK watch · Red (F1) / Green (F2) day · Yellow (F3) / Blue (F4) category · Back',
      archiveFail: 'The server could not play the recording; back to live',
      list: 'All channels',
      chUp: 'Next',
      chDown: 'Previous',
      prevCh: 'Last channel',
      fav: 'Favorite',
      audio: 'Audio',
      subs: 'Subtitles',
      aspect: 'Picture',
      track: 'Track',
      off: 'Off',
      noTracks: 'No other choices in this video',
      arFit: 'Original',
      arFill: 'Fill screen',
      arZoom: 'Zoom',
      sleep: 'Sleep timer',
      sleepEnd: 'End of the programme',
      sleepIn: 'Sleep in {n}',
      sleepSoon: 'The player stops in a minute · OK to keep watching',
      sleepKept: 'Sleep timer off',
      clockSet: 'Clock',
      clock24: '24-hour',
      clock12: '12-hour',
      am: 'AM',
      pm: 'PM',
      sec_one: '1 s',
      sec_two: '2 s',
      sec_few: '{n} s',
      sec_many: '{n} s',
      min_one: '1 min',
      min_two: '2 min',
      min_few: '{n} min',
      min_many: '{n} min',
      hour_one: '1 h',
      hour_two: '2 h',
      hour_few: '{n} h',
      hour_many: '{n} h',
      spanJoin: '{h} {m}',
      stActive: 'Active',
      stBanned: 'Banned',
      stDisabled: 'Disabled',
      stExpired: 'Expired',
      stTrial: 'Trial',
      favRow: 'Favorite channels',
      newMovies: 'New movies',
      newSeries: 'New series',

      lang: 'Language',
      format: 'Live stream format',
      hideAdult: 'Hide adult channels',
      showHidden: 'Show hidden',
      optHide: 'Hide',
      optShow: 'Show',
      optUp: 'Move up',
      optDown: 'Move down',
      hiddenMark: 'hidden',
      hiddenSaid: 'Hidden. Settings, Show hidden brings it back',
      lock: 'Parental lock',
      lockOn: 'On',
      lockOff: 'Off',
      lockChange: 'Change the PIN',
      lockTurnOff: 'Turn the lock off',
      optLock: 'Lock',
      optUnlock: 'Unlock',
      lockedCat: 'Locked. Press OK and enter the PIN',
      pinEnter: 'Enter the PIN',
      pinOld: 'Enter the current PIN',
      pinNew: 'Choose a PIN of 4 digits',
      pinAgain: 'Type the new PIN again',
      pinWrong: 'Wrong PIN',
      pinShort: 'Enter all 4 digits',
      pinDiffer: 'The two PINs differ. Choose again',
      pinWait: 'Too many wrong PINs. Wait {n} s',
      pinDel: 'Delete',
      pinOk: 'OK',
      pinKeys: 'Type with the number keys · Back cancels',
      lockSaid: 'The parental lock is on',
      lockOffSaid: 'The parental lock is off',
      lockFail: 'The lock could not be saved',
      autoplay: 'Play last channel on start',
      startTab: 'First screen',
      refresh: 'Refresh lists',
      diag: 'Support info',
      accounts: 'Accounts',
      accChoose: 'Choose an account',
      accInUse: 'in use',
      accFile: 'File',
      accRename: 'Rename',
      accRemove: 'Remove',
      accAdd: 'Add account',
      accRemoveAsk: 'Remove the account {name}?',
      accRemoveSub: 'Its favourites, history and settings on this PC go with it.',
      accRemoved: 'Account removed',
      accSame: 'This account is already saved: switching to it',
      accOffline: 'The server does not answer: these are the lists loaded before',
      accNameHint: 'The name of this account',
      accKeys: 'OK use · ← → rename, remove · Back',
      fileBtn: 'Playlist file',
      restoreBtn: 'Restore a backup',
      errFile: 'Could not keep the playlist file on this PC.',
      backup: 'Backup',
      bkExport: 'Export',
      bkPasswords: 'Include passwords',
      bkImport: 'Import',
      bkPassHint: 'A passphrase for the backup file (it locks the whole file)',
      bkPassAsk: 'The passphrase of this backup file',
      bkSaved: 'Backup saved',
      bkDone: 'Backup imported: {n} accounts',
      bkDamaged: 'This file is not a backup, or it is damaged. Nothing was changed.',
      bkNewer: 'This backup comes from a newer version. Nothing was changed.',
      bkWrong: 'Wrong passphrase. Nothing was changed.',
      bkNoPass: 'No passphrase given. Nothing was changed.',
      yes: 'Yes',
      no: 'No',
      auto: 'Auto',
      refreshed: 'Lists will reload',
      user: 'User',
      status: 'Status',
      expires: 'Expires',
      never: 'Unlimited',
      connections: 'Connections',
      subUntil: 'Subscription until',
      version: 'Version',
      mode: 'Connection',
      diagTitle: 'Support info'
    },

    // Colloquial Egyptian Arabic; OK, IPTV, m3u and Xtream stay in Latin letters.
    ar: {
      home: 'الرئيسية',
      live: 'قنوات',
      movies: 'أفلام',
      series: 'مسلسلات',
      favorites: 'المفضلة',
      search: 'بحث',
      settings: 'الإعدادات',
      liveTv: 'القنوات',
      lastCh: 'آخر قناة',
      recent: 'شاهدت مؤخراً',
      allChannels: 'كل القنوات',
      favChannels: 'القنوات المفضلة',
      favLive: 'قنوات',
      favVod: 'أفلام',
      favSeries: 'مسلسلات',
      continueRow: 'كمّل المشاهدة',

      loginTitle: 'سجّل الدخول باشتراك الـ IPTV',
      server: 'السيرفر',
      username: 'اسم المستخدم',
      password: 'الباسورد',
      login: 'دخول',
      loginHint: 'ممكن تحط لينك الـ m3u كامل في خانة السيرفر. لو هو لينك Xtream الاسم والباسورد بيتملوا لوحدهم، ولو قائمة m3u بس سيبهم فاضيين.',
      loggingIn: 'جاري الدخول…',

      errFields: 'اكتب السيرفر واسم المستخدم والباسورد.',
      errAuth: 'اسم المستخدم أو الباسورد غلط.',
      errExpired: 'الاشتراك منتهي.',
      errBanned: 'الحساب موقوف.',
      errStatus: 'الحساب مش شغال: ',
      errNet: 'مش قادر أوصل للسيرفر. اتأكد من اللينك ومن النت.',
      errM3u: 'اللينك ده مش قائمة m3u. اتأكد منه، أو اكتب السيرفر والاسم والباسورد.',

      exitAsk: 'تخرج من التطبيق؟',
      exitYes: 'خروج',
      exitNo: 'لأ، كمّل',

      loading: 'جاري التحميل…',
      empty: 'مفيش حاجة هنا',
      loadFail: 'مقدرتش أحمّل القائمة. جرّب تاني.',
      noResults: 'مفيش نتايج',
      searchHint: 'اكتب اسم قناة أو فيلم أو مسلسل',
      searchLoading: 'بجهّز القوائم للبحث…',
      chInfo: 'اضغط OK للتشغيل',
      noEpg: 'مفيش جدول برامج للقناة دي',

      favAdded: 'اتضاف للمفضلة',
      favRemoved: 'اتشال من المفضلة',
      contResume: 'كمّل',
      contRemove: 'شيله من كمّل المشاهدة',
      contClear: 'امسح كمّل المشاهدة',
      contClearAsk: 'تشيل الـ {n} كلهم من كمّل المشاهدة؟',
      contClearYes: 'أيوه، امسح الكل',
      cancel: 'إلغاء',
      contRemoved: 'اتشال من كمّل المشاهدة',
      contCleared: 'كمّل المشاهدة بقت فاضية',

      hintsDash: 'الأسهم للتنقل · OK للفتح · رجوع للخروج',
      hintsCont: 'OK كمّل · الأصفر (F3) اختيارات (شيل) · ↑ ↓ الصفوف',
      hintsBrowse: 'OK تشغيل · الأحمر (F1) مفضلة · رجوع',
      hintsLiveList: 'OK تشغيل · الأحمر (F1) مفضلة · الأصفر (F3) اختيارات · رجوع',
      hintsCats: 'OK افتح · الأصفر (F3) اختيارات: اخفي، حرّك · رجوع',
      hintsGrid: 'OK التفاصيل · الأحمر (F1) مفضلة · الأصفر (F3) ترتيب: ',
      hintsSearch: 'اكتب بالحروف · الأسهم للتنقل · OK اختار',
      hintsSettings: '↑ ↓ اختار · ← → أو OK غيّر · رجوع',
      hintsSeries: 'OK تشغيل · ← → المواسم · الأحمر (F1) مفضلة · رجوع',
      hintsSeriesEmpty: 'الأحمر (F1) مفضلة · رجوع',
      noEpisodes: 'المسلسل ده لسه مفيهوش حلقات.',
      hintsPlayer: '← → قدّم ورجّع · OK وقّف/شغّل · ↓ زراير تانية · رجوع إخفاء',
      hintsLive: '▲ ▼ غيّر القناة · OK اختار · الأزرق (F4) آخر قناة · رجوع إخفاء',
      hintsLiveRec: '▲ ▼ القنوات · ← → رجّع / قدّم · OK اختار · رجوع إخفاء',
      zapHint: '← → الأقسام · OK تشغيل · رجوع',
      diagHint: 'رجوع للقفل',

      space: 'مسافة',
      del: 'امسح',
      clear: 'مسح',

      now: 'دلوقتي',
      next: 'بعده',
      season: 'الموسم',
      episode: 'حلقة',
      episodes: 'الحلقات',
      ep: 'ح',
      s: 'م',

      play: 'تشغيل',
      resume: 'كمّل من ',
      fromStart: 'من الأول',
      addFav: 'مفضلة',
      inFav: 'في المفضلة',
      watch: 'اتفرج',
      continueEp: 'كمّل ',
      cast: 'الممثلين',
      director: 'الإخراج',

      sort: 'الترتيب',
      sortDefault: 'ترتيب السيرفر',
      sortNew: 'الأحدث',
      sortAz: 'أ - ي',

      playFail: 'القناة دي مش شغالة دلوقتي.',
      playFailVod: 'مش قادرين نشغّل ده دلوقتي.',
      failLive: 'OK جرّب تاني · ▲ ▼ قناة تانية · رجوع خروج',
      failVod: 'OK جرّب تاني · رجوع خروج',
      tryingOther: 'بجرّب صيغة تانية…',
      codecVideo: 'القناة دي بتستخدم فيديو {name}، والمتصفح ده مش بيقدر يشغّله.',
      codecAudio: 'صوت القناة دي {name}، والمتصفح ده مش بيقدر يشغّله.',
      filmCodecVideo: 'الفيلم ده بيستخدم فيديو {name}، والمتصفح ده مش بيقدر يشغّله.',
      filmCodecAudio: 'صوت الفيلم ده {name}، والمتصفح ده مش بيقدر يشغّله.',
      convertedSound: 'صوت محوَّل',
      convertedPicture: 'صورة محوَّلة',
      convertedBoth: 'صوت وصورة محوَّلين',
      codecSlow: 'القناة دي بـ{name}، وده أتقل من إن الجهاز ده يلحق يحوّله.',
      openExternal: 'افتح في مشغّل خارجي',
      externalKeys: 'OK افتح في مشغّل خارجي · رجوع للخروج',
      externalOpened: 'اتفتحت في {name}',
      externalNone: 'مفيش مشغّل خارجي: نزّل VLC أو mpv، أو اكتب مشغّل في الإعدادات.',
      externalMissing: 'المشغّل الخارجي اللي في الإعدادات مش موجود.',
      externalFailed: 'المشغّل الخارجي ماقدرش يشتغل.',
      externalPlayer: 'المشغّل الخارجي',
      externalPlayerHint: 'برنامج المشغّل الخارجي (فاضي: VLC أو mpv)',
      externalAuto: 'VLC أو mpv',
      resumed: 'كمّلنا من ',
      nextEpisode: 'الحلقة اللي بعدها',
      nextIn: 'بعد {n} ث · OK تشغيل دلوقتي',
      noChannel: 'مفيش قناة بالرقم ده',
      pause: 'وقّف',
      resumeBtn: 'شغّل',
      rew10: 'رجوع 10 ث',
      rew30: 'رجوع 30 ث',
      fwd10: 'قدّام 10 ث',
      fwd30: 'قدّام 30 ث',
      nextBtn: 'اللي بعده',
      restart: 'من الأول',
      lrew: 'رجّع',
      lfwd: 'قدّم',
      golive: 'مباشر',
      behind: 'متأخر {n}',
      muted: 'صامت',
      pausedLive: 'متوقف',
      min: 'دقيقة',
      backTo: 'لـ {t} ({d})',
      noArchive: 'القناة دي مباشر بس: السيرفر مش محتفظ بتسجيلات ترجع لها',
      tvGuide: 'دليل البرامج',
      guideUrls: 'عناوين دليل البرامج',
      guideUrlsHint: 'عناوين دليل XMLTV (http أو https)، بينها فواصل',
      guideUrlsKeys: 'Enter حفظ · Esc إلغاء',
      guideUrlsSaved: 'عناوين الدليل:',
      userAgent: 'هوية المشغل (User-Agent)',
      userAgentHint: 'هوية المشغل (User-Agent) اللي قنوات الحساب ده بتتطلب بيها (فاضي: هوية المتصفح)',
      userAgentSaved: 'هوية المشغل:',
      userAgentCleared: 'هوية المشغل: هوية المتصفح',
      guideLoading: 'جاري تحميل الدليل… {n}',
      guideUnavailable: 'الدليل مش متاح',
      guideNone: 'الحساب ده مفيهوش عنوان لدليل البرامج',
      guideRetry: 'حاول تاني',
      noInfo: 'مفيش معلومات',
      startsAt: 'يبدأ {d} الساعة {t}',
      today: 'النهارده',
      tomorrow: 'بكره',
      yesterday: 'امبارح',
      noRecording: 'القناة دي مش محتفظة بتسجيلات',
      tooOld: 'تسجيلات القناة دي مش بترجع للوقت ده',
      guideHint: 'OK مشاهدة · الأحمر (F1) / الأخضر (F2) اليوم · الأصفر (F3) / الأزرق (F4) القسم · رجوع',
      archiveFail: 'السيرفر مقدرش يشغّل التسجيل، رجعنا للمباشر',
      list: 'كل القنوات',
      chUp: 'اللي بعدها',
      chDown: 'اللي قبلها',
      prevCh: 'آخر قناة',
      fav: 'مفضلة',
      audio: 'الصوت',
      subs: 'الترجمة',
      aspect: 'الصورة',
      track: 'تراك',
      off: 'مقفولة',
      noTracks: 'مفيش اختيارات تانية في الفيديو ده',
      arFit: 'الأصلي',
      arFill: 'ملو الشاشة',
      arZoom: 'تكبير',
      sleep: 'مؤقت النوم',
      sleepEnd: 'آخر البرنامج',
      sleepIn: 'هيقفل بعد {n}',
      sleepSoon: 'المشغّل هيقفل بعد دقيقة · OK كمّل فرجة',
      sleepKept: 'مؤقت النوم اتلغى',
      clockSet: 'الساعة',
      clock24: '24 ساعة',
      clock12: '12 ساعة',
      am: 'ص',
      pm: 'م',
      sec_one: 'ثانية',
      sec_two: 'ثانيتين',
      sec_few: '{n} ثواني',
      sec_many: '{n} ثانية',
      min_one: 'دقيقة',
      min_two: 'دقيقتين',
      min_few: '{n} دقائق',
      min_many: '{n} دقيقة',
      hour_one: 'ساعة',
      hour_two: 'ساعتين',
      hour_few: '{n} ساعات',
      hour_many: '{n} ساعة',
      spanJoin: '{h} و{m}',
      stActive: 'شغال',
      stBanned: 'موقوف',
      stDisabled: 'متوقف',
      stExpired: 'منتهي',
      stTrial: 'تجريبي',
      favRow: 'القنوات المفضلة',
      newMovies: 'أفلام جديدة',
      newSeries: 'مسلسلات جديدة',

      lang: 'اللغة',
      format: 'صيغة البث المباشر',
      hideAdult: 'اخفي قنوات الكبار',
      showHidden: 'اعرض المخفي',
      optHide: 'اخفي',
      optShow: 'اظهر',
      optUp: 'طلّع لفوق',
      optDown: 'نزّل لتحت',
      hiddenMark: 'مخفي',
      hiddenSaid: 'اتخفى. من الإعدادات، اعرض المخفي يرجّعه',
      lock: 'القفل العائلي',
      lockOn: 'مفعّل',
      lockOff: 'مش مفعّل',
      lockChange: 'غيّر الرقم السري',
      lockTurnOff: 'وقّف القفل',
      optLock: 'اقفل',
      optUnlock: 'افتح القفل',
      lockedCat: 'مقفول. دوس OK واكتب الرقم السري',
      pinEnter: 'اكتب الرقم السري',
      pinOld: 'اكتب الرقم السري الحالي',
      pinNew: 'اختار رقم سري من 4 أرقام',
      pinAgain: 'اكتب الرقم السري الجديد تاني',
      pinWrong: 'الرقم السري غلط',
      pinShort: 'اكتب الأربع أرقام كلهم',
      pinDiffer: 'الرقمين مش زي بعض. اختار تاني',
      pinWait: 'غلطات كتير. استنى {n} ثانية',
      pinDel: 'امسح',
      pinOk: 'OK',
      pinKeys: 'اكتب بأزرار الأرقام · رجوع يلغي',
      lockSaid: 'القفل العائلي اشتغل',
      lockOffSaid: 'القفل العائلي اتوقف',
      lockFail: 'القفل ما اتحفظش',
      autoplay: 'شغّل آخر قناة أول ما يفتح',
      startTab: 'أول شاشة',
      refresh: 'حدّث القوائم',
      diag: 'معلومات الدعم',
      accounts: 'الحسابات',
      accChoose: 'اختار حساب',
      accInUse: 'شغّال دلوقتي',
      accFile: 'ملف',
      accRename: 'غيّر الاسم',
      accRemove: 'امسح',
      accAdd: 'ضيف حساب',
      accRemoveAsk: 'تمسح حساب {name}؟',
      accRemoveSub: 'المفضلة والمشاهدات والإعدادات بتاعته على الكمبيوتر ده هتتمسح معاه.',
      accRemoved: 'الحساب اتمسح',
      accSame: 'الحساب ده متسجل قبل كده: هنروح له',
      accOffline: 'السيرفر مش بيرد: دي القوائم اللي اتحمّلت قبل كده',
      accNameHint: 'اسم الحساب ده',
      accKeys: 'OK استخدم · ← → غيّر الاسم، امسح · رجوع',
      fileBtn: 'ملف قائمة',
      restoreBtn: 'رجّع نسخة احتياطية',
      errFile: 'مقدرتش أحفظ ملف القائمة على الكمبيوتر ده.',
      backup: 'نسخة احتياطية',
      bkExport: 'صدّر',
      bkPasswords: 'ومعاها الباسوردات',
      bkImport: 'استورد',
      bkPassHint: 'كلمة سر لملف النسخة (بتقفل الملف كله)',
      bkPassAsk: 'كلمة سر ملف النسخة ده',
      bkSaved: 'النسخة الاحتياطية اتحفظت',
      bkDone: 'النسخة اتستوردت: {n} حسابات',
      bkDamaged: 'الملف ده مش نسخة احتياطية، أو بايظ. مفيش حاجة اتغيرت.',
      bkNewer: 'النسخة دي من إصدار أحدث. مفيش حاجة اتغيرت.',
      bkWrong: 'كلمة السر غلط. مفيش حاجة اتغيرت.',
      bkNoPass: 'مفيش كلمة سر. مفيش حاجة اتغيرت.',
      yes: 'أيوه',
      no: 'لأ',
      auto: 'تلقائي',
      refreshed: 'القوائم هتتحمّل من جديد',
      user: 'المستخدم',
      status: 'الحالة',
      expires: 'بينتهي',
      never: 'مفتوح',
      connections: 'الاتصالات',
      subUntil: 'الاشتراك لحد',
      version: 'الإصدار',
      mode: 'الاتصال',
      diagTitle: 'معلومات الدعم'
    }
  };

  // The texts of the current language; Arabic for a language without texts.
  I.t = function () {
    var lang = I.settings && I.settings.lang;
    return typeof lang === 'string' && has(I.TEXT, lang) ? I.TEXT[lang] : I.TEXT.ar;
  };

  // Right to left whenever the Arabic texts are in use (also for a stored
  // language that has no texts), so the layout always matches the words.
  I.rtl = function () { return I.t() === I.TEXT.ar; };

  /* ---------------------------------------------------------- adult names */

  I.ADULT = /xxx|adult|porn|\+ ?18|18 ?\+|للكبار|sex/i;

  /* -------------------------------------------------------------- storage */

  function storage() {
    try { return G.localStorage || null; } catch (e) { return null; }
  }

  I.load = function (key, def) {
    try {
      var ls = storage();
      if (!ls) return def;
      var s = ls.getItem(key);
      if (s === null || s === undefined) return def;
      var v = JSON.parse(s);
      return v === null ? def : v;
    } catch (e) {
      return def;
    }
  };

  // A database of the page's IndexedDB holding the one object store named
  // store: cb(db), or cb(null) where the page has none or refuses it. The
  // caller closes it.
  I.openDb = function (name, store, cb) {
    var req;
    try { req = G.indexedDB.open(name, 1); } catch (e) { cb(null); return; }
    req.onupgradeneeded = function () { req.result.createObjectStore(store); };
    req.onsuccess = function () { cb(req.result); };
    req.onerror = function () { cb(null); };
  };

  I.store = function (key, value) {
    try {
      var ls = storage();
      if (!ls) return;
      var s = JSON.stringify(value);
      if (s === undefined) ls.removeItem(key);
      else ls.setItem(key, s);
    } catch (e) { /* full or refused: the copy in memory stays the truth */ }
  };

  // The saved sign-in is scrambled with the brand's salt so that it is not
  // readable at a glance in the profile folder. This is a reversible
  // scramble, not encryption: anyone with the salt can undo it.
  function scramble(bin) {
    var salt = txt(BRAND.salt);
    if (!salt) throw new Error('no salt');
    var out = [];
    for (var i = 0; i < bin.length; i++) {
      out.push(String.fromCharCode(bin.charCodeAt(i) ^ salt.charCodeAt(i % salt.length)));
    }
    return out.join('');
  }

  // UTF-8 bytes as one character each, and back. Both throw on input that is
  // not valid (a lone surrogate, bytes that are not UTF-8).
  function toBytes(s) { return unescape(encodeURIComponent(s)); }
  function fromBytes(b) { return decodeURIComponent(escape(b)); }

  // An account as the scrambled text it is kept as; '' when it cannot be.
  I.packAccount = function (account) {
    try {
      var text = JSON.stringify(account);
      return typeof text === 'string' ? G.btoa(scramble(toBytes(text))) : '';
    } catch (e) {
      return '';
    }
  };

  // The account back from its scrambled text; null for anything damaged.
  I.unpackAccount = function (d) {
    if (typeof d !== 'string' || !d) return null;
    try {
      var acc = JSON.parse(fromBytes(scramble(G.atob(d))));
      return isObj(acc) ? acc : null;
    } catch (e) {
      return null;
    }
  };

  I.saveAccount = function (account) {
    var d = I.packAccount(account);
    if (d) I.store('iptv.account', { v: 2, d: d });
  };

  I.loadAccount = function () {
    var v = I.load('iptv.account', null);
    if (!isObj(v)) return null;
    if (v.v === 2) return I.unpackAccount(v.d);
    return v;   // a plain record saved by an older version
  };

  /* ------------------------------------------------------------- settings */

  function readSettings() {
    var s = {
      lang: txt(BRAND.lang) || 'ar',
      liveFormat: 'auto',
      hideAdult: true,
      autoplay: false,
      aspect: 'fit',
      startTab: 'home',
      sort: {}
    };
    var stored = I.load('iptv.settings', {});
    if (isObj(stored)) {
      for (var k in stored) if (own.call(stored, k)) s[k] = stored[k];
    }
    if (s.startTab !== 'live') s.startTab = 'home';
    if (!isObj(s.sort)) s.sort = {};
    return s;
  }

  I.settings = readSettings();
  I.saveSettings = function () { I.store('iptv.settings', I.settings); };

  function loadObj(key) { var v = I.load(key, {}); return isObj(v) ? v : {}; }
  function loadList(key) {
    var v = I.load(key, []);
    var out = [];
    if (v instanceof Array) {
      for (var i = 0; i < v.length; i++) if (isObj(v[i])) out.push(v[i]);
    }
    return out;
  }

  I.last = loadObj('iptv.last');   // replaced by the account's once one is in use

  /* -------------------------------------------------------------- helpers */

  I.$ = function (id) {
    var doc = G.document;
    return doc ? doc.getElementById(id) : null;
  };

  I.setText = function (id, v) {
    var el = I.$(id);
    if (el) el.textContent = txt(v);
  };

  // Writes only what changes: every write restyles the element.
  I.setHidden = function (el, hidden) {
    if (el && el.hidden !== !!hidden) el.hidden = !!hidden;
  };

  // Turns one class of an element on or off and leaves its others.
  I.setClass = function (el, name, on) {
    if (!el) return;
    var cls = ' ' + el.className + ' ', has = cls.indexOf(' ' + name + ' ') >= 0;
    if (on && !has) el.className = (el.className ? el.className + ' ' : '') + name;
    if (!on && has) el.className = cls.replace(' ' + name + ' ', ' ').replace(/^\s+|\s+$/g, '');
  };

  // Gives an element exactly these classes, written only when they change.
  I.setClasses = function (el, names) {
    if (el && el.className !== names) el.className = names;
  };

  I.extend = function (target, source) {
    if (source) {
      for (var k in source) if (own.call(source, k)) target[k] = source[k];
    }
    return target;
  };

  I.esc = function (v) {
    return txt(v).replace(/&/g, '&amp;').replace(/</g, '&lt;')
      .replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  };

  function dateOf(t) {
    if (t instanceof Date) return t;
    return new Date(t === undefined || t === null ? now() : num(t) || 0);
  }

  // Every time of day the page shows goes through here, in the viewer's
  // choice of a 24-hour or a 12-hour clock.
  I.clock = function (t) {
    var d = dateOf(t), h = d.getHours();
    if (!(I.settings && I.settings.clock === '12')) return pad2(h) + ':' + pad2(d.getMinutes());
    return (h % 12 || 12) + ':' + pad2(d.getMinutes()) + ' ' + (h < 12 ? I.t().am : I.t().pm);
  };

  I.dateText = function (t) {
    var d = dateOf(t);
    return d.getDate() + '/' + (d.getMonth() + 1) + '/' + d.getFullYear();
  };

  I.dur = function (sec) {
    var s = Math.floor(num(sec));
    if (!(s > 0)) s = 0;
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return h > 0 ? h + ':' + pad2(m) + ':' + pad2(r) : m + ':' + pad2(r);
  };

  // A position in a title, and how far it is of the whole: "10:48 / 40:00"
  // on every card, button and bar.
  I.posText = function (pos, total) {
    var d = num(total);
    return I.dur(pos) + (d > 0 ? ' / ' + I.dur(d) : '');
  };

  // Arabic counts take one of four forms: one, two (the dual), 3 to 10
  // (the plural) and 11 and above (the singular); hundreds start over
  // (103 takes the plural, 111 and 100 the singular). English texts carry
  // the same four keys.
  I.plural = function (n) {
    n = Math.abs(Math.floor(num(n) || 0));
    var h = n % 100;
    return n === 1 ? 'one' : n === 2 ? 'two' : h >= 3 && h <= 10 ? 'few' : 'many';
  };

  // A number with its unit in the current language: unit is the base of the
  // four texts unit_one, unit_two, unit_few and unit_many.
  I.count = function (n, unit) {
    var t = I.t(), v = Math.floor(num(n) || 0), k = unit + '_' + I.plural(v);
    return has(t, k) ? I.fill(t[k], { n: v }) : String(v);
  };

  // How long a title lasts, in words: "45 s", "2 min", "1 h 20 min". A
  // provider's "01:20:00" is read the same way.
  I.span = function (sec) {
    var s = num(sec);
    if (!(s >= 0)) {
      var m = /^\s*(?:(\d+):)?(\d{1,2}):(\d{2})\s*$/.exec(txt(sec));
      if (!m) return txt(sec);
      s = (+m[1] || 0) * 3600 + (+m[2]) * 60 + (+m[3]);
    }
    s = Math.floor(s);
    if (s < 60) return s > 0 ? I.count(s, 'sec') : '';
    var h = Math.floor(s / 3600), mi = Math.round((s % 3600) / 60);
    if (mi === 60) { h++; mi = 0; }
    if (!h) return I.count(mi, 'min');
    if (!mi) return I.count(h, 'hour');
    return I.fill(I.t().spanJoin, { h: I.count(h, 'hour'), m: I.count(mi, 'min') });
  };

  // The letter that stands in for a missing logo: the first letter or digit
  // of the name, after the Arabic article, so that "الجزيرة" shows "ج"
  // rather than the "ا" that half of all Arabic names begin with.
  I.initial = function (name) {
    var s = txt(name).replace(/^[\s\u200e\u200f!-\/:-@\[-`{-~\u00a0-\u00bf\u2000-\u2bff]+/, '');
    if (/^[\u0627\u0671]\u0644[\u0621-\u063a\u0641-\u064a\u066e-\u06d3]/.test(s)) s = s.substring(2);
    var c = s.charCodeAt(0);
    return c >= 0xD800 && c <= 0xDBFF ? s.substring(0, 2) : s.charAt(0).toUpperCase();
  };

  // Names of languages as tracks and providers give them: ISO 639-1 and
  // 639-2 codes, and the language's own or English name. Each row: the
  // English name, the Arabic name, then the codes and other names.
  var LANGS = [
    ['Arabic', 'العربية', 'ar', 'ara', 'عربي', 'عربى'],
    ['English', 'الإنجليزية', 'en', 'eng'],
    ['French', 'الفرنسية', 'fr', 'fre', 'fra', 'français', 'francais'],
    ['German', 'الألمانية', 'de', 'ger', 'deu', 'deutsch'],
    ['Spanish', 'الإسبانية', 'es', 'spa', 'español', 'espanol'],
    ['Italian', 'الإيطالية', 'it', 'ita', 'italiano'],
    ['Portuguese', 'البرتغالية', 'pt', 'por', 'português', 'portugues'],
    ['Russian', 'الروسية', 'ru', 'rus', 'русский'],
    ['Turkish', 'التركية', 'tr', 'tur', 'türkçe', 'turkce'],
    ['Persian', 'الفارسية', 'fa', 'per', 'fas', 'farsi', 'فارسی'],
    ['Urdu', 'الأردية', 'ur', 'urd', 'اردو'],
    ['Hindi', 'الهندية', 'hi', 'hin', 'हिन्दी'],
    ['Kurdish', 'الكردية', 'ku', 'kur', 'kurdî'],
    ['Hebrew', 'العبرية', 'he', 'heb', 'עברית'],
    ['Greek', 'اليونانية', 'el', 'gre', 'ell', 'ελληνικά'],
    ['Dutch', 'الهولندية', 'nl', 'dut', 'nld', 'nederlands'],
    ['Swedish', 'السويدية', 'sv', 'swe', 'svenska'],
    ['Polish', 'البولندية', 'pl', 'pol', 'polski'],
    ['Chinese', 'الصينية', 'zh', 'chi', 'zho', '中文'],
    ['Japanese', 'اليابانية', 'ja', 'jpn', '日本語'],
    ['Korean', 'الكورية', 'ko', 'kor', '한국어'],
    ['Indonesian', 'الإندونيسية', 'id', 'ind', 'bahasa indonesia'],
    ['Malay', 'الملايو', 'ms', 'may', 'msa', 'bahasa melayu'],
    ['Bengali', 'البنغالية', 'bn', 'ben', 'বাংলা'],
    ['Somali', 'الصومالية', 'so', 'som', 'soomaali'],
    ['Amharic', 'الأمهرية', 'am', 'amh', 'አማርኛ']
  ];
  var langIndex = null;
  function langRow(v) {
    if (!langIndex) {
      langIndex = {};
      for (var i = 0; i < LANGS.length; i++) {
        for (var j = 0; j < LANGS[i].length; j++) langIndex['~' + LANGS[i][j].toLowerCase()] = LANGS[i];
      }
    }
    // "en-US", "ara_EG": the language is the part before the region
    var k = txt(v).replace(/^\s+|\s+$/g, '').toLowerCase();
    var row = langIndex['~' + k];
    if (!row && /^[a-z]{2,3}[-_][a-z0-9]+$/.test(k)) row = langIndex['~' + k.split(/[-_]/)[0]];
    return row || null;
  }

  // The name of a language in the interface's language, from a code or a
  // name; '' for what is not a language. Codes the table lacks are asked of
  // the browser's Intl.DisplayNames where it has one (newer browsers only).
  I.langName = function (v) {
    var row = langRow(v), ar = I.rtl();
    if (row) return row[ar ? 1 : 0];
    var code = txt(v).replace(/^\s+|\s+$/g, '').toLowerCase().split(/[-_]/)[0];
    var Intl = G.Intl;
    if (!/^[a-z]{2,3}$/.test(code) || !Intl || typeof Intl.DisplayNames !== 'function') return '';
    try {
      var name = new Intl.DisplayNames([ar ? 'ar' : 'en'], { type: 'language', fallback: 'none' }).of(code);
      return typeof name === 'string' ? name : '';
    } catch (e) {
      return '';
    }
  };

  I.img = function (u) {
    return typeof u === 'string' && /^https?:\/\//i.test(u) ? u : '';
  };

  I.fill = function (text, params) {
    return txt(text).replace(/\{([A-Za-z0-9_]+)\}/g, function (m, name) {
      return has(params, name) && params[name] !== undefined ? txt(params[name]) : m;
    });
  };

  var toastTimer = null;
  I.toast = function (msg, ms) {
    var el = I.$('toast');
    if (!el) return;
    el.textContent = txt(msg);
    el.hidden = false;
    if (toastTimer) G.clearTimeout(toastTimer);
    toastTimer = G.setTimeout(function () {
      toastTimer = null;
      el.hidden = true;
    }, ms > 0 ? ms : 2500);
  };

  I.SCREENS = ['login', 'chooser', 'browse', 'movie', 'seriesPage', 'player'];
  I.screen = 'login';
  I.show = function (id) {
    if (I.SCREENS.indexOf(id) < 0) return;
    for (var i = 0; i < I.SCREENS.length; i++) {
      var el = I.$(I.SCREENS[i]);
      if (el) el.hidden = I.SCREENS[i] !== id;
    }
    I.screen = id;
  };

  I.norm = function (v) {
    return txt(v).toLowerCase()
      .replace(/[\u064B-\u0652\u0640\u0670]/g, '')
      .replace(/[\u0622\u0623\u0625\u0671]/g, '\u0627')
      .replace(/\u0629/g, '\u0647')
      .replace(/[\u0649\u0626]/g, '\u064A')
      .replace(/\u0624/g, '\u0648')
      .replace(/\s+/g, ' ')
      .replace(/^ | $/g, '');
  };

  // Focus follows the pointer only while it really moves: browsers also
  // report mouse-over when the page changes under a resting pointer.
  var ptrX = null, ptrY = null, ptrMoved = 0;
  I.hovering = function (e) {
    if (e) {
      if (ptrX === null) {
        ptrX = e.screenX; ptrY = e.screenY;
        return false;
      }
      if (e.screenX !== ptrX || e.screenY !== ptrY) {
        ptrX = e.screenX; ptrY = e.screenY; ptrMoved = now();
        return true;
      }
    }
    return now() - ptrMoved < 400;
  };
  if (G.document && G.document.addEventListener) {
    // a click that scrolls the page must not hand the focus to whatever
    // then comes under the resting pointer: only a new move counts
    G.document.addEventListener('mousedown', function () { ptrMoved = 0; }, true);
    G.document.addEventListener('mousemove', function (e) {
      if (ptrX === null) {
        ptrX = e.screenX; ptrY = e.screenY;
      } else if (e.screenX !== ptrX || e.screenY !== ptrY) {
        ptrX = e.screenX; ptrY = e.screenY; ptrMoved = now();
      }
    }, true);
  }

  // How far the provider's local clock runs ahead of UTC, in quarter hours.
  I.serverOffset = function () {
    var si = I.info && I.info.server_info;
    if (!si || typeof si !== 'object') return 0;
    var m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(txt(si.time_now));
    var ts = num(si.timestamp_now);
    if (!m || !ts) return 0;
    var wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
    return Math.round((wall - ts * 1000) / 900000) * 900000 + 0;
  };

  /* ---------------------------------------------------------------- items */

  function rowOf(r) { return r !== null && typeof r === 'object' ? r : {}; }
  // An id or a rating as sent, a text or a number; any other type is none.
  function plain(v) { return typeof v === 'string' || (typeof v === 'number' && isFinite(v)) ? v : ''; }

  I.liveItem = function (r) {
    r = rowOf(r);
    var archive = 0;
    if (txt(r.tv_archive) === '1') {
      archive = num(r.tv_archive_duration);
      if (!(archive >= 1)) archive = 1;
    }
    var it = {
      kind: 'live',
      id: plain(r.stream_id),
      name: txt(r.name),
      icon: I.img(r.stream_icon),
      num: num(r.num) || 0,
      cat: txt(r.category_id),
      adult: txt(r.is_adult) === '1',
      archive: archive,
      url: txt(r._url)
    };
    // what the programme guide matches the channel by, and a playlist's
    // catch-up rule; only when the provider gives them
    var tvgId = txt(r.epg_channel_id), tvgName = txt(r._tvgName), shift = num(r._shift);
    if (tvgId) it.tvgId = clip(tvgId);
    if (tvgName) it.tvgName = clip(tvgName);
    if (shift) it.shift = shift;
    var cu = r._catchup;
    if (archive && cu && typeof cu === 'object') it.cu = { type: txt(cu.type), source: clip(cu.source) };
    ownHeaders(it, r._headers);
    return it;
  };

  // A playlist stream's own request headers ([name, value] pairs, see
  // xtream.js), only when it has some.
  function ownHeaders(it, list) {
    if (!(list instanceof Array)) return;
    var out = [];
    for (var i = 0; i < list.length && out.length < 32; i++) {
      var h = list[i];
      if (h instanceof Array && typeof h[0] === 'string' && typeof h[1] === 'string') out.push([h[0], h[1]]);
    }
    if (out.length) it.headers = out;
  }

  I.vodItem = function (r) {
    r = rowOf(r);
    var it = {
      kind: 'vod',
      id: plain(r.stream_id),
      name: txt(r.name),
      icon: I.img(r.stream_icon),
      ext: txt(r.container_extension) || 'mp4',
      rating: plain(r.rating),
      cat: txt(r.category_id),
      adult: txt(r.is_adult) === '1',
      added: num(r.added) || 0,
      url: txt(r._url)
    };
    ownHeaders(it, r._headers);
    return it;
  };

  I.seriesItem = function (r) {
    r = rowOf(r);
    return {
      kind: 'series',
      id: plain(r.series_id),
      name: txt(r.name),
      icon: I.img(r.cover),
      rating: plain(r.rating),
      cat: txt(r.category_id),
      added: num(r.last_modified) || 0
    };
  };

  I.key = function (item) {
    return item ? txt(item.kind) + ':' + txt(item.id) : '';
  };

  var SLIM = ['kind', 'id', 'name', 'icon', 'num', 'ext', 'cat', 'rating', 'tvgId', 'tvgName', 'shift', 'cu', 'headers'];
  I.slim = function (item) {
    var out = {};
    item = rowOf(item);
    for (var i = 0; i < SLIM.length; i++) {
      if (item[SLIM[i]] !== undefined) out[SLIM[i]] = item[SLIM[i]];
    }
    out.archive = item.archive === undefined ? 0 : item.archive;
    out.url = item.url === undefined ? '' : item.url;
    return out;
  };

  /* ------------------------------------------------------- personal lists */

  var MAX_FAVS = 500, MAX_RECENT = 30, MAX_RESUME = 300, MAX_CONT = 30, MAX_WATCHED = 3000;
  var WATCHED_GAP = 90, MIN_RESUME = 30;

  // Each account keeps its lists under keys of its own; before any account
  // is chosen (and in a profile of an older version) they are the plain
  // iptv.* keys.
  var dataFor = '';
  function dataKey(part) { return dataFor ? 'iptv.a.' + dataFor + '.' + part : 'iptv.' + part; }
  I.dataKey = dataKey;
  I.DATA_PARTS = ['favs', 'recent', 'resume', 'continue', 'watched', 'last'];

  I.favs = loadList(dataKey('favs'));
  I.recent = loadList(dataKey('recent'));
  I.resumeAt = loadObj(dataKey('resume'));
  I.cont = loadList(dataKey('continue'));
  I.watched = loadObj(dataKey('watched'));

  function refill(list, from) {
    list.length = 0;
    for (var i = 0; i < from.length; i++) list.push(from[i]);
  }
  function refillMap(map, from) {
    clearMap(map);
    for (var k in from) if (own.call(from, k)) map[k] = from[k];
  }

  // The lists of another account, swapped in place: screens keep their
  // references and see the other account's entries.
  I.useAccountData = function (id) {
    dataFor = txt(id);
    refill(I.favs, loadList(dataKey('favs')));
    refill(I.recent, loadList(dataKey('recent')));
    refill(I.cont, loadList(dataKey('continue')));
    refillMap(I.resumeAt, loadObj(dataKey('resume')));
    refillMap(I.watched, loadObj(dataKey('watched')));
    refillMap(I.last, loadObj(dataKey('last')));
  };
  I.dataOwner = function () { return dataFor; };
  I.saveLast = function () { I.store(dataKey('last'), I.last); };

  // Lists are changed in place, so that screens holding a reference to one
  // of them always see the current entries.
  function dropKey(list, k) {
    for (var i = list.length - 1; i >= 0; i--) {
      if (I.key(list[i]) === k) list.splice(i, 1);
    }
  }
  function findKey(list, k) {
    for (var i = 0; i < list.length; i++) if (I.key(list[i]) === k) return list[i];
    return null;
  }
  function cut(list, max) { if (list.length > max) list.splice(max, list.length - max); }
  // Maps keep the order of first insertion; the oldest entries go first.
  function cutMap(map, max) {
    var keys = Object.keys(map);
    for (var i = 0; i < keys.length - max; i++) delete map[keys[i]];
  }
  function clearMap(map) {
    var keys = Object.keys(map);
    for (var i = 0; i < keys.length; i++) delete map[keys[i]];
  }

  I.isFav = function (item) {
    return !!item && findKey(I.favs, I.key(item)) !== null;
  };

  I.toggleFav = function (item) {
    if (!item || typeof item !== 'object' ||
        (item.kind !== 'live' && item.kind !== 'vod' && item.kind !== 'series')) return false;
    var k = I.key(item);
    if (findKey(I.favs, k)) {
      dropKey(I.favs, k);
      I.toast(I.t().favRemoved);
    } else {
      I.favs.unshift(I.slim(item));
      I.toast(I.t().favAdded);
    }
    cut(I.favs, MAX_FAVS);
    I.store(dataKey('favs'), I.favs);
    return true;
  };

  // Moves a favourite one place (dir -1 or 1) among those of its kind: the
  // stored list's order is the order shown. False when it cannot move.
  I.moveFav = function (item, dir) {
    var k = I.key(item), from = -1, i;
    for (i = 0; i < I.favs.length; i++) if (I.key(I.favs[i]) === k) from = i;
    if (from < 0) return false;
    for (i = from + dir; i >= 0 && i < I.favs.length; i += dir) if (I.favs[i].kind === I.favs[from].kind) break;
    if (i < 0 || i >= I.favs.length) return false;
    var f = I.favs.splice(from, 1)[0];
    I.favs.splice(i, 0, f);
    I.store(dataKey('favs'), I.favs);
    return true;
  };

  I.addRecent = function (item) {
    if (!item || typeof item !== 'object') return;
    dropKey(I.recent, I.key(item));
    I.recent.unshift(I.slim(item));
    cut(I.recent, MAX_RECENT);
    I.store(dataKey('recent'), I.recent);
  };

  I.savePos = function (item, pos, total) {
    if (!item || typeof item !== 'object' || (item.kind !== 'vod' && item.kind !== 'episode')) return;
    total = num(total);
    if (!(total > 0) || !isFinite(total)) return;
    pos = num(pos) || 0;
    if (pos < 0) pos = 0;
    var k = I.key(item);
    dropKey(I.cont, k);
    if (pos >= total - WATCHED_GAP) {
      delete I.resumeAt[k];
      I.watched[k] = 1;
      cutMap(I.watched, MAX_WATCHED);
      I.store(dataKey('watched'), I.watched);
    } else if (pos > MIN_RESUME) {
      I.resumeAt[k] = Math.floor(pos);
      var e = {
        kind: item.kind, id: item.id, name: item.name, icon: item.icon, ext: item.ext,
        pos: Math.floor(pos), dur: Math.floor(total)
      };
      // A playlist's items have no address that could be built from their
      // id, so the card keeps the one the item came with.
      if (item.url) e.url = item.url;
      // what the parental lock judges a film by, when it has it
      if (item.cat !== undefined) e.cat = item.cat;
      if (item.adult === true) e.adult = true;
      if (item.kind === 'episode') {
        e.seriesId = item.seriesId;
        e.seriesName = item.seriesName;
        e.seriesIcon = item.seriesIcon;
        e.season = item.season;
        e.num = item.num;
      }
      e.t = now();
      I.cont.unshift(e);
    }
    cut(I.cont, MAX_CONT);
    cutMap(I.resumeAt, MAX_RESUME);
    I.store(dataKey('resume'), I.resumeAt);
    I.store(dataKey('continue'), I.cont);
  };

  I.forgetPos = function (item) {
    if (!item || typeof item !== 'object') return;
    var k = I.key(item);
    delete I.resumeAt[k];
    dropKey(I.cont, k);
    I.store(dataKey('resume'), I.resumeAt);
    I.store(dataKey('continue'), I.cont);
  };

  I.clearContinue = function () {
    for (var i = 0; i < I.cont.length; i++) delete I.resumeAt[I.key(I.cont[i])];
    I.cont.length = 0;
    I.store(dataKey('resume'), I.resumeAt);
    I.store(dataKey('continue'), I.cont);
  };

  I.progressOf = function (item) {
    var e = item ? findKey(I.cont, I.key(item)) : null;
    if (!e) return 0;
    var d = num(e.dur), p = num(e.pos) || 0;
    if (!(d > 0)) return 0;
    var pct = Math.round(100 * p / d);
    return pct > 100 ? 100 : (pct > 0 ? pct : 0);
  };

  /* ---------------------------------------------------------------- icons */

  // Each icon is one filled path on a 24 x 24 grid (holes wound the other
  // way), drawn in the current text colour at 1 em.
  var ICONS = {
    play: 'M8 5v14l11-7z',
    pause: 'M6 5h4v14H6zM14 5h4v14h-4z',
    rew: 'M11.5 6v12L3 12zM21 6v12l-8.5-6z',
    fwd: 'M3 6v12l8.5-6zM12.5 6v12l8.5-6z',
    next: 'M5 6v12l9-6zM16 6h3v12h-3z',
    audio: 'M3 9h4l5-4v14l-5-4H3zM15.5 7.5a6.4 6.4 0 0 1 0 9l-1.4-1.4a4.4 4.4 0 0 0 0-6.2z',
    mute: 'M3 9h4l5-4v14l-5-4H3zM15 9.4l1.4-1.4 2.1 2.1 2.1-2.1 1.4 1.4-2.1 2.1 2.1 2.1-1.4 1.4-2.1-2.1-2.1 2.1-1.4-1.4 2.1-2.1z',
    subs: 'M3 5h18a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1zM4 7v10h16V7zM6 10h8v2H6zM6 13.5h5v2H6zM13 13.5h5v2h-5z',
    aspect: 'M2 4h20v16H2zM3.5 5.5v13h17v-13zM5 7h5v1.5H6.5V11H5zM19 17h-5v-1.5h3.5V13H19z',
    restart: 'M12 5A8 8 0 1 1 4 13H6A6 6 0 1 0 12 7zM12 2v8L7.5 6z',
    list: 'M4 6h16v2H4zM4 11h16v2H4zM4 16h16v2H4z',
    star: 'M12 2.5l2.9 6.1 6.6.8-4.9 4.6 1.3 6.6L12 17.3l-5.9 3.3 1.3-6.6-4.9-4.6 6.6-.8z',
    tv: 'M3 8h18a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1zM4 10v8h16v-8zM10.8 8L6.3 3.4l1.1-1L12 6.9l4.6-4.5 1.1 1L13.2 8z',
    film: 'M3 3h18v18H3zM7.5 5v14h9V5zM4.5 5v2H6V5zM4.5 9v2H6V9zM4.5 13v2H6v-2zM4.5 17v2H6v-2zM18 5v2h1.5V5zM18 9v2h1.5V9zM18 13v2h1.5v-2zM18 17v2h1.5v-2z',
    series: 'M6 2.5h12V4H6zM4 5.3h16v1.5H4zM2 8h20v13H2zM3.5 9.5v10h17v-10zM10 11.5v6l5-3z',
    search: 'M10 3a7 7 0 1 1 0 14a7 7 0 1 1 0-14zM10 5a5 5 0 1 0 0 10a5 5 0 1 0 0-10zM14.2 15.6l1.4-1.4 5.9 5.9-1.4 1.4z',
    gear: 'M10.13 4.22L10.19 1.66L13.81 1.66L13.87 4.22A8 8 0 0 1 16.18 5.18L18.04 3.41L20.59 5.96L18.82 7.82A8 8 0 0 1 19.78 10.13L22.34 10.19L22.34 13.81L19.78 13.87A8 8 0 0 1 18.82 16.18L20.59 18.04L18.04 20.59L16.18 18.82A8 8 0 0 1 13.87 19.78L13.81 22.34L10.19 22.34L10.13 19.78A8 8 0 0 1 7.82 18.82L5.96 20.59L3.41 18.04L5.18 16.18A8 8 0 0 1 4.22 13.87L1.66 13.81L1.66 10.19L4.22 10.13A8 8 0 0 1 5.18 7.82L3.41 5.96L5.96 3.41L7.82 5.18A8 8 0 0 1 10.13 4.22zM12 8.5a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7z',
    grid: 'M2 4h20v16H2zM3.5 5.5v3h5v-3zM10 5.5v3h10.5v-3zM3.5 10v3h8.5v-3zM13.5 10v3h7v-3zM3.5 14.5v4h4v-4zM9 14.5v4h11.5v-4z',
    history: 'M12 5A8 8 0 1 1 4 13H6A6 6 0 1 0 12 7zM12 2v8L7.5 6zM11 9h2v3.6l2.8 1.7-1 1.7L11 13.7z',
    user: 'M12 3a4.5 4.5 0 1 1 0 9a4.5 4.5 0 1 1 0-9zM3 21c0-4.4 4-7 9-7s9 2.6 9 7z',
    up: 'M12 6l8 11H4z',
    down: 'M12 18L4 7h16z',
    trash: 'M9 3h6v1.5h5v2H4v-2h5zM5.5 8h13l-1 13h-11zM9 10.5v8h1.5v-8zM13.5 10.5v8H15v-8z',
    more: 'M12 3a2 2 0 1 1 0 4a2 2 0 1 1 0-4zM12 10a2 2 0 1 1 0 4a2 2 0 1 1 0-4zM12 17a2 2 0 1 1 0 4a2 2 0 1 1 0-4z',
    close: 'M5.6 4.2L12 10.6l6.4-6.4 1.4 1.4-6.4 6.4 6.4 6.4-1.4 1.4-6.4-6.4-6.4 6.4-1.4-1.4 6.4-6.4-6.4-6.4z',
    moon: 'M14 3a9 9 0 1 0 7 14.6A7.5 7.5 0 0 1 14 3z',
    lock: 'M7 10V7a5 5 0 0 1 10 0v3h2v11H5V10zM9 10h6V7a3 3 0 0 0-6 0z',
    // The brand monogram: a T whose stem stands beside a play triangle.
    tavrin: 'M3 3h18v4.5H3zM6 7.5h4.5V21H6zM12.5 10v10.5l8.5-5.25z'
  };

  I.icon = function (name) {
    var d = typeof name === 'string' && own.call(ICONS, name) ? ICONS[name] : '';
    return '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true" focusable="false">' +
      '<path fill="currentColor" d="' + d + '"/></svg>';
  };
}(this));
