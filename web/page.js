// The page's side of the game: the grid of character cells the game draws
// in, sized so that the track is as large as the window lets it be; the
// keys it steers with, the keyboard's and the touch controls'; and the
// page's clock, which holds the game between two ticks until the player
// starts the race, and again while the page is hidden. The game's console
// backend (console/console_web.cpp) finds them as Module.console. Each of
// the grid's rows is one element holding the row's text, so the screen's
// text is the page's.
'use strict';

// What the game's race frame needs: it waits, saying so, in a smaller grid.
const GRID_COLUMNS = 46;
const GRID_ROWS = 26;
// Below this cell (px) the track is too small to play on: the page then
// says so instead, and the game waits for room. (page.css sizes the cell.)
const MIN_CELL_PX = 8;
// At most this many key events wait for the game; the oldest go first.
const MAX_QUEUED_KEYS = 256;
// Key codes as the game reads them: the browser's for the arrows; what
// the queue holds when the page loses the focus; a touch or click on the
// page outside the controls, a press of no key.
const KEY_LEFT = 37;
const KEY_RIGHT = 39;
const FOCUS_LOST = -1;
const NO_KEY = 0;
// Keys that change others (Shift, Control, Alt, Caps Lock, the system and
// menu keys, Num Lock, Scroll Lock): none of them starts the race.
const MODIFIER_KEYS = new Set([16, 17, 18, 20, 91, 92, 93, 144, 145]);
// Keys whose browser action (scrolling) would compete with the game.
const KEYS_KEPT_FROM_BROWSER = new Set([' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);
// The cells drawn in the game's colours, in the rows of the track.
const CELL_CLASSES = { '#': 'wall', A: 'car', X: 'obstacle' };
// The game's files, named after their contents (make_page.cmake).
const GAME = document.documentElement.dataset.game;

// The page's own words, each a title and a line.
const WORDS = {
  loading: ['Wczytywanie gry...', ''],
  ready: ['Gotowy?', 'Dotknij lub nacisnij klawisz, aby zaczac'],
  paused: ['Pauza', 'Dotknij lub nacisnij klawisz, aby grac dalej'],
  failedAsFile: ['Gra sie nie wczytala',
    'Strona jest otwarta jako plik, a przegladarka wczytuje gre tylko z serwera WWW. ' +
    'Uruchom serwer w folderze strony (README mowi jak) i otworz jego adres.'],
  failedFetch: ['Gra sie nie wczytala', 'Sprawdz polaczenie z siecia i odswiez strone.'],
};

const page = {
  body: document.body,
  stage: document.getElementById('stage'),
  board: document.getElementById('board'),
  screen: document.getElementById('screen'),
  message: document.getElementById('message'),
  messageTitle: document.getElementById('message-title'),
  messageText: document.getElementById('message-text'),
  tooSmall: document.getElementById('too-small'),
  end: document.getElementById('end'),
  closeHint: document.getElementById('close-hint'),
  again: document.getElementById('again'),
  // The one live region: what a screen reader is told.
  status: document.getElementById('status'),
  controls: { [KEY_LEFT]: document.getElementById('left'), [KEY_RIGHT]: document.getElementById('right') },
};

// Where the game is, as the page sees it: 'loading' until its first frame;
// 'ready', that frame shown, until the first key or touch; 'running';
// 'paused' while hidden and until the next key or touch; 'final' once it
// shows its final screen; 'ended' once it has closed; 'failed' when it
// could not load.
const game = { state: 'loading', score: '' };

function say(text) {
  if (page.status.textContent !== text) {
    page.status.textContent = text;
  }
}

function setState(state) {
  game.state = state;
  const words = WORDS[state];
  page.message.hidden = !words;
  if (words) {
    [page.messageTitle.textContent, page.messageText.textContent] = words;
    say(words.filter(Boolean).join('. '));
  }
  page.body.classList.toggle('failed', state.startsWith('failed'));
}

// ---------------------------------------------------------------- screen

const grid = { columns: 0, rows: 0, shown: [], drawn: false };

const isTrackRow = (text) => text !== undefined && text.startsWith('#');

// The row's text without the blanks at its end: a row of the track as a
// cell for each character, in the game's colours; any other as its text.
function paintRow(element, text) {
  const shown = text.trimEnd();
  if (!isTrackRow(shown)) {
    element.className = shown.startsWith('=') ? 'title' : '';
    element.textContent = shown;
    return;
  }
  element.className = 'track';
  element.replaceChildren(...Array.from(shown, (character) => {
    const cell = document.createElement('span');
    cell.textContent = character;
    if (CELL_CLASSES[character]) {
      cell.className = CELL_CLASSES[character];
    }
    return cell;
  }));
}

function drawRow(row, text) {
  if (row >= grid.rows || grid.shown[row] === text) {
    return;
  }
  grid.shown[row] = text;
  paintRow(page.screen.children[row], text);
  if (!grid.drawn) {
    // The rest once the game's flush has drawn all its rows.
    grid.drawn = true;
    queueMicrotask(afterDraw);
  }
}

// What a drawing tells the page: a race frame is centred over the track,
// and its score said; another screen after the race is the final one,
// whose words are said.
function afterDraw() {
  grid.drawn = false;
  const race = grid.shown.some(isTrackRow);
  page.screen.classList.toggle('race', race);
  if (race && game.state === 'running') {
    const score = grid.shown.find((text) => text && text.startsWith('Punkty:'));
    if (score && score.trim() !== game.score) {
      game.score = score.trim();
      say(game.score);
    }
  } else if (!race && game.state === 'running' && !page.board.hidden) {
    setState('final');
    say(grid.shown.map((text) => (text || '').trim()).filter((text) => text && !/^=+$/.test(text)).join(' '));
  }
}

// The grid the game is given: its whole frame where the board's cell is
// large enough to play on. Where it is not, the grid is one column less,
// too small for the game, which waits, and the page says so. While the
// clock is held the grid keeps its size (what the game drew stays, to be
// shown again), to change when it runs. Tells the game when the grid's
// size changed.
function layout() {
  page.board.hidden = false;
  const fits = cellPx() >= MIN_CELL_PX;
  page.board.hidden = !fits;
  page.tooSmall.hidden = fits;
  page.body.classList.toggle('small', !fits);
  placeEnd();
  const columns = fits ? GRID_COLUMNS : GRID_COLUMNS - 1;
  if (columns === grid.columns || clockHeld()) {
    return;
  }
  grid.columns = columns;
  grid.rows = GRID_ROWS;
  grid.shown = [];
  page.screen.replaceChildren(...Array.from({ length: grid.rows }, () => document.createElement('div')));
  wakeWaiters();
}

// The side of the board's cell, as page.css makes it.
function cellPx() {
  const probe = document.createElement('div');
  probe.style.width = 'var(--cell)';
  page.board.appendChild(probe);
  const width = probe.getBoundingClientRect().width;
  probe.remove();
  return width;
}

// ------------------------------------------------------------------ keys

const keys = {
  // Who holds each key down now, by key code: 'key' for the keyboard, a
  // pointer's id for a touch control.
  holders: new Map(),
  queue: [],
  // Resolvers of the game's waits, settled by the next key event or resize.
  waiters: [],
};
// The pointers down on a control, by id: the key code of the control each
// is on now, NO_KEY when on neither.
const pointers = new Map();

function wakeWaiters() {
  for (const wake of keys.waiters.splice(0)) {
    wake();
  }
}

function queueKey(code, down) {
  keys.queue.push({ code, down, time: performance.now() });
  if (keys.queue.length > MAX_QUEUED_KEYS) {
    keys.queue.shift();
  }
  wakeWaiters();
}

function holdersOf(code) {
  if (!keys.holders.has(code)) {
    keys.holders.set(code, new Set());
  }
  return keys.holders.get(code);
}

function showHeld(code) {
  if (page.controls[code]) {
    page.controls[code].classList.toggle('held', holdersOf(code).size > 0);
  }
}

// A key going down, or down again (autorepeat, or a second holder).
function press(code, holder) {
  holdersOf(code).add(holder);
  showHeld(code);
  queueKey(code, true);
}

// The key goes up once no one holds it.
function lift(code, holder) {
  const holders = holdersOf(code);
  if (!holders.delete(holder)) {
    return;
  }
  showHeld(code);
  if (holders.size === 0) {
    queueKey(code, false);
  }
}

// Every key and control let go, as the page hears of no release once it
// has lost the focus.
function letGoOfAll() {
  for (const [code, holders] of keys.holders) {
    holders.clear();
    showHeld(code);
  }
  pointers.clear();
  queueKey(FOCUS_LOST, false);
}

// The control under a point, NO_KEY when none.
function controlAt(x, y) {
  for (const [code, control] of Object.entries(page.controls)) {
    const box = control.getBoundingClientRect();
    if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) {
      return Number(code);
    }
  }
  return NO_KEY;
}

// The pointer is on the control now: it holds that one, and no other.
function movePointer(pointerId, code) {
  const was = pointers.get(pointerId);
  if (was === code) {
    return;
  }
  pointers.set(pointerId, code);
  if (was) {
    lift(was, pointerId);
  }
  if (code) {
    press(code, pointerId);
  }
}

function releasePointer(pointerId) {
  if (pointers.has(pointerId)) {
    movePointer(pointerId, NO_KEY);
    pointers.delete(pointerId);
  }
}

window.addEventListener('keydown', (event) => {
  if (!MODIFIER_KEYS.has(event.keyCode)) {
    go();
  }
  press(event.keyCode, 'key');
  if (KEYS_KEPT_FROM_BROWSER.has(event.key) && event.target !== page.again) {
    event.preventDefault();
  }
}, true);
window.addEventListener('keyup', (event) => lift(event.keyCode, 'key'), true);
window.addEventListener('blur', letGoOfAll);

// A touch, pen or mouse button on a control holds its arrow until it is
// lifted, following the pointer: onto the other control it holds that
// one, off both it holds none. The control keeps the pointer (pointer
// capture), so that it hears the end of the press wherever it ends.
// Anywhere else on the page a press is one of no key, as a key closes the
// final screen.
for (const [code, control] of Object.entries(page.controls)) {
  control.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (event.button !== 0) {
      return;
    }
    go();
    try {
      control.setPointerCapture(event.pointerId);
    } catch {
      // A pointer already gone: its end comes all the same.
    }
    movePointer(event.pointerId, Number(code));
  });
}
window.addEventListener('pointermove', (event) => {
  if (pointers.has(event.pointerId)) {
    movePointer(event.pointerId, controlAt(event.clientX, event.clientY));
  }
});
for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
  window.addEventListener(type, (event) => releasePointer(event.pointerId));
}
for (const [type, down] of [['pointerdown', true], ['pointerup', false]]) {
  window.addEventListener(type, (event) => {
    if (down) {
      go();
    }
    if (game.state !== 'ended') {
      queueKey(NO_KEY, down);
    }
    // The touch that ended the game leaves the focus on the way on.
    if (down && event.target !== page.again) {
      event.preventDefault();
    }
  });
}
// No menu, selection or magnifier from a long touch.
window.addEventListener('contextmenu', (event) => event.preventDefault());

