// The speech bridge. The panel speaks to its host through window messages: it posts
// talvo.tts.* messages to its parent and, when a ping is answered with a pong, hands its texts
// to the host instead of the web view's own speech synthesis. Here the panel is the top
// document, so its messages arrive at this same window, and we answer them with the native
// speech commands. Nothing in here may surface to the panel as an error.
(function () {
  'use strict';

  try {
    if (window.__TALVO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__TALVO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__TALVO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  const MAX_TEXT = 400;  // UTF-16 code units
  const PREFIX = 'talvo.tts.';
  const DEFAULT_LANG = 'fa-IR';
  const DEFAULT_RATE = 1.0;
  const MAX_RATE = 2;
  // Written in at build time.
  const PANEL_DOMAIN = '@TALVO_PANEL_DOMAIN@';
  const LOOPBACK_HOSTS = ['localhost', '127.0.0.1'];

  // One probe per document; its answer stands until the next document.
  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  const ignore = function () {};

  // The shell's command interface is looked up at every call: it may be installed after us.
  function invoke(command, args) {
    try {
      const shell = window.__TALVO_SHELL__;
      if (!shell || typeof shell.invoke !== 'function') return null;
      return shell.invoke(command, args);
    } catch (e) {
      return null;
    }
  }

  // A call whose outcome nobody waits for; a rejection must not reach the page's handlers.
  function fire(command, args) {
    const pending = invoke(command, args);
    try {
      if (pending && typeof pending.then === 'function') pending.then(ignore, ignore);
    } catch (e) {
      // nothing to do
    }
  }

  function ownOrigin() {
    return typeof window.origin === 'string' ? window.origin : window.location.origin;
  }

  function isTrustedOrigin(origin) {
    try {
      if (origin === ownOrigin()) return true;
      const host = new URL(origin).hostname;
      if (host === PANEL_DOMAIN) return true;
      if (host.endsWith('.' + PANEL_DOMAIN)) return true;
      return LOOPBACK_HOSTS.indexOf(host) !== -1;
    } catch (e) {
      return false;
    }
  }

  function probeNativeTts() {
    // While the first probe is outstanding this answers false, as if speech were absent.
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    const pending = invoke('tts_available', {});
    try {
      if (pending !== null && pending !== undefined && typeof pending.then === 'function') {
        return new Promise(function (resolve) {
          pending.then(
            function (ok) {
              nativeTtsAvailable = !!ok;
              resolve(nativeTtsAvailable);
            },
            function () {
              nativeTtsAvailable = false;
              resolve(false);
            });
        });
      }
    } catch (e) {
      // a hostile or broken thenable counts as no answer
    }
    nativeTtsAvailable = false;
    return Promise.resolve(false);
  }

  function speak(data) {
    const text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
    if (text === '') return;
    const lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= MAX_RATE
        ? data.rate : DEFAULT_RATE;
    probeNativeTts().then(function (ok) {
      if (ok) fire('tts_speak', { text: text, lang: lang, rate: rate });
    }).catch(ignore);
  }

  function stop() {
    if (nativeTtsAvailable) fire('tts_stop', {});
  }

  function ping(ev) {
    const source = ev.source;
    const origin = ev.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        const target = source || window;
        target.postMessage({ type: PREFIX + 'pong' }, origin === 'null' ? '*' : origin);
      } catch (e) {
        // the frame may be gone, or its origin changed
      }
    }).catch(ignore);
  }

  function onMessage(ev) {
    try {
      const data = ev.data;
      if (!data) return;
      const type = data.type;
      if (typeof type !== 'string' || type.slice(0, PREFIX.length) !== PREFIX) return;
      if (!isTrustedOrigin(ev.origin)) return;
      if (type === PREFIX + 'speak') speak(data);
      else if (type === PREFIX + 'stop') stop();
      else if (type === PREFIX + 'ping') ping(ev);
      // anything else, our own pong included, is not for us
    } catch (e) {
      // swallowed: the panel must never see the bridge fail
    }
  }

  try {
    window.addEventListener('message', onMessage);
  } catch (e) {
    // without a listener the panel simply gets no pong
  }
})();
