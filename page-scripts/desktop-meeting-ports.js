// The meeting ports arrive with meeting capture.
function createDesktopMeetingPorts() {
  return null;
}
