// The web page played in headless Chromium, read from the text of its
// grid's rows, at five window sizes (a desktop's, a small landscape one,
// two phones upright and one on its side), a race by keyboard and one by
// touch at each:
//
// - the page around the track: the name, how to play (hold an arrow or a
//   button), the track centred on the window and as large as the room
//   allows, its cells at least 14 px on a phone held upright, the touch
//   controls big enough for a thumb and clear of it; the board's room kept
//   from the first paint, so that nothing moves when the game draws;
// - the start: the game's first frame exactly as the game's own text, the
//   page's words to start over it, the race held until the first key (or
//   touch), then going on;
// - the race: a held arrow or touch control moving the car every tick and
//   its release stopping it; the pause shrinking as the score grows (once);
//   the one live region saying the score; the crash;
// - the end: the final screen with the score, said in the live region; a
//   key or touch at once ignored; the page's words that a touch closes it,
//   once it would; the key (Enter) or touch that closes it, at the spot
//   where the button to play again comes, not also pressing that button;
//   the button, a thumb high; playing again by a new Enter or a touch on
//   it.
//
// Last, in a window too small, the page's own message while the game
// waits, until the window grows.
//
//   node page_test.js --page DIR --chromium PATH --screenshots DIR [--only TEXT]
//
// A screenshot of each state passed through goes to the screenshots
// folder, to be looked at. The obstacles' columns are random: every check
// reads where they are.
'use strict';

const driver = require('./page_driver.js');

const { assert, CAR_ROW, CAR_START_COLUMN, START_DELAY_MS } = driver;
const { args, check, scenario, shoot, noErrors, finish } = driver.harness(['page', 'chromium', 'screenshots']);

// Each with the least a cell of the track may measure there: a phone held
// upright must show 14 px cells, every other size a track still easy to
// read.
const VIEWPORTS = [
  { width: 1280, height: 800, minCell: 14 },
  { width: 844, height: 390, minCell: 12 },
  { width: 390, height: 844, minCell: 14 },
  { width: 360, height: 640, minCell: 14 },
  { width: 800, height: 450, minCell: 12 },
];
// Too small for the track at any size the page would draw it.
const SMALL_VIEWPORT = { width: 300, height: 200 };
// The least a control should measure each way to take a thumb.
const THUMB_PX = 48;
// Obstacles to let pass before the pause is judged: 2 ms less each.
const OBSTACLES_FOR_PACE = 3;
// Ticks to watch the first frame stand before the start.
const TICKS_HELD = 4;
const START_WORDS = /Dotknij lub nacisnij klawisz, aby zaczac/;

// The boxes of the page's parts, and the track's as its text shows it: the
// box of the characters of its top and bottom walls, the width of one of
// them, the distance from one of its rows to the next.
function pageBoxes(page) {
  return page.evaluate(() => {
    const box = (rect) => ({ x: rect.x, y: rect.y, width: rect.width, height: rect.height });
    const one = (selector) => box(document.querySelector(selector).getBoundingClientRect());
    // The box of the characters from..to of the element's text.
    const charactersBox = (element, from, to) => {
      const range = document.createRange();
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      let offset = 0;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const end = offset + node.length;
        if (from >= offset && from < end) {
          range.setStart(node, from - offset);
        }
        if (to > offset && to <= end) {
          range.setEnd(node, to - offset);
        }
        offset = end;
      }
      return box(range.getBoundingClientRect());
    };
    const textBox = (element) => {
      const text = element.textContent;
      return charactersBox(element, text.length - text.trimStart().length, text.trimEnd().length);
    };
    const rows = Array.from(document.querySelectorAll('#screen > div'));
    const walls = rows.filter((row) => /^#+$/.test(row.textContent.trim()));
    const [top, bottom] = walls.map(textBox);
    const rowsBetween = rows.indexOf(walls[1]) - rows.indexOf(walls[0]);
    return {
      headerFits: Array.from(document.querySelectorAll('header > *')).every((part) => part.scrollWidth <= part.clientWidth),
      header: one('header'), stage: one('#stage'), board: one('#board'), left: one('#left'), right: one('#right'),
      track: { x: top.x, y: top.y, width: top.width, height: bottom.y + bottom.height - top.y },
      cellWidth: top.width / walls[0].textContent.trim().length,
      cellHeight: (bottom.y - top.y) / rowsBetween,
      textRows: rows.filter((row) => row.textContent.trim() !== '').map(textBox),
      title: document.querySelector('h1').textContent,
      how: document.getElementById('how').textContent,
      text: document.body.innerText,
    };
  });
}

