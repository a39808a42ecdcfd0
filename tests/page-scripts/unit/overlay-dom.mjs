// The overlay page in Node: the real dist/ markup parsed into a small DOM of
// its own, the real controller run against it, with a fake clock, interval,
// resize observer and bridge. Only what the controller touches is modelled;
// markup may only ever enter the document through the parser, so `innerHTML`
// and friends throw.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const dist = new URL('../../../dist/', import.meta.url);
const VOID = new Set(['meta', 'link', 'img', 'input', 'hr', 'br']);
const REFLECTED = ['hidden', 'disabled', 'required'];

class Event {
  constructor(type, init = {}) {
    this.type = type;
    this.key = init.key;
    this.bubbles = init.bubbles !== false;
    this.defaultPrevented = false;
    this.target = null;
  }
  preventDefault() { this.defaultPrevented = true; }
}

class Text {
  constructor(value) {
    this.nodeValue = value;
    this.parentNode = null;
  }
  get textContent() { return this.nodeValue; }
}

class Element {
  constructor(document, tag) {
    this.ownerDocument = document;
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.childNodes = [];
    this.parentNode = null;
    this.listeners = new Map();
    this.style = {};
    this.checkedState = false;
    for (const name of REFLECTED) {
      Object.defineProperty(this, name, {
        get: () => this.attributes.has(name),
        set: (on) => (on ? this.setAttribute(name, '') : this.removeAttribute(name)),
      });
    }
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    if (name === 'checked') this.checkedState = true;
  }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  hasAttribute(name) { return this.attributes.has(name); }
  removeAttribute(name) { this.attributes.delete(name); }
  get id() { return this.getAttribute('id') ?? ''; }
  get checked() { return this.checkedState; }
  set checked(on) { this.checkedState = !!on; }

  get children() { return this.childNodes.filter((node) => node instanceof Element); }
  get firstChild() { return this.childNodes[0] ?? null; }
  appendChild(node) {
    if (node.parentNode) node.parentNode.childNodes.splice(node.parentNode.childNodes.indexOf(node), 1);
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  replaceChildren(...nodes) {
    for (const node of this.childNodes) node.parentNode = null;
    this.childNodes = [];
    for (const node of nodes) this.appendChild(typeof node === 'string' ? new Text(node) : node);
  }
  get textContent() { return this.childNodes.map((node) => node.textContent).join(''); }
  set textContent(value) { this.replaceChildren(...(String(value) === '' ? [] : [String(value)])); }
  set innerHTML(_) { throw new Error('markup written into the overlay page'); }
  set outerHTML(_) { throw new Error('markup written into the overlay page'); }
  insertAdjacentHTML() { throw new Error('markup written into the overlay page'); }

  contains(node) {
    for (let at = node; at; at = at.parentNode) if (at === this) return true;
    return false;
  }
  matches(selector) {
    const attribute = /^\[([\w-]+)\]$/.exec(selector);
    if (attribute) return this.hasAttribute(attribute[1]);
    if (selector.startsWith('#')) return this.id === selector.slice(1);
    if (selector.startsWith('.')) return (this.getAttribute('class') ?? '').split(/\s+/).includes(selector.slice(1));
    return this.tagName === selector.toUpperCase();
  }
  closest(selector) {
    for (let at = this; at instanceof Element; at = at.parentNode) if (at.matches(selector)) return at;
    return null;
  }
  *descendants() {
    for (const child of this.children) {
      yield child;
      yield* child.descendants();
    }
  }
  querySelectorAll(selector) { return [...this.descendants()].filter((node) => node.matches(selector)); }
  querySelector(selector) { return this.querySelectorAll(selector)[0] ?? null; }

  // A select's value and options.
  get options() { return this.querySelectorAll('option'); }
  get selectedIndex() {
    const options = this.options;
    const chosen = options.findIndex((option) => option.selectedState);
    return chosen >= 0 ? chosen : options.length ? 0 : -1;
  }
  get value() {
    if (this.tagName === 'OPTION') return this.getAttribute('value') ?? this.textContent;
    if (this.tagName === 'SELECT') return this.options[this.selectedIndex]?.value ?? '';
    return this.getAttribute('value') ?? '';
  }
  set value(value) {
    if (this.tagName !== 'SELECT') return this.setAttribute('value', value);
    for (const option of this.options) option.selectedState = false;
    const match = this.options.find((option) => option.value === String(value));
    if (match) match.selectedState = true;
  }
  get text() { return this.textContent; }

  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }
  dispatchEvent(event) {
    event.target ??= this;
    const path = [];
    for (let at = this; at; at = at.parentNode) path.push(at);
    path.push(this.ownerDocument);
    for (const node of event.bubbles ? path : [this]) {
      for (const listener of node.listeners.get(event.type) ?? []) listener.call(node, event);
    }
    return !event.defaultPrevented;
  }
  // A user's click: nothing on a disabled button; a submit button submits its
  // form when the form's required boxes are ticked.
  click() {
    if (this.disabled) return;
    this.dispatchEvent(new Event('click'));
    const form = this.closest('form');
    if (this.getAttribute('type') === 'submit' && form) {
      if (form.querySelectorAll('input').every((input) => !input.required || input.checked)) {
        form.dispatchEvent(new Event('submit'));
      }
    }
  }
  focus() { this.ownerDocument.activeElement = this; }
  getBoundingClientRect() { return this.ownerDocument.boxOf(this); }
}

