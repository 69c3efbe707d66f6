// The page's side of the game: the grid of character cells the game draws
// in, its font scaled so that the whole grid fits the window, and the keys
// it steers with: the keyboard's and the touch controls'. The game's
// console backend (console/console_web.cpp) finds them as Module.console.
// Each of the grid's rows is one element holding the row's text, so the
// screen's text is the page's.
'use strict';

// What the game's race frame needs: it waits, saying so, in a smaller grid.
const GRID_COLUMNS = 46;
const GRID_ROWS = 26;
// The screen's line height, and the board's padding around it each side,
// in ems (page.css says the same).
const LINE_HEIGHT = 1.2;
const PADDING_X = 0.6;
const PADDING_Y = 0.3;
// Below this font size (px) the track is too small to play on: the page
// then says so instead, and the game waits for room.
const MIN_FONT_PX = 8;
// At most this many key events wait for the game; the oldest go first.
const MAX_QUEUED_KEYS = 256;
// Key codes as the game reads them: the browser's for the arrows; what
// the queue holds when the page loses the focus; a touch or click on the
// page outside the controls, a press of no key.
const KEY_LEFT = 37;
const KEY_RIGHT = 39;
const FOCUS_LOST = -1;
const NO_KEY = 0;
// Keys whose browser action (scrolling) would compete with the game.
const KEYS_KEPT_FROM_BROWSER = new Set([' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);
// The cells drawn in the game's colours, in the rows of the track.
const CELL_CLASSES = { '#': 'wall', A: 'car', X: 'obstacle' };
// The game's files, named after their contents (make_page.cmake).
const GAME = document.documentElement.dataset.game;

const page = {
  body: document.body,
  stage: document.getElementById('stage'),
  // The screen, and what shows on it at the end, at the screen's font.
  board: document.getElementById('board'),
  screen: document.getElementById('screen'),
  tooSmall: document.getElementById('too-small'),
  end: document.getElementById('end'),
  again: document.getElementById('again'),
  controls: { [KEY_LEFT]: document.getElementById('left'), [KEY_RIGHT]: document.getElementById('right') },
};

// ---------------------------------------------------------------- screen

const grid = { columns: 0, rows: 0, shown: [], cellWidthEm: 0 };

// The width of one cell in ems of the screen's font.
function measureCellWidth() {
  const probe = document.createElement('span');
  probe.textContent = '0'.repeat(100);
  probe.style.fontSize = '100px';
  page.screen.appendChild(probe);
  const width = probe.getBoundingClientRect().width / 100 / 100;
  probe.remove();
  return width || 0.6;
}

// The row's text, in runs of the game's colours where it is the track's.
function paintRow(element, text) {
  element.className = text.startsWith('=') ? 'title' : '';
  if (!text.startsWith('#')) {
    element.textContent = text;
    return;
  }
  const runs = [];
  let start = 0;
  for (let i = 1; i <= text.length; i += 1) {
    if (i === text.length || CELL_CLASSES[text[i]] !== CELL_CLASSES[text[start]]) {
      const piece = text.slice(start, i);
      const name = CELL_CLASSES[text[start]];
      if (name) {
        const span = document.createElement('span');
        span.className = name;
        span.textContent = piece;
        runs.push(span);
      } else {
        runs.push(piece);
      }
      start = i;
    }
  }
  element.replaceChildren(...runs);
}

function drawRow(row, text) {
  if (row >= grid.rows || grid.shown[row] === text) {
    return;
  }
  grid.shown[row] = text;
  paintRow(page.screen.children[row], text);
}

// Fits the grid to the room the stage has: the font as large as lets the
// game's whole frame show. Where even the smallest font does not, the grid
// is what fits at that font (too small for the game, which waits) and the
// page says so. Tells the game when the grid's size changed.
function layout() {
  const room = page.stage.getBoundingClientRect();
  const fontPx = Math.floor(4 * Math.min(room.width / (GRID_COLUMNS * grid.cellWidthEm + 2 * PADDING_X),
                                         room.height / (GRID_ROWS * LINE_HEIGHT + 2 * PADDING_Y))) / 4;
  const fits = fontPx >= MIN_FONT_PX;
  const columns = fits ? GRID_COLUMNS : Math.min(GRID_COLUMNS, Math.floor(room.width / (MIN_FONT_PX * grid.cellWidthEm)));
  const rows = fits ? GRID_ROWS : Math.min(GRID_ROWS, Math.floor(room.height / (MIN_FONT_PX * LINE_HEIGHT)));
  page.board.style.fontSize = `${Math.max(fontPx, MIN_FONT_PX)}px`;
  page.board.hidden = !fits;
  page.tooSmall.hidden = fits;
  if (columns === grid.columns && rows === grid.rows) {
    return;
  }
  grid.columns = Math.max(columns, 0);
  grid.rows = Math.max(rows, 0);
  grid.shown = [];
  page.screen.replaceChildren(...Array.from({ length: grid.rows }, () => document.createElement('div')));
  wakeWaiters();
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

window.addEventListener('keydown', (event) => {
  press(event.keyCode, 'key');
  if (KEYS_KEPT_FROM_BROWSER.has(event.key)) {
    event.preventDefault();
  }
}, true);
window.addEventListener('keyup', (event) => lift(event.keyCode, 'key'), true);
window.addEventListener('blur', () => {
  for (const [code, holders] of keys.holders) {
    holders.clear();
    showHeld(code);
  }
  queueKey(FOCUS_LOST, false);
});

// A touch (or a mouse button) on a control holds its arrow until it is
// lifted; anywhere else on the page it is a press of no key, as a key
// closes the final screen.
for (const [code, control] of Object.entries(page.controls)) {
  control.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    event.stopPropagation();
    press(Number(code), event.pointerId);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    control.addEventListener(type, (event) => lift(Number(code), event.pointerId));
  }
}
for (const [type, down] of [['pointerdown', true], ['pointerup', false]]) {
  window.addEventListener(type, (event) => {
    if (!page.body.classList.contains('ended')) {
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

// ------------------------------------------------------------------- end

// The game has ended: the final screen stays, the question it asked gone,
// and under it the one way on.
function showEnd() {
  let lastRow = -1;
  let width = 0;
  grid.shown.forEach((text, row) => {
    if (text && text.trim() !== '') {
      lastRow = row;
      width = Math.max(width, text.trimEnd().length);
    }
  });
  page.end.style.top = `${PADDING_Y + (lastRow + 1.5) * LINE_HEIGHT}em`;
  page.end.style.width = `${width || GRID_COLUMNS}ch`;
  page.body.classList.add('ended');
  page.end.hidden = false;
  page.again.focus();
}
page.again.addEventListener('click', () => window.location.reload());

// Once loaded, the page's files are kept for playing offline.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  });
}

grid.cellWidthEm = measureCellWidth();
layout();
window.addEventListener('resize', layout);

var Module = {
  locateFile(path, prefix) {
    return prefix + (path.endsWith('.wasm') ? `${GAME}.wasm` : path);
  },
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
    // Settles at the next key event or resize, or after timeoutMs (-1: no
    // limit).
    wait(timeoutMs) {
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