const inside = (outer, box) => box.x >= outer.x - 0.5 && box.y >= outer.y - 0.5 &&
  box.x + box.width <= outer.x + outer.width + 0.5 && box.y + box.height <= outer.y + outer.height + 0.5;
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const centre = (box) => [box.x + box.width / 2, box.y + box.height / 2];

async function checkLayout(page, viewport, label) {
  await check(`${label}: the name, and how to play: hold an arrow or a button`, async () => {
    const boxes = await pageBoxes(page);
    assert.equal(boxes.title, 'VELDRIN RACING');
    assert.match(boxes.how, /przytrzymaj strzalke w lewo lub w prawo albo przycisk/);
    // The page speaks as the game does: Polish without diacritics.
    assert.match(boxes.text, /^[\x20-\x7e\n\t]*$/, 'only plain ASCII on the page');
  });
  await check(`${label}: the track centred and as large as the room allows, the controls clear of it`, async () => {
    const boxes = await pageBoxes(page);
    const window = { x: 0, y: 0, width: viewport.width, height: viewport.height };
    for (const part of ['header', 'board', 'left', 'right']) {
      assert.ok(inside(window, boxes[part]), `${part} in the window: ${JSON.stringify(boxes[part])}`);
    }
    assert.ok(boxes.headerFits, 'the name and how to play within the header');
    assert.ok(inside(boxes.stage, boxes.board) && !overlap(boxes.header, boxes.board), 'the board in its room');
    for (const row of boxes.textRows) {
      assert.ok(inside(boxes.board, row), `every line on the board: ${JSON.stringify(row)}`);
    }
    const [trackX] = centre(boxes.track);
    assert.ok(Math.abs(trackX - viewport.width / 2) <= 1.5,
      `the track centred on the window: its centre at ${trackX}, the window's at ${viewport.width / 2}`);
    const [, stageY] = centre(boxes.stage);
    const [, boardY] = centre(boxes.board);
    assert.ok(Math.abs(stageY - boardY) <= 1.5, `the board centred in its room: ${boardY}, the room ${stageY}`);
    const cell = Math.min(boxes.cellWidth, boxes.cellHeight);
    assert.ok(cell >= viewport.minCell,
      `cells of ${boxes.cellWidth.toFixed(1)} x ${boxes.cellHeight.toFixed(1)} px, under ${viewport.minCell}`);
    // A cell a pixel larger would not fit.
    const grown = (boxes.cellHeight + 1) / boxes.cellHeight;
    assert.ok(boxes.board.width * grown > boxes.stage.width || boxes.board.height * grown > boxes.stage.height,
      `as large as the room allows: ${JSON.stringify(boxes.board)} in ${JSON.stringify(boxes.stage)}`);
    for (const control of ['left', 'right']) {
      const box = boxes[control];
      assert.ok(box.width >= THUMB_PX && box.height >= THUMB_PX, `${control} takes a thumb: ${JSON.stringify(box)}`);
      assert.ok(!overlap(box, boxes.board) && !overlap(box, boxes.header), `${control} clear of the track`);
    }
    assert.ok(boxes.left.x + boxes.left.width <= boxes.right.x, 'left on the left');
  });
  await check(`${label}: the board's room is kept from the first paint: nothing moves when the game draws`,
    async () => {
      const { shifts, boardAtStart } = await page.evaluate(() => window.veldrinRecord);
      const board = (await pageBoxes(page)).board;
      for (const side of ['x', 'y', 'width', 'height']) {
        assert.ok(Math.abs(boardAtStart[side] - board[side]) <= 0.5,
          `the board before the game drew ${JSON.stringify(boardAtStart)}, after ${JSON.stringify(board)}`);
      }
      assert.deepEqual(shifts, [], 'no layout shift');
    });
}

// What the live region says now, with the screen shown at that moment.
function spoken(page) {
  return page.evaluate(() => {
    const regions = document.querySelectorAll('[aria-live], [role=status], [role=alert], [role=log]');
    const screens = window.veldrinRecord.screens;
    return {
      regions: regions.length,
      text: regions.length ? regions[0].textContent : '',
      lines: screens[screens.length - 1].lines,
    };
  });
}

// Whether the page is still the one loaded when `markLoad` was called.
const markLoad = (page) => page.evaluate(() => {
  window.veldrinSameLoad = true;
});
const sameLoad = (page) => page.evaluate(() => window.veldrinSameLoad === true).catch(() => false);

// Holds the control that takes the car away from the obstacle (so that it
// cannot crash meanwhile) for a screenshot, and lets it go.
async function shootHeld(player, frame, name) {
  await player.hold(frame.obstacleColumn <= frame.car ? 'right' : 'left');
  await player.nextFrame();
  await shoot(player.page, name);
  await player.release();
  await player.skipToNow();
}