// Enough of an HTML parser for the page's own well-formed markup.
function parse(document, html) {
  const root = new Element(document, 'html-root');
  const open = [root];
  const token = /<!--[\s\S]*?-->|<!DOCTYPE[^>]*>|<\/([\w-]+)\s*>|<([\w-]+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*(\/?)>|([^<]+)/gi;
  for (const match of html.matchAll(token)) {
    const [, closing, tag, attributes, selfClosing, text] = match;
    const parent = open[open.length - 1];
    if (text !== undefined) {
      parent.appendChild(new Text(text));
    } else if (closing) {
      if (parent.tagName !== closing.toUpperCase()) throw new Error(`</${closing}> closes <${parent.tagName}>`);
      open.pop();
    } else if (tag) {
      const element = new Element(document, tag);
      for (const [, name, value] of attributes.matchAll(/([\w-]+)(?:="([^"]*)")?/g)) {
        element.setAttribute(name, value ?? '');
      }
      parent.appendChild(element);
      if (!selfClosing && !VOID.has(tag.toLowerCase())) open.push(element);
    }
  }
  if (open.length !== 1) throw new Error(`unclosed <${open[open.length - 1].tagName}>`);
  return root;
}

class Document {
  constructor(html) {
    this.listeners = new Map();
    this.activeElement = null;
    this.sizes = new Map();
    this.tree = parse(this, html);
  }
  getElementById(id) { return this.tree.querySelector(`#${id}`); }
  querySelector(selector) { return this.tree.querySelector(selector); }
  querySelectorAll(selector) { return this.tree.querySelectorAll(selector); }
  createElementNS(_, tag) { return new Element(this, tag); }
  createElement(tag) { return new Element(this, tag); }
  addEventListener(type, listener) { Element.prototype.addEventListener.call(this, type, listener); }
  // Layout is not modelled: the test says how big an element is.
  boxOf(element) {
    const { width, height } = this.sizes.get(element) ?? { width: 0, height: 0 };
    return { x: 0, y: 0, width, height };
  }
}

export function readPage() {
  return readFileSync(new URL('tarn-overlay.html', dist), 'utf8');
}

// One loaded page. `bridge(command, args)` stands in for the framework's
// invoke function; leave it out to load the page without one. Calls are
// logged in `calls` as the `input` objects the controller sent.
export function loadOverlay({ html = readPage(), bridge = 'answer', now = 1_700_000_000_000 } = {}) {
  const document = new Document(html);
  const clock = { now };
  const intervals = [];
  const observers = [];
  const calls = [];
  const answers = [];  // pending bridge calls: { input, resolve, reject }
  const window = {
    document,
    Date: { now: () => clock.now },
    setInterval: (fn, ms) => intervals.push({ fn, ms }),
    ResizeObserver: class {
      constructor(callback) { this.callback = callback; observers.push(this); }
      observe(target) { this.target = target; }
    },
    Option: class {
      constructor(text, value) {
        const option = document.createElement('option');
        option.textContent = text;
        option.setAttribute('value', value);
        return option;
      }
    },
  };
  window.window = window;
  if (bridge) {
    window.__quillmarInvoke = (command, args) => {
      if (command !== 'tarn_overlay_command' || Object.keys(args).join() !== 'input') {
        throw new Error(`unexpected invoke ${command}`);
      }
      // Copied into this realm, as the bridge would send it.
      const input = JSON.parse(JSON.stringify(args.input));
      calls.push(input);
      return new Promise((resolve, reject) => answers.push({ input, resolve, reject }));
    };
  }
  const main = document.getElementById('tarn-overlay');
  if (main) document.sizes.set(main, { width: 350, height: 56 });

  const script = readFileSync(new URL('tarn-overlay.js', dist), 'utf8');
  vm.runInNewContext(script, window, { filename: 'tarn-overlay.js' });

  const page = {
    window,
    document,
    calls,
    $: (id) => document.getElementById(id),
    // The bridge calls not yet answered whose command is `command`.
    waiting: (command) => answers.filter((a) => !a.done && a.input.command === command),
    // Answers the oldest open call of `command`.
    answer(command, value, { reject = false } = {}) {
      const call = page.waiting(command)[0];
      if (!call) throw new Error(`no open ${command} call`);
      call.done = true;
      (reject ? call.reject : call.resolve)(value);
      return settle();
    },
    // Answers every open window.resize call; they are not what a test looks at.
    acceptResizes() {
      for (const call of page.waiting('window.resize')) {
        call.done = true;
        call.resolve({ ok: true });
      }
      return settle();
    },
    controls: () => calls.filter((input) => input.command !== 'window.resize'),
    resizes: () => calls.filter((input) => input.command === 'window.resize'),
    advance(ms) {
      clock.now += ms;
      for (const { fn, ms: every } of intervals) if (every === 1000) fn();
    },
    setRootSize(width, height) {
      document.sizes.set(main, { width, height });
      for (const observer of observers) observer.callback([]);
    },
    push: (snapshot) => window.__quillmarTarnOverlaySnapshot(snapshot),
    pushSetup: (view) => window.__quillmarTarnOverlaySetup(view),
    click: (id) => document.getElementById(id).click(),
    clock,
    intervals,
    Event,
  };
  return page;
}

export const settle = () => new Promise((resolve) => setImmediate(resolve));

export const ACTOR = 'a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d';
export const OTHER_ACTOR = 'f0e1d2c3-b4a5-4968-8776-655443322110';

// A fresh DesktopSnapshot at rest, with every capability on.
export function restSnapshot(sequence = 1, overrides = {}) {
  return {
    version: 1,
    sequence,
    mode: 'idle',
    assistantName: 'Tarn',
    call: null,
    meeting: null,
    approvals: { version: 1, actorId: ACTOR, status: 'ready', count: 0 },
    capabilities: {
      personalAIAllowed: true,
      voiceControlsAvailable: true,
      meetingSetupAvailable: true,
      meetingRecording: true,
      shortcuts: { show: { binding: 'Ctrl+Shift+Space', registered: true }, call: { binding: 'Ctrl+Shift+T', registered: true } },
    },
    ...overrides,
  };
}

export function liveCall(overrides = {}) {
  return {
    sessionId: 'call-1',
    controllerEpoch: 4,
    actorId: ACTOR,
    connected: true,
    paused: false,
    muted: false,
    phase: 'listening',
    startedAt: 1_700_000_000_000 - 65_000,
    level: 0.5,
    ...overrides,
  };
}

export function meeting(overrides = {}) {
  return {
    sessionId: 'rec-1',
    actorId: ACTOR,
    state: 'recording',
    recordedMs: 4_800,
    source: { label: 'Team call', identificationConfidence: 'unknown' },
    reason: '',
    canDismiss: false,
    ...overrides,
  };
}
