// How the embedded local pages (dist/index.html) look on screen. Both views
// use the brand indigo: the splash in its monogram and wordmark, which have
// no solid horizontal stretch wider than ~40 px; the offline view in the
// "Try Again" button, a solid block over 100 px wide.
import { findColor, hexColor } from './screen.mjs';

const INDIGO = hexColor('#4f46e5');
const BUTTON_RUN = 80;    // px of solid indigo in one row: only the button has that
const SPLASH_PIXELS = 1000;  // the monogram and wordmark together (~2000 px)

export function showsSplash(image) {
  const indigo = findColor(image, INDIGO, { minRun: BUTTON_RUN });
  return indigo.longRuns === 0 && indigo.count >= SPLASH_PIXELS;
}

// The "Try Again" button's box when the offline view shows and the splash
// does not, else null.
export function retryButton(image) {
  const indigo = findColor(image, INDIGO, { minRun: BUTTON_RUN });
  if (indigo.longRuns < 8) return null;
  const { box } = indigo;
  const inButton = findColor(image, INDIGO, { region: box }).count;
  // Outside the button only the window icon in the title bar may be indigo.
  if (indigo.count - inButton >= SPLASH_PIXELS / 2) return null;
  return { ...box, x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) };
}

// What the main window shows, in words, for failure messages.
export function describeLocalView(image) {
  if (retryButton(image)) return 'the offline view';
  if (showsSplash(image)) return 'the splash';
  return 'neither the splash nor the offline view: another page replaced them';
}
