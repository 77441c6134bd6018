// The test shell's page bridge: the same transport the desktop shell gives the
// page (invoke over POST, events over one EventSource), for browser tests.
(function () {
  'use strict';
  var handlers = new Map();
  var source = null;

  function openEvents() {
    if (source) return;
    source = new EventSource('/__shell/events');
    source.onmessage = function (message) {
      var parsed;
      try {
        parsed = JSON.parse(message.data);
      } catch (e) {
        return;
      }
      var set = handlers.get(parsed.event);
      if (!set) return;
      Array.from(set).forEach(function (handler) {
        try {
          handler({ event: parsed.event, payload: parsed.payload });
        } catch (e) {
          console.error(e);
        }
      });
    };
  }

  async function invoke(cmd, args) {
    var response;
    try {
      response = await fetch('/__shell/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: cmd, args: args || {} }),
        credentials: 'same-origin',
      });
    } catch (error) {
      var unreachable = new Error('Tarrow did not answer the call ' + cmd + ' (' + (error && error.message) + ')');
      unreachable.name = 'TarrowUnreachable';
      throw unreachable;
    }
    var type = response.headers.get('Content-Type') || '';
    if (response.status === 200) {
      return type.indexOf('application/octet-stream') === 0 ? response.arrayBuffer() : response.json();
    }
    if (response.status === 422) throw await response.json();
    throw new Error('The shell refused the call ' + cmd + ' (' + response.status + ').');
  }

  function listen(event, handler) {
    openEvents();
    var set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    set.add(handler);
    return Promise.resolve(function stop() {
      set.delete(handler);
    });
  }

  Object.defineProperty(globalThis, '__TARROW_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
