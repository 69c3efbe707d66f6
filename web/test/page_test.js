// The web page played in headless Chromium, read from the text of its
// grid's rows, at four window sizes (a desktop's, a small landscape one, a
// phone upright and on its side), a race by keyboard and one by touch at
// each: the first frame exactly as the game's own text; the page around
// it (the game's name and how to play, the track whole, centred and as
// large as the room allows, the touch controls big enough for a thumb and
// clear of it); a held arrow or touch control moving the car every tick
// and its release stopping it; the pause shrinking as the score grows
// (once); the crash; the final screen with the score; a key or touch at
// once ignored and one after the screen has stood ending the game; the
// final screen then without its question, and the one way to play again,
// which starts a new race. Last, in a window too small, the page's own
// message while the game waits, until the window grows.
//
//   node page_test.js --page DIR --screen-text SCREEN_TEXT_JS --chromium PATH --screenshots DIR
//
// A screenshot of each state passed through goes to the screenshots
// folder, to be looked at. The obstacles' columns are random: every check
// reads where they are.
'use strict';

const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const driver = require('./page_driver.js');

const { CAR_ROW, CAR_START_COLUMN, START_DELAY_MS } = driver;
const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 800, height: 450 },
  { width: 390, height: 844 },
  { width: 844, height: 390 },
];
// Too small for the track at any font the page would use.
const SMALL_VIEWPORT = { width: 300, height: 200 };
// The least a control should measure each way to take a thumb.
const THUMB_PX = 48;
// Obstacles to let pass before the pause is judged: 2 ms less each.
const OBSTACLES_FOR_PACE = 3;
// The game-over screen ignores keys for its first half second and until
// the keys have been quiet for 0.75 s.
const FINAL_DISCARD_MS = 750;

const args = driver.parseArgs(process.argv.slice(2), ['page', 'screen-text', 'chromium', 'screenshots']);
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

async function shoot(page, name) {
  fs.mkdirSync(args.screenshots, { recursive: true });
  await page.screenshot({ path: path.join(args.screenshots, `${name}.png`) });
}

// The screen's lines, less blank ones at its end.
function trimmed(lines) {
  const result = lines.map((line) => line.trimEnd());
  while (result.length > 0 && result[result.length - 1] === '') {
    result.pop();
  }
  return result;
}

// The boxes of the page's parts, and the screen's font size.
function pageBoxes(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const rect = document.querySelector(selector).getBoundingClientRect();
      return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    };
    return {
      header: box('header'), stage: box('#stage'), board: box('#board'), left: box('#left'), right: box('#right'),
      fontPx: parseFloat(getComputedStyle(document.getElementById('board')).fontSize),
      title: document.querySelector('h1').textContent,
      how: document.getElementById('how').textContent,
      text: document.body.innerText,
    };
  });
}

const inside = (outer, box) => box.x >= outer.x - 0.5 && box.y >= outer.y - 0.5 &&
  box.x + box.width <= outer.x + outer.width + 0.5 && box.y + box.height <= outer.y + outer.height + 0.5;
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function checkLayout(page, viewport) {
  await check(`${viewport.width}x${viewport.height}: the name, how to play, the track centred and scaled, ` +
              'the controls clear of it', async () => {
    const boxes = await pageBoxes(page);
    const window = { x: 0, y: 0, ...viewport };
    assert.equal(boxes.title, 'VELDRIN RACING');
    assert.match(boxes.how, /strzalki w lewo i w prawo albo przyciski/);
    // The page speaks as the game does: Polish without diacritics.
    assert.match(boxes.text, /^[\x20-\x7e\n\t]*$/, 'only plain ASCII on the page');
    for (const part of ['header', 'board', 'left', 'right']) {
      assert.ok(inside(window, boxes[part]), `${part} in the window: ${JSON.stringify(boxes[part])}`);
    }
    assert.ok(inside(boxes.stage, boxes.board), 'the track in its room');
    const centre = (box) => [box.x + box.width / 2, box.y + box.height / 2];
    const [stageX, stageY] = centre(boxes.stage);
    const [boardX, boardY] = centre(boxes.board);
    assert.ok(Math.abs(stageX - boardX) <= 1 && Math.abs(stageY - boardY) <= 1,
      `centred: the room's centre ${stageX},${stageY}, the track's ${boardX},${boardY}`);
    assert.ok(boxes.board.width >= 0.95 * boxes.stage.width || boxes.board.height >= 0.95 * boxes.stage.height,
      `as large as the room allows: ${JSON.stringify(boxes.board)} in ${JSON.stringify(boxes.stage)}`);
    assert.ok(boxes.fontPx >= 8, `a readable font: ${boxes.fontPx} px`);
    for (const control of ['left', 'right']) {
      const box = boxes[control];
      assert.ok(box.width >= THUMB_PX && box.height >= THUMB_PX, `${control} takes a thumb: ${JSON.stringify(box)}`);
      assert.ok(!overlap(box, boxes.board) && !overlap(box, boxes.header), `${control} clear of the track`);
    }
    assert.ok(boxes.left.x + boxes.left.width <= boxes.right.x, 'left on the left');
  });
}

