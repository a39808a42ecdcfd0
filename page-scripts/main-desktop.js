// The page end of the native exchanges arrives with the desktop session.
void 0;
