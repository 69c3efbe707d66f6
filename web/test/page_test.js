// The web page played in headless Chromium, read from the terminal
// emulator's screen: the first frame exactly as the game's own text, a held
// arrow moving the car and its release stopping it, the pause shrinking as
// the score grows, the crash, the final screen with the score, a key ending
// the game and the page then saying how to play again; and, in a window too
// small, the game's message until the window grows.
//
//   node page_test.js --page DIR --screen-text SCREEN_TEXT_JS --chromium PATH
//
// The obstacles' columns are random: every check reads where they are.
'use strict';

const assert = require('assert/strict');
const driver = require('./page_driver.js');

const { CAR_ROW, CAR_START_COLUMN, START_DELAY_MS } = driver;
const VIEWPORT = { width: 900, height: 700 };
// Smaller than the 46 x 26 cells the frame needs, at any usual font size.
const SMALL_VIEWPORT = { width: 300, height: 200 };
// Obstacles to let pass before the pause is judged: 2 ms less each.
const OBSTACLES_FOR_PACE = 3;
// The game-over screen ignores keys for its first half second and until
// the keys have been quiet for 0.75 s.
const FINAL_DISCARD_MS = 750;

const args = driver.parseArgs(process.argv.slice(2), ['page', 'screen-text', 'chromium']);
const gameText = (...words) => driver.gameText(args['screen-text'], ...words);

let passed = 0;
let failed = 0;