// ----------------------------------------------------------------- clock

// The pause the game is in, if any: what is left of it, and its timer
// while it runs.
const clock = { waiting: null };

const clockHeld = () => game.state === 'ready' || game.state === 'paused';

function runClock() {
  const waiting = clock.waiting;
  if (!waiting || waiting.timer !== null) {
    return;
  }
  waiting.since = performance.now();
  waiting.timer = setTimeout(() => {
    clock.waiting = null;
    waiting.resolve();
  }, waiting.leftMs);
}

function holdClock() {
  const waiting = clock.waiting;
  if (!waiting || waiting.timer === null) {
    return;
  }
  clearTimeout(waiting.timer);
  waiting.timer = null;
  waiting.leftMs = Math.max(0, waiting.leftMs - (performance.now() - waiting.since));
}

// The game's pause between two ticks: settles after milliseconds of the
// page's clock. The first holds the game on its first frame until the
// player starts.
function pause(milliseconds) {
  return new Promise((resolve) => {
    clock.waiting = { resolve, leftMs: milliseconds, since: 0, timer: null };
    // (The game loaded after all where a fetch of it failed.)
    if (game.state === 'loading' || game.state.startsWith('failed')) {
      setState('ready');
    } else if (game.state === 'running') {
      runClock();
    }
  });
}

