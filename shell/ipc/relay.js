// The relay, in the shell's private script world of every frame. Page script cannot see this
// world's globals nor the message handlers registered for it; it can only dispatch events on
// the window. The relay adds its own frame's URL and its document's id to every call and passes
// the call on unread, so what the shell judges a call by is never a value the page chose.
//
// The shell answers `id \n ok \n JSON`, naming the call it answers, as the reply's error
// message (ScriptReply in ipc.cpp says why) or, for text that cannot travel so, as its value;
// the relay passes that on unread too. An answer with an empty id line is to a text
// the shell could not read, and gets this call's id; any other rejection is the engine's own
// and becomes a failure of this call.
//
// Events: once the shell has accepted a call of event.listen from this document, the relay
// keeps one request for events open on a handler of their own, and hands every answer to this
// document's page-world interface. The shell knows the document by the token it gave this
// relay, which nothing outside this world sees; so events reach only documents that listened,
// and end with them.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.talvo;
  // This document's id, sent with every call: what it holds in the shell (images) is its own.
  // Random, so that no other document's relay can come upon it.
  const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)),
                                (n) => n.toString(16).padStart(8, '0')).join('');
  const firstLine = () => location.href + '\t' + documentId;
  const eventsHandler = window.webkit.messageHandlers.talvoEvents;

  const answer = (detail) =>
    dispatchEvent(new CustomEvent('talvo-shell:reply', { detail }));

  // A call as posted: the frame's URL, a newline, then the page world's text from `at`. The
  // posted text is read only through here: posting made it one flat string, where the page's
  // text is still a concatenation, which any reading of it would copy whole again (a megabyte
  // for a large argument).
  const posted = (text, at) => ({ text, at });
  // The call's id, the first line of the page's text.
  const idOf = (call) => call.text.slice(call.at, call.text.indexOf('\n', call.at));
  const failed = (call, why) => answer(idOf(call) + '\n0\n' + JSON.stringify(why));

  // Whether the call names event.listen, as the interface writes the name (third line).
  const LISTEN = '"event.listen"\n';
  const isListen = (call) => {
    const kind = call.text.indexOf('\n', call.at);
    const name = call.text.indexOf('\n', kind + 1) + 1;
    return kind >= 0 && name > 0 && call.text.startsWith(LISTEN, name);
  };

  let asking = false;  // a request for events is open, or its answer is being handed on
  let token = '';

  const textOf = (r) => (typeof r === 'string' ? r : r && r.message);
  // The answer: `e \n token \n JSON array of events`.
  const onEvents = (r) => {
    const text = textOf(r);
    const nl = typeof text === 'string' && text.startsWith('e\n') ? text.indexOf('\n', 2) : -1;
    if (nl < 0) {
      // Refused, or the shell has gone: a later accepted listen asks anew.
      asking = false;
      token = '';
      return;
    }
    token = text.slice(2, nl);
    if (text.length > nl + 3) {  // not the empty "[]"
      dispatchEvent(new CustomEvent('talvo-shell:event', { detail: text.slice(nl + 1) }));
    }
    askForEvents();
  };
  const askForEvents = () =>
    eventsHandler.postMessage(location.href + '\n' + token).then(onEvents, onEvents);

  const passOn = (call, text) => {
    const id = idOf(call);
    if (text.startsWith(id + '\n')) {
      if (!asking && text.charCodeAt(id.length + 1) === 49 && isListen(call)) {  // "1": accepted
        asking = true;
        askForEvents();
      }
      answer(text);
    } else if (text.charCodeAt(0) === 10) {
      answer(id + text);
    } else {
      failed(call, text);
    }
  };

  addEventListener('talvo-shell:call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const first = firstLine();
    const text = first + '\n' + d;
    const call = posted(text, first.length + 1);
    handler.postMessage(text).then(
      (r) => (typeof r === 'string' ? passOn(call, r) : failed(call, 'the shell did not answer')),
      (err) => {
        const message = err && err.message;
        if (typeof message === 'string') passOn(call, message);
        else failed(call, String(message));
      });
  }, true);
})();