async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok: ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED: ${name}\n${error.stack || error}`);
    throw error;
  }
}

// The screen's lines, less blank ones at its end.
function trimmed(lines) {
  const result = lines.map((line) => line.trimEnd());
  while (result.length > 0 && result[result.length - 1] === '') {
    result.pop();
  }
  return result;
}

async function playRace(page) {
  const player = new driver.Player(page);
  let frame = await player.nextFrame();

  await check('the first frame is the game\'s first frame, exactly', async () => {
    assert.ok(frame.obstacleColumn >= 0, 'an obstacle on the track');
    const expected = gameText('frame', CAR_START_COLUMN, frame.obstacleColumn, 0, 0, START_DELAY_MS);
    assert.deepEqual(trimmed(frame.lines), trimmed(expected));
    // The first frame the game draws, with the rows below it blank.
    assert.equal(frame.obstacleRow, 0);
    assert.equal(trimmed(frame.lines).length, expected.length - 1);
  });

  await check('a held arrow moves the car every tick; its release stops it', async () => {
    // Away from the obstacle, so that no dodge is needed.
    const right = frame.obstacleColumn <= CAR_START_COLUMN;
    const step = right ? 1 : -1;
    await player.hold(right ? 'ArrowRight' : 'ArrowLeft');
    const columns = [frame.car];
    while (Math.abs(frame.car - CAR_START_COLUMN) < 3) {
      frame = await player.nextFrame();
      columns.push(frame.car);
    }
    await player.release();
    for (let i = 1; i < columns.length; i += 1) {
      assert.ok([0, step].includes(columns[i] - columns[i - 1]), `one column a tick at most: ${columns}`);
    }
    // The tick after the last frame seen while it was down was sampled
    // with it down; after that the car stands.
    const standing = [];
    for (let i = 0; i < 6; i += 1) {
      frame = await player.nextFrame();
      standing.push(frame.car);
    }
    assert.ok([columns[columns.length - 1], columns[columns.length - 1] + step].includes(standing[0]),
      `at most one more column after the release: ${columns} then ${standing}`);
    assert.ok(standing.slice(1).every((column) => column === standing[0]), `stands after the release: ${standing}`);
  });

  await check(`the pause shrinks by 2 ms an obstacle (${OBSTACLES_FOR_PACE} passed)`, async () => {
    const target = OBSTACLES_FOR_PACE * 10;
    frame = await player.dodgeUntil((seen) => seen.score >= target);
    // Frames at the last score for a few ticks more.
    for (let i = 0; i < 10; i += 1) {
      frame = await player.dodgeUntil(() => true);
    }
    const writes = await page.evaluate(() => window.veldrinRecord.writes);
    const periods = driver.periodsLessPause(driver.writtenFrames(writes));
    const byPause = new Map();
    for (const { pause, excess } of periods) {
      byPause.set(pause, [...(byPause.get(pause) || []), excess + pause]);
    }
    const first = driver.quantile(byPause.get(START_DELAY_MS), 0.5);
    const last = driver.quantile(byPause.get(START_DELAY_MS - 2 * OBSTACLES_FOR_PACE), 0.5);
    console.log(`  median frame period at ${START_DELAY_MS} ms: ${first.toFixed(1)} ms, ` +
                `at ${START_DELAY_MS - 2 * OBSTACLES_FOR_PACE} ms: ${last.toFixed(1)} ms`);
    const shrink = first - last;
    assert.ok(shrink > 2 * OBSTACLES_FOR_PACE - 3 && shrink < 2 * OBSTACLES_FOR_PACE + 3,
      `the period shrank by ${shrink.toFixed(1)} ms`);
    for (const { pause, excess } of periods) {
      // A browser's timer may fire a little early, never much.
      assert.ok(excess > -2, `a frame ${excess.toFixed(1)} ms early at the ${pause} ms pause`);
    }
  });

  let finalScore = -1;
  await check('the car steered under an obstacle crashes into it', async () => {
    // A new obstacle, far enough up for the car to get under it.
    frame = await player.dodgeUntil((seen) => seen.obstacleRow <= 2);
    frame = await player.steerTo(frame.obstacleColumn, frame);
    let last = frame;
    for (;;) {
      const screen = await player.nextScreen();
      const next = driver.parseFrame(screen.lines);
      if (!next) {
        finalScore = last.score;
        // The last frame shows the obstacle a row above the car.
        assert.equal(last.obstacleColumn, last.car);
        assert.equal(last.obstacleRow, CAR_ROW - 1);
        return;
      }
      last = next;
    }
  });

  await check('the final screen is the game\'s, with the score', async () => {
    // The emulator may paint it in more than one go.
    const expected = trimmed(gameText('game-over', finalScore));
    let screen = await player.lastScreen();
    for (let tries = 0; tries < 20 && trimmed(screen).join('\n') !== expected.join('\n'); tries += 1) {
      await driver.sleep(50);
      screen = await player.lastScreen();
    }
    assert.deepEqual(trimmed(screen), expected);
  });

  await check('a key at once is ignored; one after the screen has stood ends the game', async () => {
    const again = page.locator('#again');
    await page.keyboard.press('KeyX');
    await driver.sleep(300);
    assert.equal(await again.isVisible(), false, 'a key at once ended the game');
    await driver.sleep(FINAL_DISCARD_MS + 250);
    await page.keyboard.press('KeyX');
    await again.waitFor({ state: 'visible', timeout: 2000 });
    assert.match(await again.textContent(), /Zagraj ponownie/);
    assert.deepEqual(trimmed(await player.lastScreen()), trimmed(gameText('game-over', finalScore)),
      'the final screen stays');
  });
}

async function waitForRoom(page) {
  const player = new driver.Player(page);
  await check('in a window too small the game says what it needs, and starts when it grows', async () => {
    const screen = await player.nextScreen();
    const size = /jest (\d+)x(\d+)/.exec(screen.lines.join(' '));
    assert.ok(size, `the size in:\n${screen.lines.join('\n')}`);
    assert.deepEqual(trimmed(screen.lines), trimmed(gameText('too-small', size[1], size[2])));
    await page.setViewportSize(VIEWPORT);
    // The message may stand a moment longer, in the grown emulator.
    let frame = null;
    let lines = [];
    while (!frame) {
      const next = await player.nextScreen();
      lines = next.lines;
      frame = driver.parseFrame(lines);
      assert.ok(frame || next.lines[0].startsWith('Za male okno') || next.lines[0].startsWith('=== '),
        `between the message and the race:\n${next.lines.join('\n')}`);
    }
    assert.deepEqual(trimmed(lines),
      trimmed(gameText('frame', CAR_START_COLUMN, frame.obstacleColumn, frame.obstacleRow, 0, START_DELAY_MS)));
  });
}

async function main() {
  const server = await driver.serve(args.page);
  const browser = await driver.launch(args.chromium, VIEWPORT);
  const errors = [];
  browser.page.on('pageerror', (error) => errors.push(String(error)));
  try {
    await browser.page.goto(server.url);
    await playRace(browser.page);
    await browser.page.setViewportSize(SMALL_VIEWPORT);
    await browser.page.goto(server.url);
    await waitForRoom(browser.page);
    await check('no error on the page', async () => assert.deepEqual(errors, []));
  } finally {
    await browser.close();
    await server.close();
  }
}

main().then(() => {
  console.log(`${passed} passed, ${failed} failed`);
}, (error) => {
  if (failed === 0) {
    failed += 1;
    console.log(`FAILED: ${error.stack || error}`);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = 1;
});
