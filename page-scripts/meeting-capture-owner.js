import { MeetingCaptureController } from "./meeting-capture-controller.js";
import { NativeMeetingPCM } from "./meeting-native-audio.js";
// The capture owner arrives with meeting capture.
export function createMeetingCaptureOwner() {
  return null;
}
