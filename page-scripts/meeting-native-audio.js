// The PCM mixer arrives with meeting capture.
export class NativeMeetingPCM {}
export async function requireMeetingCaptureCapability() {
  return false;
}