// Holds the control that takes the car away from the obstacle (so that it
// cannot crash meanwhile) for a screenshot, and lets it go.
async function shootHeld(player, frame, name) {
  await player.hold(frame.obstacleColumn <= frame.car ? 'right' : 'left');
  await player.nextFrame();
  await shoot(player.page, name);
  await player.release();
  await player.skipToNow();
}

async function playRace(page, input, label, judgePace) {
  const player = new driver.Player(page, input);
  const how = `by ${input.name}`;
  let frame = await player.nextFrame();

  await check(`${label}: the first frame is the game's first frame, exactly`, async () => {
    assert.ok(frame.obstacleColumn >= 0, 'an obstacle on the track');
    const expected = gameText('frame', CAR_START_COLUMN, frame.obstacleColumn, 0, 0, START_DELAY_MS);
    assert.deepEqual(trimmed(frame.lines), trimmed(expected));
    // The first frame the game draws, with the rows below it blank.
    assert.equal(frame.obstacleRow, 0);
    assert.equal(trimmed(frame.lines).length, expected.length - 1);
  });
  await shoot(page, `${label}-1-first-frame`);

  await check(`${label}: a control held ${how} moves the car every tick; its release stops it`, async () => {
    // Away from the obstacle, so that no dodge is needed.
    const direction = frame.obstacleColumn <= CAR_START_COLUMN ? 'right' : 'left';
    const step = direction === 'right' ? 1 : -1;
    await player.hold(direction);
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
  await shootHeld(player, frame, `${label}-2-steering`);

  if (judgePace) {
    await check(`${label}: the pause shrinks by 2 ms an obstacle (${OBSTACLES_FOR_PACE} passed)`, async () => {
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
  }

  let finalScore = -1;
  let pressedAtOnce = 0;
  await check(`${label}: the car steered ${how} under an obstacle crashes into it`, async () => {
    // A new obstacle, far enough up for the car to get under it.
    frame = await player.dodgeUntil((seen) => seen.obstacleRow <= 2);
    frame = await player.steerTo(frame.obstacleColumn, frame);
    let last = frame;
    for (;;) {
      const screen = await player.nextScreen();
      const next = driver.parseFrame(screen.lines);
      if (!next) {
        // A press the moment the final screen comes, which must not count.
        await input.press();
        pressedAtOnce = Date.now();
        finalScore = last.score;
        // The last frame shows the obstacle a row above the car.
        assert.equal(last.obstacleColumn, last.car);
        assert.equal(last.obstacleRow, CAR_ROW - 1);
        return;
      }
      last = next;
    }
  });

  const finalScreen = trimmed(gameText('game-over', finalScore));
  await check(`${label}: the final screen is the game's, with the score`, async () => {
    // It may take more than one paint.
    let screen = await player.lastScreen();
    for (let tries = 0; tries < 20 && trimmed(screen).join('\n') !== finalScreen.join('\n'); tries += 1) {
      await driver.sleep(50);
      screen = await player.lastScreen();
    }
    assert.deepEqual(trimmed(screen), finalScreen);
  });

  await check(`${label}: ${how}, a press at once is ignored; one after the screen has stood ends the game`,
    async () => {
      const end = page.locator('#end');
      await driver.sleep(pressedAtOnce + 300 - Date.now());
      assert.equal(await end.isVisible(), false, 'a press at once ended the game');
      await shoot(page, `${label}-3-game-over`);
      await driver.sleep(pressedAtOnce + FINAL_DISCARD_MS + 250 - Date.now());
      await input.press();
      await end.waitFor({ state: 'visible', timeout: 2000 });
    });

  await check(`${label}: at the end the final screen stays without its question, and one way to play again`,
    async () => {
      // The question was the final screen's last line.
      assert.deepEqual(trimmed(await player.lastScreen()), trimmed(finalScreen.slice(0, -1)));
      assert.equal(await page.locator('#end').textContent(), 'Zagraj ponownie');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'again', 'Enter plays again');
      assert.equal(await page.locator('#left').isVisible(), false, 'the controls go with the race');
      assert.ok(inside({ x: 0, y: 0, ...page.viewportSize() }, await page.locator('#again').boundingBox()),
        'the way to play again is in the window');
    });
  await shoot(page, `${label}-4-ended`);
}

// Plays again by the input's way: Enter on the keyboard, a tap on the
// button by touch. A new race starts.
async function playAgain(page, input) {
  await check(`playing again ${input.name === 'keyboard' ? 'with Enter' : 'by a touch'} starts a new race`,
    async () => {
      if (input.name === 'keyboard') {
        await page.keyboard.press('Enter');
      } else {
        const box = await page.locator('#again').boundingBox();
        await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      }
      await page.waitForFunction(() => window.veldrinRecord && window.veldrinRecord.screens.length > 0 &&
        !document.body.classList.contains('ended'));
      const frame = await new driver.Player(page, input).nextFrame();
      assert.equal(frame.score, 0);
    });
}

async function waitForRoom(page, server) {
  await page.setViewportSize(SMALL_VIEWPORT);
  await page.goto(server.url);
  const player = new driver.Player(page);
  await check('in a window too small the page says so and the game waits, until the window grows', async () => {
    const message = page.locator('#too-small');
    await message.waitFor({ state: 'visible' });
    assert.match(await message.textContent(), /^Za male okno/);
    assert.equal(await page.locator('#board').isVisible(), false);
    // The game, in a grid too small, waits: it draws no race.
    await driver.sleep(500);
    const screens = await page.evaluate(() => window.veldrinRecord.screens.map((screen) => screen.lines));
    assert.ok(screens.every((lines) => !driver.parseFrame(lines)), 'no race frame in a window too small');
  });
  await shoot(page, 'too-small');
  await check('the race starts when the window grows', async () => {
    await player.skipToNow();
    await page.setViewportSize(VIEWPORTS[2]);
    // The game's message may stand a moment in the grown grid.
    let frame = null;
    let lines = [];
    while (!frame) {
      ({ lines } = await player.nextScreen());
      frame = driver.parseFrame(lines);
      assert.ok(frame || lines[0].startsWith('Za male okno') || driver.isPartialFrame(lines),
        `between the message and the race:\n${lines.join('\n')}`);
    }
    assert.deepEqual(trimmed(lines),
      trimmed(gameText('frame', CAR_START_COLUMN, frame.obstacleColumn, frame.obstacleRow, 0, START_DELAY_MS)));
    assert.equal(await page.locator('#too-small').isVisible(), false);
  });
  await shoot(page, 'grown');
}

async function main() {
  const server = await driver.serve(args.page);
  const browser = await driver.launch(args.chromium, VIEWPORTS[0]);
  const page = browser.page;
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const inputs = [driver.keyboardInput(page), await driver.touchInput(page)];
  try {
    let judgePace = true;
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      await page.goto(server.url);
      for (const input of inputs) {
        const label = `${viewport.width}x${viewport.height}-${input.name}`;
        await page.waitForFunction(() => document.querySelectorAll('#screen > div').length > 0);
        if (input === inputs[0]) {
          await checkLayout(page, viewport);
        }
        await playRace(page, input, label, judgePace);
        judgePace = false;
        await playAgain(page, input);
      }
    }
    await waitForRoom(page, server);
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
