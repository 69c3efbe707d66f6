// What the web page's tests and its measurements share: a static file
// server for the page, which answers as the one the README gives does; the
// system's Chromium driven through playwright-core in a context with
// touch; a recorder put into the page before it loads, which keeps every
// screen the page shows (the text of its grid's rows), every row the game
// draws on it, every key and press the page is given and every layout
// shift, each with its time on the page's clock; the screens the game
// should show, as this test writes them; a player steering by keyboard,
// touch or mouse; and the harness: checks, scenarios, screenshots.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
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
const TITLE = '=== VELDRIN RACING ===';
const CONTROLS_LINE = 'Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO';
// The final screen ignores keys for its first half second and until the
// keys have been quiet for 0.75 s.
const FINAL_DISCARD_MIN_MS = 500;
const FINAL_DISCARD_QUIET_MS = 750;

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
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// The values of --NAME VALUE arguments, each of the names required.
function parseArgs(argv, names) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!names.includes(name) || i + 1 >= argv.length) {
      throw new Error(`usage: --${names.join(' VALUE --')} VALUE`);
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

// Serves the folder on the loopback address as Python's http.server does
// (the README's): each file with its Last-Modified time, no Cache-Control,
// and 304 for a copy still current. `missing(name)` true: that file is
// answered 404 as if it were not there. Resolves to { url, close, served },
// served listing each answer as { name, query, status, bytes } (bytes of
// body).
function serve(folder, missing = () => false) {
  const served = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    const name = decodeURIComponent(url.pathname);
    const answer = (status, bytes) => served.push({ name, query: url.search, status, bytes });
    const file = path.join(folder, name === '/' ? 'index.html' : name);
    if (!file.startsWith(folder) || missing(name) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      answer(404, 0);
      return;
    }
    const modified = new Date(Math.floor(fs.statSync(file).mtimeMs / 1000) * 1000);
    const since = Date.parse(request.headers['if-modified-since'] || '');
    if (since >= modified.getTime()) {
      response.writeHead(304, { 'Last-Modified': modified.toUTCString() });
      response.end();
      answer(304, 0);
      return;
    }
    const body = fs.readFileSync(file);
    response.writeHead(200, {
      'Content-Type': MIME_TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Last-Modified': modified.toUTCString(),
    });
    response.end(body);
    answer(200, body.length);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        served,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(done);
        }),
      });
    });
  });
}

// Runs in the page before its own scripts: wraps Module.console.drawRow as
// soon as the page defines Module, and watches the grid's rows, the keys
// and presses and the layout's shifts.
function recorder() {
  const record = { writes: [], screens: [], inputs: [], shifts: [], boardAtStart: null };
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
  for (const type of ['keydown', 'keyup', 'pointerdown', 'pointerup']) {
    window.addEventListener(type, (event) => record.inputs.push({ type, time: event.timeStamp }), true);
  }
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      record.shifts.push({ time: entry.startTime, value: entry.value });
    }
  }).observe({ type: 'layout-shift', buffered: true });
  // The board as the page's script leaves it, before the game has drawn.
  document.addEventListener('DOMContentLoaded', () => {
    const board = document.getElementById('board');
    if (board) {
      const box = board.getBoundingClientRect();
      record.boardAtStart = { x: box.x, y: box.y, width: box.width, height: box.height };
    }
  });
}

// Chromium with a fresh profile, its page taking touches as a phone's
// does; resolves to { context, page, close }.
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
    context,
    page,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ------------------------------------------------------------ the screens

// The race frame the game draws for this state, as lines.
function frameText(car, obstacleColumn, obstacleRow, score) {
  const wall = '#'.repeat(TRACK_WIDTH + 2);
  const rows = [];
  for (let row = 0; row < TRACK_HEIGHT; row += 1) {
    let cells = '';
    for (let column = 0; column < TRACK_WIDTH; column += 1) {
      if (row === CAR_ROW && column === car) {
        cells += 'A';
      } else if (row === obstacleRow && column === obstacleColumn) {
        cells += 'X';
      } else {
        cells += ' ';
      }
    }
    rows.push(`#${cells}#`);
  }
  return [TITLE, wall, ...rows, wall, `Punkty: ${score}`, CONTROLS_LINE];
}

// The final screen for this score, as lines without their blanks at the end.
function gameOverText(score) {
  const rule = '='.repeat(40);
  return [rule, '               GAME OVER', rule, 'Rozbiles swoj samochod!',
    `Na torze veldrin zdobywasz: ${score} punktow!`, '', 'Nacisnij dowolny klawisz, aby zamknac...'];
}

// The screen's lines, less blank ones at its end.
function trimmed(lines) {
  const result = lines.map((line) => line.trimEnd());
  while (result.length > 0 && result[result.length - 1] === '') {
    result.pop();
  }
  return result;
}

