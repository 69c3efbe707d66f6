// The page's side of the game: the terminal emulator the game draws in,
// sized to the window, and the keyboard it steers with. The game's console
// backend (console/console_web.cpp) finds them as Module.console; the
// emulator's default DOM renderer keeps the screen's text in the page.
'use strict';

const FONT_SIZE = 18;
// At most this many key events wait for the game; the oldest go first.
const MAX_QUEUED_KEYS = 256;
// What the queue holds when the page loses the focus.
const FOCUS_LOST = -1;
// Keys whose browser action (scrolling) would compete with the game.
const KEYS_KEPT_FROM_BROWSER = new Set([' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

const terminal = new Terminal({
  fontSize: FONT_SIZE,
  fontFamily: 'monospace',
  convertEol: true,
  disableStdin: true,
  scrollback: 0,
  cursorBlink: false,
});
const fit = new FitAddon.FitAddon();
terminal.loadAddon(fit);
terminal.open(document.getElementById('terminal'));
fit.fit();
window.addEventListener('resize', () => fit.fit());

const keyboard = {
  held: new Set(),
  queue: [],
  // Resolvers of the game's waits, settled by the next key event or resize.
  waiters: [],
};

function wakeWaiters() {
  for (const wake of keyboard.waiters.splice(0)) {
    wake();
  }
}

function queueKey(code, down) {
  keyboard.queue.push({ code, down, time: performance.now() });
  if (keyboard.queue.length > MAX_QUEUED_KEYS) {
    keyboard.queue.shift();
  }
  wakeWaiters();
}

window.addEventListener('keydown', (event) => {
  keyboard.held.add(event.keyCode);
  queueKey(event.keyCode, true);
  if (KEYS_KEPT_FROM_BROWSER.has(event.key)) {
    event.preventDefault();
  }
}, true);
window.addEventListener('keyup', (event) => {
  keyboard.held.delete(event.keyCode);
  queueKey(event.keyCode, false);
}, true);
window.addEventListener('blur', () => {
  keyboard.held.clear();
  queueKey(FOCUS_LOST, false);
});
terminal.onResize(wakeWaiters);

var Module = {
  console: {
    write(text) {
      terminal.write(text);
    },
    columns() {
      return terminal.cols;
    },
    rows() {
      return terminal.rows;
    },
    held(code) {
      return keyboard.held.has(code);
    },
    takeEvent() {
      return keyboard.queue.shift() || null;
    },
    // Settles at the next key event or resize, or after timeoutMs (-1: no
    // limit).
    wait(timeoutMs) {
      return new Promise((resolve) => {
        let timer = null;
        const wake = () => {
          clearTimeout(timer);
          const at = keyboard.waiters.indexOf(wake);
          if (at >= 0) {
            keyboard.waiters.splice(at, 1);
          }
          resolve();
        };
        keyboard.waiters.push(wake);
        if (timeoutMs >= 0) {
          timer = setTimeout(wake, timeoutMs);
        }
      });
    },
    // The game is done with the console: it has ended.
    close() {
      document.getElementById('again').hidden = false;
    },
  },
};
