// The page shortcut handler arrives with the global shortcuts.
void 0;