// A key or touch: the race starts, or goes on after a pause.
function go() {
  if (clockHeld() && !document.hidden) {
    setState('running');
    say(game.score);
    runClock();
    layout();
  }
}

// The page hidden (another tab or app, the screen off): the keys are let
// go, and the race pauses.
function hide() {
  letGoOfAll();
  if (game.state === 'running') {
    holdClock();
    setState('paused');
  }
}
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    hide();
  }
});
window.addEventListener('pagehide', hide);

// ------------------------------------------------------------------- end

// Where the words and the button under the final screen go: a row under
// the last one written, across the board.
function placeEnd() {
  let last = null;
  for (const row of page.screen.children) {
    if (row.textContent.trim() !== '') {
      last = row;
    }
  }
  const board = page.board;
  const top = last ? last.offsetTop + 1.5 * last.offsetHeight : board.clientHeight / 2;
  page.end.style.left = `${board.offsetLeft}px`;
  page.end.style.width = `${board.offsetWidth}px`;
  page.end.style.top = `${board.offsetTop + top}px`;
}

// The game waits on its final screen for a key: the page says a touch does
// as well.
function offerClose() {
  if (game.state === 'final' && page.end.hidden) {
    page.end.hidden = false;
    placeEnd();
  }
}

// The game has ended: the final screen stays, the question it asked gone,
// and under it the one way on. Only a press that begins on the button
// plays again: the key or touch that ended the game does not.
const replay = { armed: false };
function showEnd() {
  setState('ended');
  page.body.classList.add('ended');
  page.closeHint.hidden = true;
  page.again.hidden = false;
  page.end.hidden = false;
  placeEnd();
  page.again.focus();
}
page.again.addEventListener('pointerdown', () => {
  replay.armed = true;
});
page.again.addEventListener('keydown', (event) => {
  if (!event.repeat) {
    replay.armed = true;
  }
});
page.again.addEventListener('click', () => {
  if (replay.armed) {
    window.location.reload();
  }
});

