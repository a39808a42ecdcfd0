// Served to every test page as /__probe.js: what a page can see of the
// desktop client, and a way to report it to the fake application.
(function () {
  'use strict';

  function messageOf(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function observe() {
    var tarn = window.__QUILLMAR_TARN_NATIVE__;
    return {
      origin: self.origin,  // the document's: "null" for opaque origins, the parent's for srcdoc
      href: location.href,
      topFrame: window.top === window,
      desktop: window.__QUILLMAR_DESKTOP__,
      version: window.__QUILLMAR_DESKTOP_VERSION__,
      bundleId: window.__QUILLMAR_BUNDLE_ID__,
      loginUrl: window.__QUILLMAR_LOGIN_URL__,
      tarnNativeType: typeof tarn,
      tarnNativeVersion: tarn !== null && typeof tarn === 'object' ? tarn.version : null,
      invokeType: typeof window.__quillmarInvoke,
      // Script message handlers of the page's own world, reachable by every frame.
      messageHandlersType: typeof (window.webkit && window.webkit.messageHandlers),
    };
  }

  window.qmReport = function (kind, extra) {
    var body = Object.assign({ kind: kind }, observe(), extra || {});
    return fetch('/__report', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  };

  // A bridge call settled into a plain record: absent, threw, resolved,
  // rejected, or still pending after the bound.
  window.qmInvoke = function (command, args, timeoutMs) {
    if (typeof window.__quillmarInvoke !== 'function') return Promise.resolve({ outcome: 'absent' });
    return new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve({ outcome: 'pending' }); }, timeoutMs || 5000);
      function settle(record) { clearTimeout(timer); resolve(record); }
      var call;
      try {
        call = window.__quillmarInvoke(command, args);
      } catch (error) {
        settle({ outcome: 'threw', message: messageOf(error) });
        return;
      }
      Promise.resolve(call).then(
        function (value) { settle({ outcome: 'resolved', value: value === undefined ? null : value }); },
        function (error) { settle({ outcome: 'rejected', message: messageOf(error) }); });
    });
  };

  window.addEventListener('error', function (event) {
    window.qmReport('page-error', { message: String(event.message) });
  });
})();
