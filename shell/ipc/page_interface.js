// The page-side command interface, window.__TALVO_SHELL__. Injected into the page's own world
// of every frame at document start, before any script of the page runs; it reaches only the
// relay of its own frame, through DOM events whose detail is a string. Everything it uses is
// captured here, while it is still the original, so that a page that later replaces
// dispatchEvent, addEventListener, JSON or Map cannot see or bend the channel.
(() => {
  'use strict';
  const w = window;
  if (Object.getOwnPropertyDescriptor(w, '__TALVO_SHELL__')) return;

  const apply = Reflect.apply;
  // f(thisValue, ...args) for a method f, fixed now: later changes to Function.prototype do not
  // reach it, and unlike Reflect.apply it needs no argument array per call.
  const uncurry = (f) => apply(Function.prototype.bind, Function.prototype.call, [f]);
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const dispatchEvent = uncurry(EventTarget.prototype.dispatchEvent);
  const addEventListener = uncurry(EventTarget.prototype.addEventListener);
  const CustomEventC = CustomEvent;
  const detailOf = uncurry(getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const PromiseC = Promise;
  const MapC = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapForEach = uncurry(Map.prototype.forEach);
  const StringC = String;
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const fromCharCode = String.fromCharCode;
  const btoa = w.btoa;
  const queueMicrotask = w.queueMicrotask;
  const Uint8ArrayC = Uint8Array;
  const subarray = uncurry(Uint8Array.prototype.subarray);
  // Absent on older engines.
  const toBase64 = Uint8Array.prototype.toBase64 && uncurry(Uint8Array.prototype.toBase64);
  const TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag =
      uncurry(getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get);
  const typedArrayLength = uncurry(getOwnPropertyDescriptor(TypedArrayPrototype, 'length').get);
  const bufferByteLength =
      uncurry(getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;

  const CALL = 'talvo-shell:call';
  const REPLY = 'talvo-shell:reply';
  const EVENT = 'talvo-shell:event';

  // Event options without a prototype, so getters a page puts on Object.prototype are not read.
  const send = (type, detail) =>
    dispatchEvent(w, new CustomEventC(type, { __proto__: null, detail }));

  const message = (e) => {
    try {
      const d = detailOf(e);
      return typeof d === 'string' ? d : null;
    } catch (_) {
      return null;
    }
  };

  // The byte view of a Uint8Array or ArrayBuffer argument, or null. Plain objects and arrays,
  // the usual arguments, are told apart first: probing with a getter that throws costs a lot.
  const asBytes = (v) => {
    if (v === null || typeof v !== 'object') return null;
    const proto = getPrototypeOf(v);
    if (proto === ObjectPrototype || proto === ArrayPrototype || proto === null) return null;
    const tag = typedArrayTag(v);
    if (tag === 'Uint8Array') return v;
    if (tag !== undefined) return null;  // other typed arrays go as JSON, like any object
    try {
      bufferByteLength(v);
    } catch (_) {
      return null;
    }
    return new Uint8ArrayC(v);
  };

  const base64 = (bytes) => {
    if (toBase64) return toBase64(bytes);
    const n = typedArrayLength(bytes);
    let binary = '';
    for (let i = 0; i < n; i += 0x8000) {
      binary += apply(fromCharCode, null, subarray(bytes, i, i + 0x8000));
    }
    return btoa(binary);
  };

  // Calls in flight: id -> [resolve, reject], both plain callbacks. An object without a
  // prototype: its own properties are read and written without any method a page could replace,
  // and more cheaply than through a captured Map method.
  const pending = { __proto__: null };
  let nextId = 1;

  // One call: `id \n kind \n name-as-JSON \n body`, kind "j" (JSON body) or "b" (base64 body).
  const call = (name, args, resolve, reject) => {
    let detail;
    try {
      const bytes = asBytes(args);
      let body;
      if (bytes) {
        body = 'b\n' + stringify(name) + '\n' + base64(bytes);
      } else {
        const json = stringify(args);
        if (json === undefined) {
          reject('invalid args: expected a JSON value, a Uint8Array or an ArrayBuffer');
          return;
        }
        body = 'j\n' + stringify(name) + '\n' + json;
      }
      detail = nextId + '\n' + body;
    } catch (e) {
      reject('invalid args: ' + StringC(e && e.message));
      return;
    }
    pending[nextId++] = [resolve, reject];
    send(CALL, detail);
  };

  // The relay's answer: `id \n ok \n JSON`, ok "1" or "0".
  addEventListener(w, REPLY, (e) => {
    const d = message(e);
    if (d === null) return;
    const nl = indexOf(d, '\n');
    if (nl < 0) return;
    const id = +slice(d, 0, nl);
    const settle = pending[id];
    if (!settle) return;
    delete pending[id];
    let value;
    try {
      value = parse(slice(d, nl + 3));
    } catch (_) {
      settle[1]('malformed answer from the shell');
      return;
    }
    settle[d[nl + 1] === '1' ? 0 : 1](value);
  }, true);

  // Listeners by event name: name -> Map(listener id -> handler).
  const listeners = new MapC();

  const deliver = (event) => {
    if (event === null || typeof event !== 'object') return;
    const handlers = mapGet(listeners, event.event);
    if (!handlers) return;
    mapForEach(handlers, (handler) => {
      try {
        handler(freeze({ event: event.event, payload: event.payload }));
      } catch (err) {
        // Report it as uncaught without stopping the other listeners.
        queueMicrotask(() => { throw err; });
      }
    });
  };

  // The relay hands on the events since its last request, as a JSON array in their order.
  addEventListener(w, EVENT, (e) => {
    const d = message(e);
    if (d === null) return;
    let events;
    try {
      events = parse(d);
    } catch (_) {
      return;
    }
    if (!isArray(events)) return;
    for (let i = 0; i < events.length; ++i) deliver(events[i]);
  }, true);

  const invoke = (name, args = {}) =>
    new PromiseC((resolve, reject) => call(name, args, resolve, reject));

  const listen = (event, handler) => new PromiseC((resolve, reject) => {
    if (typeof handler !== 'function') {
      reject('listen needs a handler function');
      return;
    }
    event = StringC(event);
    call('event.listen', { event }, (id) => {
      let handlers = mapGet(listeners, event);
      if (!handlers) {
        handlers = new MapC();
        mapSet(listeners, event, handlers);
      }
      mapSet(handlers, id, handler);
      resolve(() => new PromiseC((done, fail) => {
        if (!mapDelete(handlers, id)) {
          done(null);
          return;
        }
        call('event.unlisten', { event, eventId: id }, done, fail);
      }));
    }, reject);
  });

  const emit = (event, payload) =>
    new PromiseC((resolve, reject) => call('event.emit', { event, payload }, resolve, reject));

  const emitTo = (target, event, payload) =>
    new PromiseC((resolve, reject) =>
      call('event.emit_to', { target, event, payload }, resolve, reject));

  defineProperty(w, '__TALVO_SHELL__', {
    value: freeze({ invoke: freeze(invoke), listen: freeze(listen), emit: freeze(emit),
                    emitTo: freeze(emitTo) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
