// What the web page's test and its measurements share: a static file
// server for the page, the system's Chromium driven through playwright-core
// in a context with touch, a recorder put into the page before it loads,
// which keeps every screen the page shows (the text of its grid's rows)
// and every row the game draws on it, each with its time on the page's
// clock; and a player steering by keyboard or by touch.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require('playwright-core');

// The track's shape, as the game draws it.
const TRACK_WIDTH = 15;
const TRACK_HEIGHT = 20;
const CAR_ROW = TRACK_HEIGHT - 2;
const CAR_START_COLUMN = 7;
const START_DELAY_MS = 180;
const DELAY_STEP_MS = 2;
const MIN_DELAY_MS = 30;
const POINTS_PER_OBSTACLE = 10;
// Screen lines above the track's first row: the title and the top wall.
const TRACK_TOP = 2;

// Chromium as this machine lets it run: no sandbox as root, no GPU, and no
// background connections (which are refused here).
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const MIME_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
};

// The values of --NAME VALUE arguments, each of the names required.
function parseArgs(argv, names) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!names.includes(name) || i + 1 >= argv.length) {
      throw new Error(`usage: --${names.join(' DIR --')} VALUE`);
    }
    args[name] = argv[i + 1];
  }
  for (const name of names) {
    if (!(name in args)) {
      throw new Error(`--${name} is missing`);
    }
  }
  return args;
}

