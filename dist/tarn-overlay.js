(function () {
  'use strict';

  var root = document.getElementById('tarn-overlay');
  if (!root) return;

  var COMMAND = 'tarn_overlay_command';
  var NOT_DESKTOP = 'Open this overlay in the Quillmar desktop app.';
  var STALE_MS = 5000;
  var SVG = 'http://www.w3.org/2000/svg';
  var WAVE_SCALE = [8, 14, 20, 12, 6];
  var MEETING_ACTIVE = ['starting', 'recording', 'paused'];
  var MEETING_OVER = ['interrupted', 'failed', 'stopped'];
  var PHASES = { listening: 'Listening', speaking: 'Speaking', processing: 'Checking', idle: 'Ready' };

  // The icons as shapes of a 24 x 24 box; the stylesheet strokes them.
  var HANDSET = 'M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2z';
  var MIC = [['rect', { x: 9, y: 3, width: 6, height: 11, rx: 3 }], ['path', { d: 'M5 11a7 7 0 0 0 14 0M12 18v3' }]];
  var GLYPHS = {
    phone: [['path', { d: HANDSET }]],
    microphone: MIC,
    muted: MIC.concat([['path', { d: 'M4 4l16 16' }]]),
    pause: [['rect', { x: 6, y: 5, width: 4, height: 14, rx: 1 }], ['rect', { x: 14, y: 5, width: 4, height: 14, rx: 1 }]],
    play: [['path', { d: 'M7 5l12 7-12 7z' }]],
    stop: [['rect', { x: 6, y: 6, width: 12, height: 12, rx: 2 }]],
    endCall: [['path', { d: HANDSET }], ['path', { d: 'M3 3l18 18' }]],
    files: [['path', { d: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z' }]],
    close: [['path', { d: 'M6 6l12 12M18 6L6 18' }]]
  };

  function byId(id) { return document.getElementById(id); }

  var el = {
    identity: byId('identity'),
    name: byId('name'),
    approvals: byId('approvals'),
    dot: byId('state-dot'),
    phase: byId('phase'),
    elapsed: byId('elapsed'),
    wave: byId('wave'),
    chat: byId('chat'),
    primary: byId('primary'),
    end: byId('end'),
    more: byId('more'),
    menu: byId('menu'),
    chatMenu: byId('show-binding').parentNode,
    callMenu: byId('call-menu'),
    showCallMenu: byId('show-call-menu'),
    pauseCallMenu: byId('pause-call-menu'),
    resumeCallMenu: byId('resume-call-menu'),
    recordMenu: byId('record-menu'),
    showBinding: byId('show-binding'),
    callBinding: byId('call-binding'),
    source: byId('source'),
    availability: byId('availability'),
    setup: byId('recording-setup'),
    form: byId('recording-setup-form'),
    scope: byId('recording-scope'),
    optIn: byId('recording-opt-in'),
    cancel: byId('setup-cancel'),
    review: byId('setup-review'),
    ready: byId('recording-ready'),
    target: byId('recording-target'),
    readyCancel: byId('ready-cancel'),
    start: byId('recording-start'),
    status: byId('status')
  };

  var snapshot = null;
  var receivedAt = 0;
  var pending = 0;
  var stopping = false;
  var menuOpen = false;
  var sequence = 0;
  var lastSize = '';
  var setup = null;
  var setupPhase = 'closed';
  var setupChoosing = false;

  function text(value) { return typeof value === 'string' ? value : ''; }

  function failureText(error) {
    if (typeof error === 'string') return error;
    return error && typeof error.message === 'string' ? error.message : '';
  }

  function invoke(input) {
    var bridge = window.__quillmarInvoke;
    if (typeof bridge !== 'function') return Promise.reject(NOT_DESKTOP);
    try {
      return Promise.resolve(bridge(COMMAND, { input: input }));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Remote text goes in as text only, and only when it changed.
  function setText(node, value) {
    if (node.textContent !== value) node.textContent = value;
  }

  // The words of a menu button that come before its key cap.
  function setLead(button, value) {
    var lead = button.firstChild;
    if (lead.nodeValue !== value) lead.nodeValue = value;
  }

  function setLabel(node, value) {
    if (node.getAttribute('aria-label') !== value) node.setAttribute('aria-label', value);
  }

  function drawGlyph(button, name) {
    if (button.getAttribute('data-glyph') === name) return;
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    GLYPHS[name].forEach(function (shape) {
      var part = document.createElementNS(SVG, shape[0]);
      Object.keys(shape[1]).forEach(function (key) { part.setAttribute(key, String(shape[1][key])); });
      svg.appendChild(part);
    });
    button.replaceChildren(svg);
    button.setAttribute('data-glyph', name);
  }

  function isStale() { return !snapshot || Date.now() - receivedAt > STALE_MS; }

  function view() {
    var stale = isStale();
    var mode = stale ? 'unavailable' : snapshot.mode;
    var call = snapshot && snapshot.call ? snapshot.call : null;
    var meeting = snapshot && snapshot.meeting ? snapshot.meeting : null;
    var capabilities = (snapshot && snapshot.capabilities) || {};
    var live = mode === 'tarn_call';
    var recording = mode === 'meeting_recording';
    return {
      stale: stale,
      mode: mode,
      call: call,
      meeting: meeting,
      capabilities: capabilities,
      live: live,
      recording: recording,
      aiOff: capabilities.personalAIAllowed === false,
      voice: capabilities.voiceControlsAvailable === true,
      paused: live ? !!call && call.paused === true : !!meeting && meeting.state === 'paused',
      meetingState: meeting ? meeting.state : undefined
    };
  }

  function nameText(v) {
    if (v.recording) {
      if (v.paused) return 'Recording paused';
      if (v.meetingState === 'interrupted') return 'Recording interrupted';
      if (v.meetingState === 'failed') return 'Recording failed';
      return 'Recording meeting';
    }
    return text(snapshot && snapshot.assistantName) || 'Tarn';
  }

  function phaseText(v) {
    if (v.mode === 'conflict') return 'Audio sessions need attention';
    if (v.stale) return 'Reconnecting to Quillmar…';
    if (v.recording) {
      if (v.paused) return 'Computer audio paused';
      if (v.meetingState === 'recording') return 'Computer audio + mic';
      if (v.meetingState === 'starting') return 'Starting recording…';
      return text(v.meeting && v.meeting.reason) || 'Recording ended';
    }
    if (v.live) {
      var call = v.call || {};
      if (call.paused === true) return 'Paused';
      if (!call.connected) return 'Connecting';
      if (call.muted) return 'Mic muted';
      return Object.prototype.hasOwnProperty.call(PHASES, call.phase) ? PHASES[call.phase] : 'Active';
    }
    return v.aiOff ? 'AI is off' : 'Always here';
  }

  function paintApprovals(v) {
    var owner = null;
    if (v.live && v.call) owner = v.call.actorId;
    else if (v.recording && v.meeting && MEETING_ACTIVE.indexOf(v.meetingState) >= 0) owner = v.meeting.actorId;
    var approvals = snapshot && snapshot.approvals;
    var count = approvals && approvals.count;
    var shown = !v.stale && owner !== null && owner !== undefined && !!approvals && approvals.version === 1 &&
      approvals.actorId === owner && approvals.status === 'ready' && Number.isSafeInteger(count) &&
      count >= 1 && count <= 100;
    var badge = el.approvals;
    if (shown) {
      setText(badge, count > 99 ? '99+' : String(count));
      setLabel(badge, count + ' pending approval' + (count === 1 ? '' : 's') + ' · Open approvals');
    } else {
      setText(badge, '');
      setLabel(badge, 'Open approvals');
    }
    badge.hidden = !shown;
    badge.disabled = !shown || pending > 0;
  }

  function paintWave(v) {
    el.wave.hidden = !(v.live && !v.paused);
    var level = v.call && typeof v.call.level === 'number' && isFinite(v.call.level) ? v.call.level : 0;
    var bars = el.wave.children;
    for (var i = 0; i < bars.length && i < WAVE_SCALE.length; i += 1) {
      bars[i].style.height = Math.max(3, WAVE_SCALE[i] * level) + 'px';
    }
  }

  function paintPrimary(v) {
    var muted = v.live && !!v.call && v.call.muted === true;
    var button = el.primary;
    var command, label, glyph;
    if (v.live) {
      command = 'tarn.voice.mute';
      label = muted ? 'Unmute Tarn microphone' : 'Mute Tarn microphone';
      glyph = muted ? 'muted' : 'microphone';
    } else if (v.recording) {
      command = v.paused ? 'tarn.recording.resume' : 'tarn.recording.pause';
      label = v.paused ? 'Resume meeting recording' : 'Pause meeting recording';
      glyph = v.paused ? 'play' : 'pause';
    } else {
      command = 'tarn.voice.open';
      label = v.aiOff ? 'Open Files' : 'Call Tarn';
      glyph = v.aiOff ? 'files' : 'phone';
    }
    button.setAttribute('data-command', command);
    setLabel(button, label);
    button.setAttribute('aria-pressed', muted ? 'true' : 'false');
    drawGlyph(button, glyph);
    button.disabled = pending > 0 || v.mode === 'unavailable' || v.mode === 'conflict' ||
      (!v.recording && !v.aiOff && !v.voice) || (v.recording && MEETING_OVER.indexOf(v.meetingState) >= 0);
  }

  function paintEnd(v) {
    var button = el.end;
    button.hidden = !(v.live || v.recording);
    button.disabled = stopping;
    if (v.live) {
      button.setAttribute('data-command', 'tarn.voice.end');
      setLabel(button, 'End Tarn call');
      drawGlyph(button, 'endCall');
    } else if (v.meeting && v.meeting.canDismiss === true) {
      button.setAttribute('data-command', 'tarn.recording.dismiss');
      setLabel(button, 'Close recording status');
      drawGlyph(button, 'close');
    } else {
      button.setAttribute('data-command', 'tarn.recording.stop');
      setLabel(button, 'Stop meeting recording');
      drawGlyph(button, 'stop');
    }
  }

  function binding(capabilities, key) {
    var shortcuts = capabilities.shortcuts;
    return text(shortcuts && shortcuts[key] && shortcuts[key].binding);
  }

  function paintMenu(v) {
    var call = v.call;
    var caps = v.capabilities;
    el.showCallMenu.hidden = !call;
    el.pauseCallMenu.hidden = !call || call.paused === true;
    el.resumeCallMenu.hidden = !call || call.paused !== true;
    el.callMenu.disabled = pending > 0 || v.mode === 'unavailable' || (!v.aiOff && !v.voice) ||
      (!!v.meeting && MEETING_ACTIVE.indexOf(v.meetingState) >= 0);
    setLead(el.callMenu, v.aiOff ? 'Open Files ' : 'Call Tarn ');
    setLead(el.chatMenu, v.aiOff ? 'Search Quillmar ' : 'Open chat ');
    el.recordMenu.disabled = pending > 0 || v.mode === 'unavailable' || caps.meetingSetupAvailable !== true;
    setText(el.showBinding, binding(caps, 'show'));
    setText(el.callBinding, binding(caps, 'call'));
    el.source.hidden = !v.meeting;
    var source = v.meeting && v.meeting.source;
    setText(el.source, v.meeting ? (source && source.identificationConfidence === 'native_selection'
      ? text(source.label) : 'Computer audio + microphone') : '');
    setText(el.availability, v.aiOff ? 'Turn on AI in Settings to start a Tarn call or record a meeting.'
      : caps.meetingRecording ? 'Personal and project meeting recording available'
        : 'Meeting recording requires a supported desktop build and an available recording service.');
  }

  function paintSetup(v) {
    el.setup.hidden = setupPhase === 'closed' || v.live || v.recording;
    el.form.hidden = setupPhase !== 'choosing';
    el.ready.hidden = setupPhase !== 'reviewed';
    el.start.disabled = pending > 0 || v.capabilities.meetingRecording !== true;
  }

  function paint() {
    var v = view();
    setText(el.name, nameText(v));
    setText(el.phase, phaseText(v));
    el.dot.setAttribute('data-mode', v.mode);
    el.dot.setAttribute('data-paused', v.paused ? 'true' : 'false');
    paintApprovals(v);
    paintWave(v);
    el.chat.disabled = pending > 0 || v.mode === 'unavailable';
    setLabel(el.chat, v.aiOff ? 'Open Spotlight search' : 'Open chat with Tarn');
    paintPrimary(v);
    paintEnd(v);
    el.more.hidden = v.live || v.recording;
    paintMenu(v);
    paintSetup(v);
    updateElapsed();
    resize();
  }

  function duration() {
    var call = snapshot.call;
    var meeting = snapshot.meeting;
    if (snapshot.mode === 'tarn_call' && call && Number.isSafeInteger(call.startedAt)) {
      return Math.max(0, Date.now() - call.startedAt);
    }
    if (snapshot.mode === 'meeting_recording') {
      var recorded = meeting && meeting.recordedMs;
      return typeof recorded === 'number' && isFinite(recorded) ? recorded : 0;
    }
    return 0;
  }

  function updateElapsed() {
    var ms = snapshot ? duration() : 0;
    if (!ms) {
      setText(el.elapsed, '');
      return;
    }
    var s = Math.floor(ms / 1000);
    var seconds = s % 60;
    setText(el.elapsed, '· ' + Math.floor(s / 60) + ':' + (seconds < 10 ? '0' : '') + seconds);
  }

  function resize() {
    var box = root.getBoundingClientRect();
    var width = Math.ceil(box.width) + 16;
    var height = Math.ceil(box.height) + 16;
    var size = width + ':' + height;
    if (size === lastSize) return;
    lastSize = size;
    invoke({ version: 1, command: 'window.resize', width: width, height: height }).catch(function () {
      lastSize = '';
    });
  }

  function setStatus(value) {
    setText(el.status, value);
    el.status.hidden = value === '';
    resize();
  }

  function setMenu(open) {
    menuOpen = open;
    el.menu.hidden = !open;
    [el.identity, el.name, el.more].forEach(function (button) {
      button.setAttribute('aria-expanded', open ? 'true' : 'false');
    });
    resize();
  }

  function receive(value) {
    if (!value || value.version !== 1 || !Number.isSafeInteger(value.sequence) || value.sequence < sequence) return;
    snapshot = value;
    sequence = value.sequence;
    receivedAt = Date.now();
    paint();
  }

  function payload(command) {
    var call = snapshot && snapshot.call;
    var meeting = snapshot && snapshot.meeting;
    var input = { version: 1, command: command };
    if (command.indexOf('tarn.voice.') === 0 && command !== 'tarn.voice.open') {
      input.sessionId = call && call.sessionId != null ? call.sessionId : null;
      if (call && call.controllerEpoch != null) input.controllerEpoch = call.controllerEpoch;
    } else if (command.indexOf('tarn.recording.') === 0 && command !== 'tarn.recording.setup' &&
        command !== 'tarn.recording.start') {
      if (meeting && meeting.sessionId != null) input.sessionId = meeting.sessionId;
    }
    return input;
  }

  function runCommand(command) {
    var reducing = command === 'tarn.recording.stop' || command === 'tarn.voice.end';
    if (reducing ? stopping : pending > 0) return;
    pending += 1;
    if (reducing) stopping = true;
    setMenu(false);
    setStatus('');
    paint();
    invoke(payload(command)).then(function (answer) {
      if (answer && typeof answer === 'object' && answer.snapshot !== undefined) receive(answer.snapshot);
      if (!answer || answer.ok !== true) {
        throw text(answer && answer.message) || 'The control could not be confirmed. Reopen Tarn.';
      }
      setMenu(false);
    }).catch(function (error) {
      if (command === 'tarn.recording.setup' && setupPhase === 'closed') return;
      setStatus(failureText(error) || 'Tarn could not complete that control.');
    }).then(function () {
      pending = Math.max(0, pending - 1);
      if (reducing) stopping = false;
      paint();
    });
  }

  function receiveSetup(next) {
    if (next === null || next === undefined) {
      if (setupPhase === 'choosing' && !setupChoosing) {
        setup = null;
        setupPhase = 'closed';
        paint();
      }
      return;
    }
    if (typeof next !== 'object' || !next.id || !next.actorId || !Array.isArray(next.projects) ||
        next.projects.length > 50 || (setup && next.id === setup.id)) {
      return;
    }
    setup = next;
    setupPhase = 'choosing';
    setupChoosing = false;
    el.optIn.checked = false;
    var options = [new Option('Personal meeting', '')];
    next.projects.forEach(function (project) {
      var name = text(project && project.name);
      options.push(new Option(name || 'Project', text(project && project.id)));
    });
    el.scope.replaceChildren.apply(el.scope, options);
    el.scope.value = '';
    setMenu(false);
    paint();
  }

  function chooseSetup(cancel) {
    if (!setup || setupChoosing) return;
    var chosen = setup;
    setupChoosing = true;
    el.review.disabled = true;
    var selected = el.scope.value;
    invoke({
      version: 1,
      command: cancel ? 'recording.setup.cancel' : 'recording.setup.choose',
      requestId: chosen.id,
      actorId: chosen.actorId,
      projectId: selected === '' ? null : selected,
      optIn: cancel ? false : el.optIn.checked === true
    }).then(function (answer) {
      if (!answer || answer.ok !== true) throw text(answer && answer.message) || 'Recording setup could not be confirmed.';
      if (setup !== chosen) return;
      setupPhase = cancel ? 'closed' : 'reviewed';
      var option = el.scope.options[el.scope.selectedIndex];
      setText(el.target, (option && option.text) || 'Personal meeting');
      setStatus('');
    }).catch(function (error) {
      setStatus(failureText(error) || 'Recording setup could not be confirmed.');
    }).then(function () {
      setupChoosing = false;
      el.review.disabled = false;
      paint();
    });
  }

  function tick() {
    if (snapshot && isStale()) paint();
    else updateElapsed();
  }

  window.__quillmarTarnOverlaySnapshot = receive;
  window.__quillmarTarnOverlaySetup = receiveSetup;

  [el.identity, el.name, el.more].forEach(function (button) {
    button.addEventListener('click', function () { setMenu(!menuOpen); });
  });
  root.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    setMenu(false);
    el.identity.focus();
  });
  el.menu.addEventListener('click', function (event) {
    var button = event.target.closest('[data-command]');
    if (button && el.menu.contains(button) && !button.disabled) runCommand(button.getAttribute('data-command'));
  });
  el.chat.addEventListener('click', function () { runCommand('tarn.chat.open'); });
  [el.primary, el.end].forEach(function (button) {
    button.addEventListener('click', function () { runCommand(button.getAttribute('data-command')); });
  });
  el.approvals.addEventListener('click', function () {
    if (!el.approvals.hidden && !el.approvals.disabled) runCommand('tarn.approvals.open');
  });
  el.form.addEventListener('submit', function (event) {
    event.preventDefault();
    if (el.optIn.checked) chooseSetup(false);
  });
  el.cancel.addEventListener('click', function () { chooseSetup(true); });
  el.readyCancel.addEventListener('click', function () {
    setupPhase = 'closed';
    paint();
  });
  el.start.addEventListener('click', function () { runCommand('tarn.recording.start'); });
  document.addEventListener('contextmenu', function (event) { event.preventDefault(); });

  if (typeof ResizeObserver === 'function') new ResizeObserver(resize).observe(root);
  setInterval(tick, 1000);
  invoke({ version: 1, command: 'snapshot' }).then(function (answer) {
    if (answer && typeof answer === 'object' && answer.snapshot !== undefined) receive(answer.snapshot);
  }, function (error) {
    setStatus(failureText(error));
  });
  drawGlyph(el.primary, 'phone');
  paint();
})();
