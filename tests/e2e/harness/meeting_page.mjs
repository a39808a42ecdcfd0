// Stand-ins for the web application's own services that the injected meeting
// modules rely on: a database client with a signed-in account and a projects
// table, the AI preference, the approval center's versions and a voice
// session class. `qmSwitchAccount(actorId)` signs another account in, as the
// application does after a sign-out and sign-in.
export function meetingServicesScript({ actorId, projects = [] }) {
  return `
  (() => {
    let actor = ${JSON.stringify(actorId)};
    const authListeners = new Set();
    const rows = ${JSON.stringify(projects)};
    const query = { select: () => query, order: () => query, limit: async () => ({ data: rows, error: null }) };
    window.db = {
      auth: {
        getUser: async () => ({ data: { user: { id: actor } }, error: null }),
        getSession: async () => ({ data: { session: { user: { id: actor }, access_token: 'token-' + actor } }, error: null }),
        onAuthStateChange: (handler) => {
          authListeners.add(handler);
          return { data: { subscription: { unsubscribe: () => authListeners.delete(handler) } } };
        },
      },
      from: () => query,
    };
    window.QxAiPreference = {
      snapshot: () => ({ status: 'ready', actorId: actor, allowed: true }),
      assertAllowed: async () => {},
    };
    window.QxMeetingApprovals = { version: 1 };
    window.QxLiveVoiceApproval = { meetingSourcesVersion: 1 };
    window.QxLiveVoiceSession = { Session: class { start() { throw new Error('no listen server in this test'); } stop() {} } };
    window.qmSwitchAccount = (next) => {
      actor = next;
      for (const handler of [...authListeners]) handler('SIGNED_IN', null);
      window.dispatchEvent(new Event('quillmar:ai-preference-changed'));
    };
  })();`;
}