// A screen read as a race frame: where the car and the obstacle are, and the
// score; null when the screen shows no whole frame (another screen, or one
// the page has drawn only in part).
function parseFrame(lines) {
  const wall = '#'.repeat(TRACK_WIDTH + 2);
  const bottom = TRACK_TOP + TRACK_HEIGHT;
  if (lines.length < bottom + 3 || lines[0] !== TITLE ||
      lines[TRACK_TOP - 1] !== wall || lines[bottom] !== wall || lines[bottom + 2] !== CONTROLS_LINE) {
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
    (lines[0] === TITLE || lines.every((line) => line === ''));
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
      frames.push({ time: write.time, text: '', race: write.text.startsWith(TITLE) });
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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

// ------------------------------------------------------------ the inputs

// The ways to play. Each holds a direction ('left' or 'right') down and
// lets it go, and presses once: what starts the race, goes on after a
// pause and closes the final screen.
function keyboardInput(page) {
  const keys = { left: 'ArrowLeft', right: 'ArrowRight' };
  return {
    name: 'keyboard',
    down: (direction) => page.keyboard.down(keys[direction]),
    up: (direction) => page.keyboard.up(keys[direction]),
    press: () => page.keyboard.press('KeyX'),
  };
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Real touch events, sent through the DevTools protocol as a touch screen
// sends them: one finger.
async function touchInput(page) {
  const session = await page.context().newCDPSession(page);
  const touch = (type, touchPoints) => session.send('Input.dispatchTouchEvent', { type, touchPoints });
  const input = {
    name: 'touch',
    down: async (direction) => touch('touchStart', [await centreOf(page, `#${direction}`)]),
    up: () => touch('touchEnd', []),
    // The finger, still down, slides onto what the selector finds.
    slideTo: async (selector) => touch('touchMove', [await centreOf(page, selector)]),
    cancel: () => touch('touchCancel', []),
    tapAt: async (point) => {
      await touch('touchStart', [point]);
      await touch('touchEnd', []);
    },
    // A tap on the track.
    press: async () => input.tapAt(await centreOf(page, '#board')),
  };
  return input;
}

// A mouse's left button.
function mouseInput(page) {
  return {
    name: 'mouse',
    down: async (direction) => {
      const centre = await centreOf(page, `#${direction}`);
      await page.mouse.move(centre.x, centre.y);
      await page.mouse.down();
    },
    // Released wherever the mouse is.
    up: () => page.mouse.up(),
    slideTo: async (selector) => {
      const centre = await centreOf(page, selector);
      await page.mouse.move(centre.x, centre.y, { steps: 5 });
    },
    press: async () => {
      const centre = await centreOf(page, '#board');
      await page.mouse.click(centre.x, centre.y);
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
  async nextFrame(timeoutMs = 5000) {
    for (;;) {
      const screen = await this.nextScreen(timeoutMs);
      const frame = parseFrame(screen.lines);
      if (frame) {
        return Object.assign(frame, { lines: screen.lines, time: screen.time });
      }
      if (!isPartialFrame(screen.lines)) {
        throw new Error(`not a race frame:\n${screen.lines.join('\n')}`);
      }
    }
  }

  // The race's first frame, and the race started by the input's press.
  async start() {
    const frame = await this.nextFrame();
    await this.input.press();
    return frame;
  }

  // The next `count` frames' car columns.
  async carColumns(count) {
    const columns = [];
    for (let i = 0; i < count; i += 1) {
      columns.push((await this.nextFrame()).car);
    }
    return columns;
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

  // Steers under the next obstacle far enough up for the car to get there,
  // and reads on to the last frame before the crash, which shows it a row
  // above the car. Returns that frame; the screen shown next is the final
  // one.
  async crash() {
    let frame = await this.dodgeUntil((seen) => seen.obstacleRow <= 2);
    frame = await this.steerTo(frame.obstacleColumn, frame);
    for (;;) {
      const screen = await this.nextScreen();
      const next = parseFrame(screen.lines);
      if (!next) {
        return frame;
      }
      frame = next;
    }
  }
}

// ------------------------------------------------------------ the harness

// The checks of one test program, from its arguments (--NAME VALUE for
// each of the names, and --only TEXT to run only the scenarios whose names
// hold the text): each check says ok or FAILED, a failed one ends its
// scenario, and the program's exit status is 1 when any failed.
function harness(names) {
  const argv = process.argv.slice(2);
  const onlyAt = argv.indexOf('--only');
  const only = onlyAt >= 0 ? argv.splice(onlyAt, 2)[1] : null;
  const args = parseArgs(argv, names);
  const counts = { passed: 0, failed: 0 };

  async function check(name, body) {
    try {
      await body();
      counts.passed += 1;
      console.log(`ok: ${name}`);
    } catch (error) {
      counts.failed += 1;
      console.log(`FAILED: ${name}\n${error.stack || error}`);
      error.counted = true;
      throw error;
    }
  }

  // One scenario: its checks, up to the first that fails.
  async function scenario(name, body) {
    if (only && !name.includes(only)) {
      return;
    }
    console.log(`-- ${name}`);
    try {
      await body();
    } catch (error) {
      if (!error.counted) {
        counts.failed += 1;
        console.log(`FAILED: ${name}\n${error.stack || error}`);
      }
    }
  }

  async function shoot(page, name) {
    fs.mkdirSync(args.screenshots, { recursive: true });
    await page.screenshot({ path: path.join(args.screenshots, `${name}.png`) });
  }

  // The last scenario: the page's errors, from watchErrors, none.
  function noErrors(errors) {
    return scenario('errors', () => check('no error on the page', async () => assert.deepEqual(errors, [])));
  }

  function finish(main) {
    main().then(() => {
      console.log(`${counts.passed} passed, ${counts.failed} failed`);
      process.exitCode = counts.failed === 0 ? 0 : 1;
    }, (error) => {
      console.log(`FAILED: ${error.stack || error}`);
      console.log(`${counts.passed} passed, ${counts.failed + 1} failed`);
      process.exitCode = 1;
    });
  }

  return { args, check, scenario, shoot, noErrors, finish };
}

// The page's errors (uncaught exceptions) from now on, for a check that
// there were none.
function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return errors;
}

module.exports = {
  CAR_ROW, CAR_START_COLUMN, START_DELAY_MS, TRACK_WIDTH, FINAL_DISCARD_MIN_MS, FINAL_DISCARD_QUIET_MS,
  assert, parseArgs, serve, launch, frameText, gameOverText, trimmed, parseFrame, isPartialFrame,
  delayForScore, writtenFrames, periodsLessPause, quantile, sleep, centreOf,
  keyboardInput, touchInput, mouseInput, Player, harness, watchErrors,
};
