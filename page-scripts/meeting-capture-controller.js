// The capture controller arrives with meeting capture.
export class MeetingCaptureController {}