// ------------------------------------------------------------- failure

// The game could not load: the page says why it most likely did not.
function fail() {
  if (game.state === 'loading') {
    setState(window.location.protocol === 'file:' ? 'failedAsFile' : 'failedFetch');
  }
}
// Its script not loaded, or its .wasm: a fetch answered with an error ends
// the game (onAbort, below); one refused (with no network) is a promise
// rejected that nothing catches, and the .wasm's preload fails as well. A
// page opened as a file is told of neither, and browsers fetch nothing
// from a file: it says so at once (and plays should the game load all the
// same).
window.addEventListener('error', (event) => {
  const target = event.target;
  if (target instanceof HTMLScriptElement || (target instanceof HTMLLinkElement && target.as === 'fetch')) {
    fail();
  }
}, true);
window.addEventListener('unhandledrejection', fail);

// Once loaded, the page's files are kept for playing offline.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  });
}

setState('loading');
if (window.location.protocol === 'file:') {
  fail();
}
layout();
window.addEventListener('resize', layout);

var Module = {
  locateFile(path, prefix) {
    return prefix + (path.endsWith('.wasm') ? `${GAME}.wasm` : path);
  },
  onAbort: fail,
  console: {
    drawRow,
    columns() {
      return grid.columns;
    },
    rows() {
      return grid.rows;
    },
    held(code) {
      return holdersOf(code).size > 0;
    },
    takeEvent() {
      return keys.queue.shift() || null;
    },
    pause,
    // Settles at the next key event or resize, or after timeoutMs (-1: no
    // limit); closing: a key would close the screen the game shows.
    wait(timeoutMs, closing) {
      if (closing) {
        offerClose();
      }
      return new Promise((resolve) => {
        let timer = null;
        const wake = () => {
          clearTimeout(timer);
          const at = keys.waiters.indexOf(wake);
          if (at >= 0) {
            keys.waiters.splice(at, 1);
          }
          resolve();
        };
        keys.waiters.push(wake);
        if (timeoutMs >= 0) {
          timer = setTimeout(wake, timeoutMs);
        }
      });
    },
    close: showEnd,
  },
};
