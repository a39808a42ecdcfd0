// What a person would see and do: screenshots of the X screen (ImageMagick's
// `import`, as PPM so no image library is needed) and clicks (xdotool).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function screenshot() {
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'ppm:-'], {
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
    timeout: 10000,
  });
  return parsePpm(stdout);
}

// P6: "P6" width height maxval, whitespace-separated (with # comments), then RGB bytes.
function parsePpm(buffer) {
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buffer[at]))) at++;
    if (buffer[at] === 0x23) {
      while (buffer[at] !== 0x0a) at++;
      continue;
    }
    let token = '';
    while (!/\s/.test(String.fromCharCode(buffer[at]))) token += String.fromCharCode(buffer[at++]);
    fields.push(token);
  }
  at++;  // the single whitespace before the pixels
  const [magic, width, height, maxval] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== 'P6' || maxval !== 255) throw new Error(`unexpected screenshot format ${magic}/${maxval}`);
  const pixels = buffer.subarray(at, at + width * height * 3);
  if (pixels.length !== width * height * 3) throw new Error('short screenshot');
  return { width, height, pixels };
}

export function hexColor(hex) {
  const n = parseInt(hex.replace('#', ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Where `color` (within `tolerance` per channel) appears inside `region`
// (default: the whole image): the pixel count, the widest horizontal run, and
// the rows holding a run at least `minRun` long with the bounding box of those runs.
export function findColor(image, color, { tolerance = 6, minRun = Infinity, region = null } = {}) {
  const [r, g, b] = color;
  const { width, pixels } = image;
  const { left: x0, right: x1, top: y0, bottom: y1 } = region ?? {
    left: 0, right: image.width - 1, top: 0, bottom: image.height - 1,
  };
  let count = 0;
  let widestRun = 0;
  let longRuns = 0;
  let box = null;
  for (let y = y0; y <= y1; y++) {
    let run = 0;
    for (let x = x0; x <= x1 + 1; x++) {
      const i = (y * width + x) * 3;
      const match = x <= x1 &&
        Math.abs(pixels[i] - r) <= tolerance &&
        Math.abs(pixels[i + 1] - g) <= tolerance &&
        Math.abs(pixels[i + 2] - b) <= tolerance;
      if (match) {
        count++;
        run++;
        continue;
      }
      widestRun = Math.max(widestRun, run);
      if (run >= minRun) {
        longRuns++;
        const left = x - run;
        const right = x - 1;
        box = box
          ? { left: Math.min(box.left, left), right: Math.max(box.right, right), top: box.top, bottom: y }
          : { left, right, top: y, bottom: y };
      }
      run = 0;
    }
  }
  return { count, widestRun, longRuns, box };
}

// Polls screenshots until `accept(image)` gives a truthy value, which is
// returned. On time-out `explain(image)`, if given, says what showed instead.
export async function waitForScreen(accept, { timeoutMs, what, explain = null, intervalMs = 100 }) {
  const deadline = Date.now() + timeoutMs;
  let image = null;
  while (Date.now() < deadline) {
    image = await screenshot();
    const accepted = accept(image);
    if (accepted) return accepted;
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  const instead = explain && image ? ` (${explain(image)})` : '';
  throw new Error(`the screen did not show ${what} within ${timeoutMs} ms${instead}`);
}

export async function clickAt(x, y) {
  await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], { timeout: 10000 });
}

// Where the overlay window (title "Tarn") is on the screen, or null while it
// is not shown.
export async function overlayArea() {
  try {
    const { stdout } = await run('xwininfo', ['-name', 'Tarn'], { timeout: 5000 });
    if (!/Map State: IsViewable/.test(stdout)) return null;
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'),
      width: field('Width'), height: field('Height') };
  } catch {
    return null;
  }
}
