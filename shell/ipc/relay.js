// The relay, in the shell's private script world of every frame. Page script cannot see this
// world's globals nor the message handler registered for it; it can only dispatch events on
// the window. The relay adds its own frame's URL to every call and passes the call on
// unread, so what the shell judges a call by is never a value the page chose.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.talvo;

  const answer = (detail) =>
    dispatchEvent(new CustomEvent('talvo-shell:reply', { detail }));

  addEventListener('talvo-shell:call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const id = d.slice(0, d.indexOf('\n'));
    handler.postMessage(location.href + '\n' + d).then(
      (r) => answer(id + '\n' + (typeof r === 'string' ? r : '0\n"the shell did not answer"')),
      (err) => answer(id + '\n0\n' + JSON.stringify(String(err && err.message))));
  }, true);
})();
