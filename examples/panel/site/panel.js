// The demo panel. It treats the shell as the real panel does: speech goes to the host window only
// after the host has answered a ping (otherwise the web view's own speech synthesis speaks), an
// update is downloaded by the page and handed over in base64 pieces, and the application's name
// and version come from the shell's built-in services.
(() => {
  'use strict';

  const PING_WAIT_MS = 1000;       // no pong by then: the page speaks for itself
  const PIECE = 256 * 1024;        // installer bytes per talvo_update_chunk call
  const INSTALLER_URL = '/dl/TalvoDemo.AppImage';
  const INSTALLER_NAME = INSTALLER_URL.slice(INSTALLER_URL.lastIndexOf('/') + 1);
  const SAMPLES = {
    'fa-IR': 'سلام! این صدا از موتور گفتار میز کار شما می‌آید.',
    'en-US': 'Hello! This voice comes from the speech engine of your desktop.',
  };

  // ---- faces: the page speaks the user's language (the web view's, which follows the
  // desktop's locale), Persian or English. Each text of the page by its key; {name} slots are
  // filled in, and names from outside sit in Unicode isolates so each keeps its direction.
  const FACES = {
    en: {
      dir: 'ltr',
      'title': 'Talvo demo panel',
      'asking': 'Asking the shell who it is…',
      'speech': 'Speech',
      'engine': 'Engine:',
      'text': 'Text',
      'language': 'Language',
      'persian': 'Persian (fa-IR)',
      'english': 'English (en-US)',
      'rate': 'Rate',
      'speak': 'Speak',
      'stop': 'Stop',
      'update': 'Update',
      'update-before': 'Downloads ',
      'update-after': ' and its signature from the demo server, hands both to the shell piece ' +
                      'by piece and asks it to start the installer. The shell closes once the ' +
                      'installer is running.',
      'install': 'Download and install',
      'not-started': 'Not started.',
      'activity': 'Activity',
      'engine-probing': 'looking for native speech…',
      'engine-native': 'native: the desktop speech engine, through the shell',
      'engine-web': 'web speech: the web view\'s own speech synthesis',
      'engine-none': 'none: neither the shell nor the web view can speak',
      'no-shell': 'Not running in the desktop shell: no application information.',
      'running-in': 'Running in {name} {version}.',
      'no-answer': 'The shell did not say who it is: {error}',
      'downloading': 'Downloading the installer and its signature…',
      'received': 'Received {received} of {total} bytes.',
      'received-percent': 'Received {received} of {total} bytes ({percent} %).',
      'checking': 'Checking the signature and starting the installer…',
      'started': 'The installer is running ({path}); the shell closes in a moment.',
      'failed': 'Update failed: {error}',
    },
    fa: {
      dir: 'rtl',
      'title': 'پنل نمایشی Talvo',
      'asking': 'پرسش از پوسته دربارهٔ نام و نسخهٔ آن…',
      'speech': 'گفتار',
      'engine': 'موتور:',
      'text': 'متن',
      'language': 'زبان',
      'persian': 'فارسی (fa-IR)',
      'english': 'انگلیسی (en-US)',
      'rate': 'سرعت',
      'speak': 'خواندن',
      'stop': 'توقف',
      'update': 'به‌روزرسانی',
      'update-before': 'پروندهٔ ',
      'update-after': ' و امضای آن را از سرور نمایشی بارگیری می‌کند، تکه‌تکه به پوسته می‌دهد ' +
                      'و از آن می‌خواهد نصب‌کننده را اجرا کند. پوسته پس از اجرای نصب‌کننده ' +
                      'بسته می‌شود.',
      'install': 'بارگیری و نصب',
      'not-started': 'شروع نشده است.',
      'activity': 'رویدادها',
      'engine-probing': 'در جست‌وجوی گفتار بومی…',
      'engine-native': 'بومی: موتور گفتار میز کار، از راه پوسته',
      'engine-web': 'گفتار وب: موتور گفتار خود نمای وب',
      'engine-none': 'هیچ: نه پوسته می‌تواند بخواند و نه نمای وب',
      'no-shell': 'بیرون از پوستهٔ میز کار: از برنامه خبری نیست.',
      'running-in': 'در حال اجرا در {name} {version}.',
      'no-answer': 'پوسته نگفت کیست: {error}',
      'downloading': 'بارگیری نصب‌کننده و امضای آن…',
      'received': '{received} از {total} بایت دریافت شد.',
      'received-percent': '{received} از {total} بایت دریافت شد ({percent}٪).',
      'checking': 'بررسی امضا و اجرای نصب‌کننده…',
      'started': 'نصب‌کننده در حال اجراست ({path})؛ پوسته به‌زودی بسته می‌شود.',
      'failed': 'به‌روزرسانی انجام نشد: {error}',
    },
  };
  const faceName = /^fa\b/i.test(navigator.language || '') ? 'fa' : 'en';
  const face = FACES[faceName];
  // Persian writes its own digits; English keeps the plain ones.
  const number = faceName === 'fa' ? (n) => Number(n).toLocaleString('fa-IR', {useGrouping: false})
                                   : (n) => String(n);
  const decimal = faceName === 'fa'
    ? (n) => Number(n).toLocaleString('fa-IR', {minimumFractionDigits: 1, maximumFractionDigits: 1})
    : (n) => Number(n).toFixed(1);
  const isolate = (name) => '\u2068' + name + '\u2069';
  function t(key, values = {}) {
    return face[key].replace(/\{(\w+)\}/g, (_, name) => values[name]);
  }
  function showFace() {
    document.documentElement.lang = faceName;
    document.documentElement.dir = face.dir;
    for (const element of document.querySelectorAll('[data-text]')) {
      element.textContent = face[element.dataset.text];
    }
  }

  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const shell = window.__TALVO_SHELL__ || null;
  const webSpeech = 'speechSynthesis' in window ? window.speechSynthesis : null;

  // Two optional query members: `report`, a same-origin address that receives every activity
  // line as JSON, and `autorun`, buttons to press by themselves in order (speak, stop, update).
  // The demo command's unattended mode uses them; without them the page only waits for clicks.
  const query = new URLSearchParams(location.search);
  const reportTo = sameOrigin(query.get('report'));
  const autorun = (query.get('autorun') || '').split(',').filter(Boolean);

  function sameOrigin(address) {
    if (!address) return null;
    try {
      const url = new URL(address, location.href);
      return url.origin === location.origin ? url.href : null;
    } catch (_) {
      return null;
    }
  }

  // The shell rejects with its failure text, a plain string; anything else is our own fault.
  function errorText(e) {
    if (typeof e === 'string') return e;
    return String((e && e.message) || e);
  }

  // ---- activity log

  let reported = Promise.resolve();
  function log(kind, details = {}) {
    const line = document.createElement('li');
    const extra = Object.keys(details).length ? ' ' + JSON.stringify(details) : '';
    line.textContent = `${new Date().toLocaleTimeString()}  ${kind}${extra}`;
    $('log').append(line);
    line.scrollIntoView({block: 'nearest'});
    if (reportTo) {
      // One after the other, so the receiver sees them in the order they happened.
      const body = JSON.stringify({kind, ...details});
      reported = reported.then(() => fetch(reportTo, {
        method: 'POST', body, keepalive: true, headers: {'content-type': 'text/plain'},
      }).catch(() => {}));
    }
  }

  // ---- application information

  async function showAppInfo() {
    const info = $('app-info');
    if (!shell) {
      info.textContent = t('no-shell');
      log('app-info', {shell: false});
      return;
    }
    try {
      const [name, version] = await Promise.all([shell.invoke('app.name'), shell.invoke('app.version')]);
      info.textContent = t('running-in', {name: isolate(name), version: isolate(version)});
      log('app-info', {name, version});
    } catch (e) {
      info.textContent = t('no-answer', {error: isolate(errorText(e))});
      log('app-info-failed', {error: errorText(e)});
    }
  }

  // ---- speech

  // "probing" until the host answers the ping ("native") or the wait is over ("web" when the
  // web view can speak, "none" when it cannot). A late pong still switches to native speech.
  let engine = 'probing';
  let engineDecided;
  const engineKnown = new Promise((resolve) => { engineDecided = resolve; });

  function setEngine(next) {
    engine = next;
    $('engine').textContent = t('engine-' + next);
    log('engine', {engine: next});
    engineDecided();
  }

  function postToHost(message) {
    window.parent.postMessage(message, '*');
  }

  window.addEventListener('message', (ev) => {
    // Our own speak/stop/ping come back to this window too; only the host's pong matters.
    if (ev.source !== window.parent || !ev.data || ev.data.type !== 'talvo.tts.pong') return;
    if (engine !== 'native') setEngine('native');
  });

  function speak() {
    const text = $('text').value.trim();
    const lang = $('lang').value;
    const rate = Number($('rate').value);
    if (!text) {
      log('speak-skipped', {reason: 'no text'});
      return;
    }
    if (engine === 'native') {
      postToHost({type: 'talvo.tts.speak', text, lang, rate});
      log('speak', {engine: 'native', text, lang, rate});
    } else if (webSpeech) {
      webSpeech.cancel();
      const utterance = new SpeechSynthesisUtterance(text);
      utterance.lang = lang;
      utterance.rate = rate;
      utterance.onerror = (e) => log('web-speech-error', {error: e.error});
      webSpeech.speak(utterance);
      log('speak', {engine: 'web', text, lang, rate});
    } else {
      log('speak-skipped', {reason: 'no speech engine'});
    }
  }

  function stop() {
    if (engine === 'native') postToHost({type: 'talvo.tts.stop'});
    if (webSpeech) webSpeech.cancel();
    log('stop', {engine: engine === 'native' ? 'native' : 'web'});
  }

  function setUpSpeech() {
    const text = $('text');
    const lang = $('lang');
    text.value = SAMPLES[lang.value];
    lang.addEventListener('change', () => {
      // Swap the sample for the new language, but never a text the user typed.
      if (Object.values(SAMPLES).includes(text.value)) text.value = SAMPLES[lang.value];
    });
    const rate = $('rate');
    const showRate = () => { $('rate-value').textContent = decimal(rate.value); };
    rate.addEventListener('input', showRate);
    showRate();
    $('speak').addEventListener('click', speak);
    $('stop').addEventListener('click', stop);

    postToHost({type: 'talvo.tts.ping'});
    setTimeout(() => {
      if (engine === 'probing') setEngine(webSpeech ? 'web' : 'none');
    }, PING_WAIT_MS);
  }

  // ---- update

  function setStatus(text, failed = false) {
    const status = $('update-status');
    status.textContent = text;
    status.classList.toggle('failed', failed);
  }

  function showProgress(payload) {
    const p = typeof payload === 'string' ? JSON.parse(payload) : payload;
    const bar = $('update-progress');
    if (p.percent < 0) {
      bar.removeAttribute('value');  // no total announced: an indeterminate bar
    } else {
      bar.value = p.percent;
    }
    const values = {received: number(p.received), total: number(p.total), percent: number(p.percent)};
    setStatus(t(p.percent < 0 ? 'received' : 'received-percent', values));
    log('progress', {received: p.received, total: p.total, percent: p.percent});
  }

  // The progress event goes to every page of the shell; one listener for the page's life.
  const listening = shell
    ? shell.listen('talvo://update-progress', (e) => showProgress(e.payload))
        .catch((e) => log('listen-failed', {error: errorText(e)}))
    : Promise.resolve();

  function base64(bytes) {
    if (bytes.toBase64) return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  async function download(url) {
    const response = await fetch(url, {cache: 'no-store'});
    if (!response.ok) throw `downloading ${url} failed: HTTP ${response.status}`;
    return response;
  }

  async function runUpdate() {
    const button = $('update-start');
    button.disabled = true;
    $('update-progress').value = 0;
    setStatus(t('downloading'));
    try {
      if (!shell) throw 'not running in the desktop shell: nothing to update';
      await listening;
      const bytes = new Uint8Array(await (await download(INSTALLER_URL)).arrayBuffer());
      const signature = await (await download(INSTALLER_URL + '.minisig')).text();
      log('downloaded', {bytes: bytes.length});
      const path = await shell.invoke('talvo_update_begin',
                                      {filename: INSTALLER_NAME, total: bytes.length, signature});
      log('begin', {path});
      let received = 0;
      for (let at = 0; at < bytes.length; at += PIECE) {
        received = await shell.invoke('talvo_update_chunk', {data: base64(bytes.subarray(at, at + PIECE))});
      }
      log('sent', {received});
      setStatus(t('checking'));
      const started = await shell.invoke('talvo_update_install', {});
      setStatus(t('started', {path: isolate(started)}));
      log('installed', {path: started});
    } catch (e) {
      setStatus(t('failed', {error: isolate(errorText(e))}), true);
      log('update-failed', {error: errorText(e)});
      button.disabled = false;
    }
  }

  let updating = null;
  function setUpUpdate() {
    $('installer-name').textContent = INSTALLER_NAME;
    $('update-start').addEventListener('click', () => {
      if (!updating) updating = runUpdate().finally(() => { updating = null; });
    });
  }

  // ---- unattended run

  async function runAutorun() {
    await engineKnown;
    // A busy host may answer after the page's own wait; give it a little longer before the
    // first button is pressed, so an unattended run shows native speech where there is some.
    for (let waited = 0; engine !== 'native' && waited < 3000; waited += 100) await sleep(100);
    await listening;
    for (const step of autorun) {
      await sleep(700);  // slow enough to watch
      if (step === 'speak') {
        $('speak').click();
      } else if (step === 'stop') {
        $('stop').click();
      } else if (step === 'update') {
        $('update-start').click();
        await updating;
      } else {
        log('autorun-unknown', {step});
      }
    }
    log('autorun-done', {steps: autorun});
  }

  showFace();
  log('face', {lang: faceName, dir: face.dir, title: document.title});
  setUpSpeech();
  setUpUpdate();
  showAppInfo();
  if (autorun.length) runAutorun();
})();