async function startRace(page, player, label, how) {
  const frame = await player.nextFrame();
  await check(`${label}: the first frame is the game's first frame, exactly, and the race waits for the player`,
    async () => {
      assert.ok(frame.obstacleColumn >= 0, 'an obstacle on the track');
      assert.deepEqual(driver.trimmed(frame.lines), driver.frameText(CAR_START_COLUMN, frame.obstacleColumn, 0, 0));
      const message = page.locator('#message');
      await message.waitFor({ state: 'visible', timeout: 2000 });
      assert.match(await message.textContent(), START_WORDS);
      assert.match((await spoken(page)).text, START_WORDS, 'the live region says how to start');
      await driver.sleep(TICKS_HELD * START_DELAY_MS);
      const screens = await page.evaluate(() => window.veldrinRecord.screens.length);
      assert.equal(screens, player.seen, `the race held on its first frame for ${TICKS_HELD} ticks`);
    });
  await shoot(page, `${label}-1-ready`);
  await check(`${label}: ${how} starts the race`, async () => {
    await player.input.press();
    const next = await player.nextFrame(2000);
    assert.equal(next.obstacleRow, 1, 'the race goes on from its first frame');
    assert.equal(await page.locator('#message').isVisible(), false, 'the words to start gone');
  });
}

async function playRace(page, input, label, options) {
  const player = new driver.Player(page, input);
  const how = `by ${input.name}`;
  await startRace(page, player, label, input.name === 'keyboard' ? 'a key' : 'a touch on the track');
  let frame = await player.nextFrame();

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
    const standing = await player.carColumns(6);
    frame = await player.nextFrame();
    assert.ok([columns[columns.length - 1], columns[columns.length - 1] + step].includes(standing[0]),
      `at most one more column after the release: ${columns} then ${standing}`);
    assert.ok(standing.slice(1).every((column) => column === standing[0]), `stands after the release: ${standing}`);
  });
  await shootHeld(player, frame, `${label}-2-steering`);

  if (options.judgePace) {
    await check(`${label}: the pause shrinks by 2 ms an obstacle (${OBSTACLES_FOR_PACE} passed)`, async () => {
      frame = await player.dodgeUntil((seen) => seen.score >= OBSTACLES_FOR_PACE * 10);
      // Frames at the last score for a few ticks more.
      for (let i = 0; i < 10; i += 1) {
        frame = await player.dodgeUntil(() => true);
      }
      const writes = await page.evaluate(() => window.veldrinRecord.writes);
      // From the second frame: the first stood until the start.
      const periods = driver.periodsLessPause(driver.writtenFrames(writes).slice(1));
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

  await check(`${label}: one live region, saying the score; the track is not read out`, async () => {
    const now = await spoken(page);
    assert.equal(now.regions, 1, 'one live region');
    const shown = driver.parseFrame(now.lines);
    assert.ok(shown, 'a race frame shown');
    assert.equal(now.text, `Punkty: ${shown.score}`);
    const tree = await page.locator('body').ariaSnapshot();
    assert.ok(!tree.includes('#'), `no wall in what a screen reader reads:\n${tree}`);
    assert.ok(tree.includes(`Punkty: ${shown.score}`), `the score in what a screen reader reads:\n${tree}`);
  });

  let finalScore = -1;
  let pressedAtOnce = 0;
  await check(`${label}: the car steered ${how} under an obstacle crashes into it`, async () => {
    const last = await player.crash();
    // A press the moment the final screen comes, which must not count.
    await input.press();
    pressedAtOnce = Date.now();
    finalScore = last.score;
    // The last frame shows the obstacle a row above the car.
    assert.equal(last.obstacleColumn, last.car);
    assert.equal(last.obstacleRow, CAR_ROW - 1);
  });

  const finalScreen = driver.gameOverText(finalScore);
  await check(`${label}: the final screen is the game's, with the score, and the live region says it`, async () => {
    // It may take more than one paint.
    let screen = await player.lastScreen();
    for (let tries = 0; tries < 20 && driver.trimmed(screen).join('\n') !== finalScreen.join('\n'); tries += 1) {
      await driver.sleep(50);
      screen = await player.lastScreen();
    }
    assert.deepEqual(driver.trimmed(screen), finalScreen);
    const said = (await spoken(page)).text;
    assert.match(said, /GAME OVER/);
    assert.ok(said.includes(`Rozbiles swoj samochod! Na torze veldrin zdobywasz: ${finalScore} punktow!`), said);
  });

  await check(`${label}: ${how}, a press at once is ignored; once the screen has stood the page says a touch ` +
              'closes it', async () => {
    await driver.sleep(pressedAtOnce + 300 - Date.now());
    assert.equal(await page.locator('#again').isVisible(), false, 'a press at once ended the game');
    const hint = page.locator('#close-hint');
    await hint.waitFor({ state: 'visible', timeout: driver.FINAL_DISCARD_QUIET_MS + 1000 });
    assert.match(await hint.textContent(), /^Dotknij ekranu/);
    assert.ok(inside({ x: 0, y: 0, ...page.viewportSize() }, await hint.boundingBox()), 'the words in the window');
  });
  await shoot(page, `${label}-3-game-over`);

  const closing = input.name === 'keyboard' ? 'Enter' : 'a touch where the button comes';
  let buttonSpot = null;
  await check(`${label}: ${closing} ends the game and does not also play again`, async () => {
    await markLoad(page);
    if (input.name === 'keyboard') {
      await page.keyboard.press('Enter');
    } else {
      await input.tapAt(options.buttonSpot || await driver.centreOf(page, '#board'));
    }
    await page.locator('#again').waitFor({ state: 'visible', timeout: 2000 });
    buttonSpot = await driver.centreOf(page, '#again');
    await driver.sleep(3 * START_DELAY_MS);
    assert.ok(await sameLoad(page), 'the page was loaded again');
    assert.equal(await page.locator('#again').isVisible(), true);
  });

  await check(`${label}: at the end the final screen stays without its question, and one way to play again, ` +
              'a thumb high', async () => {
    // The question was the final screen's last line.
    assert.deepEqual(driver.trimmed(await player.lastScreen()), driver.trimmed(finalScreen.slice(0, -1)));
    assert.equal(await page.locator('#again').textContent(), 'Zagraj ponownie');
    assert.equal(await page.locator('#close-hint').isVisible(), false, 'the words to close gone');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'again', 'Enter plays again');
    assert.equal(await page.locator('#left').isVisible(), false, 'the controls go with the race');
    const box = await page.locator('#again').boundingBox();
    assert.ok(box.height >= THUMB_PX, `the button ${box.height} px high`);
    assert.ok(inside({ x: 0, y: 0, ...page.viewportSize() }, box), 'the way to play again is in the window');
  });
  await shoot(page, `${label}-4-ended`);
  return buttonSpot;
}

// Plays again by the input's way: a new Enter on the keyboard, a tap on the
// button by touch. A new race starts.
async function playAgain(page, input) {
  await check(`playing again ${input.name === 'keyboard' ? 'with a new Enter' : 'by a touch on the button'} ` +
              'loads a new race', async () => {
    if (input.name === 'keyboard') {
      await page.keyboard.press('Enter');
    } else {
      await input.tapAt(await driver.centreOf(page, '#again'));
    }
    await page.waitForFunction(() => window.veldrinRecord && window.veldrinSameLoad === undefined &&
      window.veldrinRecord.screens.length > 0);
    const frame = await new driver.Player(page, input).nextFrame();
    assert.equal(frame.score, 0);
  });
}

async function waitForRoom(page) {
  await page.setViewportSize(SMALL_VIEWPORT);
  await page.reload();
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
  await check('the race comes when the window grows', async () => {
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
    assert.deepEqual(driver.trimmed(lines), driver.frameText(CAR_START_COLUMN, frame.obstacleColumn, 0, 0));
    assert.equal(await page.locator('#too-small').isVisible(), false);
    assert.equal(await page.locator('#message').isVisible(), true, 'the words to start');
  });
  await shoot(page, 'grown');
}

async function main() {
  const server = await driver.serve(args.page);
  const browser = await driver.launch(args.chromium, VIEWPORTS[0]);
  const page = browser.page;
  const errors = driver.watchErrors(page);
  const inputs = [driver.keyboardInput(page), await driver.touchInput(page)];
  try {
    let judgePace = true;
    for (const viewport of VIEWPORTS) {
      const size = `${viewport.width}x${viewport.height}`;
      await scenario(size, async () => {
        await page.setViewportSize(viewport);
        await page.goto(server.url);
        let buttonSpot = null;
        for (const input of inputs) {
          const label = `${size}-${input.name}`;
          if (input === inputs[0]) {
            await page.waitForFunction(() => window.veldrinRecord.screens.length > 0);
            await checkLayout(page, viewport, size);
            await shoot(page, `${size}-0-loaded`);
          }
          buttonSpot = await playRace(page, input, label, { judgePace, buttonSpot });
          judgePace = false;
          await playAgain(page, input);
        }
      });
    }
    await scenario('too small', () => waitForRoom(page));
    await noErrors(errors);
  } finally {
    await browser.close();
    await server.close();
  }
}

finish(main);
