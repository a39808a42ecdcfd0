// Pieces of stand-in page scripts that several tests share.

// A signed-in account whose assistant preference allows the overlay.
export const SIGNED_IN_ACCOUNT = `
  const ACTOR = '0f8fad5b-d9cb-469f-a165-70867728950e';
  const answer = (data) => Promise.resolve({ data, error: null });
  window.db = { auth: {
    getSession: () => answer({ session: { user: { id: ACTOR }, access_token: 'token' } }),
    getUser: () => answer({ user: { id: ACTOR } }),
    onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
  } };
  window.QxAiPreference = {
    snapshot: () => ({ status: 'ready', actorId: ACTOR, allowed: true, enabled: true }),
    assertAllowed: () => Promise.resolve(),
    init: () => {},
  };
`;

// A live call of that account (ACTOR) whose pill layout is the page's own
// receipt() (the script that uses this defines it).
export const LIVE_CALL = `
  window.QuillmarVoice = {
    desktopControlsVersion: 1,
    isOpen: () => false,
    isLive: () => true,
    desktopSnapshot: () => ({ active: true, actorId: ACTOR, sessionId: null, controllerEpoch: 1,
      connected: true, phase: 'connected' }),
    desktopControl: () => Promise.resolve(true),
    desktopPillLayoutVersion: 1,
    desktopPillLayout: (call) => (call ? receipt() : null),
  };
`;

// until(test, boundMs) polls every 100 ms; allowed(path) waits until the test
// lets the page go on by answering the path with 200.
export const PAGE_WAITS = `
  const until = async (test, boundMs) => {
    const end = performance.now() + boundMs;
    while (!(await test())) {
      if (performance.now() > end) return false;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return true;
  };
  const allowed = (path) => until(async () => (await fetch(path, { cache: 'no-store' })).ok, 60000);
`;

// An assistant is available, so that the overlay can open; its controls are
// refused and reported as `dispatch`.
export const READY_ASSISTANT = `
  const read = window.__quillmarTarnNativeRead;
  const acks = [];
  window.__quillmarTarnNativeDispatch = (value) => {
    qmReport('dispatch', { command: value && value.command });
    acks.push({ id: value.id, ok: false, message: 'Refused by the test page.' });
    return true;
  };
  window.__quillmarTarnNativeRead = () => {
    const state = read();
    state.snapshot = { version: 1, mode: 'ready', assistantName: 'Tarn', call: null, meeting: null, approvals: null,
      capabilities: { voiceControlsAvailable: true, personalAIAllowed: true, meetingRecording: false } };
    state.nativeLayout = null;
    state.commandAcks = acks.splice(0, 32);
    return state;
  };
`;
