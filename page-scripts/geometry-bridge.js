// The geometry bridge arrives with the assistant overlay.
function createTarnNativeLayout() {
  return null;
}
