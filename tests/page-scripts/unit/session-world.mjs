// A small world behind the desktop session's ports, for the tests of the
// session alone.
import { loadModules } from './load-page-scripts.mjs';
import { ACTOR } from './fake-page.mjs';

const { TarnDesktopSession } = loadModules();

export const NATIVE = {
  version: 1, platform: 'windows', persistentOverlay: true, meetingCapture: true, managedChatLayoutVersion: 1,
  shortcuts: { show: { binding: 'Ctrl+/', registered: true }, call: { binding: 'Ctrl+Shift+/', registered: false } },
};
export const SERVER = { meetingSourcesVersion: 1, verifiedReviewVersion: 1, nativeMeetingResumeVersion: 1, retentionCleanupEnabled: true };

export function sessionWorld(overrides = {}) {
  const world = {
    owner: { actorId: ACTOR },
    call: null,
    live: false,
    recording: null,
    ownerActive: true,
    approvals: null,
    allowed: true,
    name: 'Tarn',
    native: NATIVE,
    server: SERVER,
  };
  const ports = {
    owner: () => world.owner,
    isCurrent: (owner) => owner === world.owner,
    verifyOwner: async () => {},
    voice: { snapshot: () => world.call, isActive: () => world.live, desktopVersion: () => 1 },
    meeting: { snapshot: () => world.recording, isActive: () => world.ownerActive },
    approvals: { snapshot: () => world.approvals },
    nativeCapabilities: () => world.native,
    meetingCapabilities: () => world.server,
    personalAIAllowed: () => world.allowed,
    assistantName: () => world.name,
    openRecordingSetup: async () => {},
    ...overrides,
  };
  return { world, session: new TarnDesktopSession(ports) };
}