// Serves the folder on the loopback address; resolves to { url, close,
// served }, served listing each file sent as { name, bytes }.
function serve(folder) {
  const served = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const body = fs.readFileSync(file);
    response.writeHead(200, {
      'Content-Type': MIME_TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    response.end(body);
    served.push({ name, bytes: body.length });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        served,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Runs in the page before its own scripts: wraps Module.console.drawRow as
// soon as the page defines Module, and watches the grid's rows.
function recorder() {
  const record = { writes: [], screens: [] };
  window.veldrinRecord = record;
  let module;
  Object.defineProperty(window, 'Module', {
    configurable: true,
    get() { return module; },
    set(value) {
      // The game's own script assigns the page's Module again.
      if (value === module) {
        return;
      }
      module = value;
      const drawRow = value.console.drawRow;
      value.console.drawRow = (row, text) => {
        record.writes.push({ time: performance.now(), row, text });
        drawRow.call(value.console, row, text);
      };
    },
  });
  let last = null;
  const look = () => {
    const rows = document.querySelectorAll('#screen > div');
    if (rows.length === 0) {
      return;
    }
    const lines = Array.from(rows, (row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd());
    const text = lines.join('\n');
    if (text !== last) {
      last = text;
      record.screens.push({ time: performance.now(), lines });
    }
  };
  // From before the page is parsed: the game may draw before it is.
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
}

// Chromium with a fresh profile, its page taking touches as a phone's
// does; resolves to { page, close }.
async function launch(chromiumPath, viewport) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veldrin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport,
    hasTouch: true,
  });
  const page = context.pages()[0] || await context.newPage();
  await page.addInitScript(recorder);
  return {
    page,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The game's own screen texts, from the screen_text helper, as lines.
function gameText(helper, ...args) {
  const json = execFileSync(process.execPath, [helper, ...args.map(String)], { encoding: 'utf8' });
  return JSON.parse(json).split('\n');
}

// A screen read as a race frame: where the car and the obstacle are, and the
// score; null when the screen shows no whole frame (another screen, or one
// the emulator has drawn only in part: the first of them can take it more
// than one paint).
function parseFrame(lines) {
  const wall = '#'.repeat(TRACK_WIDTH + 2);
  const bottom = TRACK_TOP + TRACK_HEIGHT;
  if (lines.length < bottom + 3 || lines[0] !== '=== VELDRIN RACING ===' ||
      lines[TRACK_TOP - 1] !== wall || lines[bottom] !== wall ||
      !lines[bottom + 2].startsWith('Sterowanie: ')) {
    return null;
  }
  const score = /^Punkty: (\d+)$/.exec(lines[bottom + 1]);
  const frame = { car: -1, obstacleColumn: -1, obstacleRow: -1, score: score ? Number(score[1]) : -1 };
  for (let row = 0; row < TRACK_HEIGHT; row += 1) {
    const line = lines[TRACK_TOP + row];
    if (line.length !== wall.length || line[0] !== '#' || line[wall.length - 1] !== '#') {
      return null;
    }
    for (let column = 0; column < TRACK_WIDTH; column += 1) {
      const cell = line[column + 1];
      if (cell === 'A' && row === CAR_ROW) {
        frame.car = column;
      } else if (cell === 'X') {
        frame.obstacleColumn = column;
        frame.obstacleRow = row;
      }
    }
  }
  return frame.car >= 0 && frame.score >= 0 ? frame : null;
}

// A race frame drawn in part (its title, and lines of a frame or none), or
// a blank screen.
function isPartialFrame(lines) {
  return lines.every((line) => line === '' || /^[#=P S]/.test(line)) &&
    (lines[0] === '=== VELDRIN RACING ===' || lines.every((line) => line === ''));
}

// The pause after which a frame with this score is drawn.
function delayForScore(score) {
  return Math.max(MIN_DELAY_MS, START_DELAY_MS - DELAY_STEP_MS * (score / POINTS_PER_OBSTACLE));
}

// The frames as the game drew them: each starts with its title row.
// Returns [{ time, score }] in order.
function writtenFrames(writes) {
  const frames = [];
  for (const write of writes) {
    if (write.row === 0) {
      frames.push({ time: write.time, text: '', race: write.text.startsWith('=== VELDRIN RACING ===') });
    }
    if (frames.length > 0) {
      frames[frames.length - 1].text += `${write.text}\n`;
    }
  }
  return frames.filter((frame) => frame.race).map((frame) => {
    const score = /Punkty: (\d+)/.exec(frame.text);
    return { time: frame.time, score: score ? Number(score[1]) : -1 };
  });
}

// Each frame's period less the pause the game asked for before it.
function periodsLessPause(frames) {
  const result = [];
  for (let i = 1; i < frames.length; i += 1) {
    result.push({
      pause: delayForScore(frames[i].score),
      excess: frames[i].time - frames[i - 1].time - delayForScore(frames[i].score),
    });
  }
  return result;
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The two ways to play: the arrow keys, and touches held on the page's
// controls, real touch events sent through the DevTools protocol as a
// touch screen sends them. Each holds a direction ('left' or 'right') down
// and lets it go, and presses once: what closes the final screen.
function keyboardInput(page) {
  const keys = { left: 'ArrowLeft', right: 'ArrowRight' };
  return {
    name: 'keyboard',
    down: (direction) => page.keyboard.down(keys[direction]),
    up: (direction) => page.keyboard.up(keys[direction]),
    press: () => page.keyboard.press('KeyX'),
  };
}

async function touchInput(page) {
  const session = await page.context().newCDPSession(page);
  const touch = (type, touchPoints) => session.send('Input.dispatchTouchEvent', { type, touchPoints });
  const centre = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  return {
    name: 'touch',
    down: async (direction) => touch('touchStart', [await centre(`#${direction}`)]),
    up: () => touch('touchEnd', []),
    // A tap on the track.
    press: async () => {
      await touch('touchStart', [await centre('#board')]);
      await touch('touchEnd', []);
    },
  };
}

// Reads the page's screens as they come, and steers with the input given
// (the keyboard when none is).
class Player {
  constructor(page, input = keyboardInput(page)) {
    this.page = page;
    this.input = input;
    this.seen = 0;  // screens read so far
    this.held = null;
  }

  // The next screen not read yet, waiting up to timeoutMs.
  async nextScreen(timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const screen = await this.page.evaluate((from) => window.veldrinRecord.screens[from] || null, this.seen);
      if (screen) {
        this.seen += 1;
        return screen;
      }
      if (Date.now() > deadline) {
        throw new Error(`no new screen for ${timeoutMs} ms; the last:\n${(await this.lastScreen()).join('\n')}`);
      }
      await sleep(5);
    }
  }

  // Reads on from the screen shown now.
  async skipToNow() {
    this.seen = await this.page.evaluate(() => window.veldrinRecord.screens.length);
  }

  async lastScreen() {
    return this.page.evaluate(() => {
      const screens = window.veldrinRecord.screens;
      return screens.length ? screens[screens.length - 1].lines : [];
    });
  }

  // The next screen that shows a whole race frame; throws at the first
  // screen with something else on it.
  async nextFrame() {
    for (;;) {
      const screen = await this.nextScreen();
      const frame = parseFrame(screen.lines);
      if (frame) {
        return Object.assign(frame, { lines: screen.lines, time: screen.time });
      }
      if (!isPartialFrame(screen.lines)) {
        throw new Error(`not a race frame:\n${screen.lines.join('\n')}`);
      }
    }
  }

  async hold(direction) {
    await this.release();
    await this.input.down(direction);
    this.held = direction;
  }

  async release() {
    if (this.held) {
      await this.input.up(this.held);
      this.held = null;
    }
  }

  // Plays frame by frame until `done(frame)` holds for one, keeping the car
  // out of the obstacle's way: when one falls towards the car it is moved
  // one column, the control held from one frame to the next, the tick between
  // them being the one that takes it. Returns that frame.
  async dodgeUntil(done) {
    for (;;) {
      const frame = await this.nextFrame();
      if (done(frame)) {
        await this.release();
        return frame;
      }
      if (this.held) {
        await this.release();
      } else if (frame.obstacleColumn === frame.car && frame.obstacleRow < CAR_ROW - 1) {
        await this.hold(frame.car < CAR_START_COLUMN ? 'right' : 'left');
      }
    }
  }

  // Moves the car to the column: the control stays down until a frame shows
  // the car one column short, as the tick after that frame is already
  // sampled. Returns the first frame with the car there.
  async steerTo(column, frame) {
    while (frame.car !== column) {
      const distance = Math.abs(column - frame.car);
      if (distance <= 1 && this.held) {
        await this.release();
      } else if (!this.held) {
        await this.hold(column < frame.car ? 'left' : 'right');
      }
      frame = await this.nextFrame();
    }
    await this.release();
    return frame;
  }
}

module.exports = {
  CAR_ROW, CAR_START_COLUMN, START_DELAY_MS, TRACK_WIDTH,
  parseArgs, serve, launch, gameText, parseFrame, isPartialFrame, delayForScore,
  writtenFrames, periodsLessPause, quantile, sleep, keyboardInput, touchInput, Player,
};
