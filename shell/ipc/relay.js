// The relay, in the shell's private script world of every frame. Page script cannot see this
// world's globals nor the message handler registered for it; it can only dispatch events on
// the window. The relay adds its own frame's URL to every call and passes the call on
// unread, so what the shell judges a call by is never a value the page chose.
//
// The shell answers `id \n ok \n JSON`, naming the call it answers, as the reply's error
// message (the cheaper way through the engine) or, for text that cannot travel so, as its
// value; the relay passes that on unread too. An answer with an empty id line is to a text
// the shell could not read, and gets this call's id; any other rejection is the engine's own
// and becomes a failure of this call.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.talvo;

  const answer = (detail) =>
    dispatchEvent(new CustomEvent('talvo-shell:reply', { detail }));

  // The call's id, its first line.
  const idOf = (call) => call.slice(0, call.indexOf('\n'));
  const failed = (call, why) => answer(idOf(call) + '\n0\n' + JSON.stringify(why));

  const passOn = (call, text) => {
    const id = idOf(call);
    if (text.startsWith(id + '\n')) answer(text);
    else if (text.charCodeAt(0) === 10) answer(id + text);
    else failed(call, text);
  };

  addEventListener('talvo-shell:call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    handler.postMessage(location.href + '\n' + d).then(
      (r) => (typeof r === 'string' ? passOn(d, r) : failed(d, 'the shell did not answer')),
      (err) => {
        const text = err && err.message;
        if (typeof text === 'string') passOn(d, text);
        else failed(d, String(text));
      });
  }, true);
})();
