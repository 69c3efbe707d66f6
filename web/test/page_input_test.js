// The web page's controls and clock in headless Chromium, each case on a
// race of its own, read from the text of the page's grid:
//
// - a press on a touch control ends, whatever way it ends, and the car
//   stands: a mouse button let go on the track (a mouse has no implicit
//   pointer capture), a touch cancelled, the focus lost, the page hidden;
// - a held control follows the pointer, by touch and by mouse: slid from
//   the left control onto the right one it steers right, slid off both it
//   steers no more;
// - the page hidden pauses the race, the page saying so: no tick while it
//   is hidden, nor once it is shown again until a key, after which the race
//   goes on from where it stood;
// - the final screen's quiet time: keys and touches tapped while it lasts
//   put its end off, as the game's rules say;
// - a key held when the page loses the focus is let go: its first press on
//   the final screen closes it.
//
//   node page_input_test.js --page DIR --chromium PATH --screenshots DIR [--only TEXT]
'use strict';

const driver = require('./page_driver.js');

const { assert, START_DELAY_MS, FINAL_DISCARD_MIN_MS, FINAL_DISCARD_QUIET_MS } = driver;
const { args, check, scenario, shoot, noErrors, finish } = driver.harness(['page', 'chromium', 'screenshots']);

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };
// Ticks to watch for a race that should stand still.
const TICKS_STILL = 4;

// The focus taken from the page, as another window takes it: here a frame
// put in the page takes it, so that the page's window loses it and keys
// go there instead; and given back.
function loseFocus(page) {
  return page.evaluate(() => {
    const elsewhere = document.createElement('iframe');
    elsewhere.id = 'elsewhere';
    document.body.appendChild(elsewhere);
    elsewhere.contentWindow.focus();
  });
}
function regainFocus(page) {
  return page.evaluate(() => {
    document.getElementById('elsewhere').remove();
    window.focus();
  });
}

// The page hidden, or shown again, as a browser does when its tab or app
// is left: the visibility state changes and the page is told.
function setHidden(page, hidden) {
  return page.evaluate((state) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    return window.veldrinRecord.screens.length;
  }, hidden ? 'hidden' : 'visible');
}

// A new race at the viewport, started by a key; resolves to { player,
// frame }, frame the first after the start.
async function freshRace(context, viewport, inputName) {
  const { page } = context;
  await page.setViewportSize(viewport);
  await page.goto(context.url);
  const input = inputName === 'touch' ? context.touch : inputName === 'mouse' ? driver.mouseInput(page)
    : driver.keyboardInput(page);
  const player = new driver.Player(page, input);
  await player.nextFrame();
  await page.keyboard.press('KeyX');
  return { player, frame: await player.nextFrame() };
}

// Reads frames until the car has left the column.
async function untilMoved(player, frame) {
  let now = frame;
  while (now.car === frame.car) {
    now = await player.nextFrame();
  }
  return now;
}

// After a press has ended: the car moves at most one column more (the
// tick sampled while it was down), then stands.
async function assertStands(player, column, step, what) {
  const columns = await player.carColumns(TICKS_STILL + 2);
  assert.ok([column, column + step].includes(columns[0]), `${what}: from column ${column} on to ${columns}`);
  assert.ok(columns.every((seen) => seen === columns[0]), `${what}: the car stands at ${columns[0]}: ${columns}`);
}

// The ways a press on a control ends: `end` ends it (and goes on with the
// race where it pauses), `after` puts the rest back (a finger or button
// still down, the focus) once the race has been watched.
const ENDINGS = [
  {
    name: 'a mouse button let go on the track',
    input: 'mouse',
    end: async ({ input }) => {
      await input.slideTo('#board');
      await input.up();
    },
  },
  {
    name: 'a touch cancelled',
    input: 'touch',
    end: ({ input }) => input.cancel(),
  },
  {
    name: 'the focus lost',
    input: 'mouse',
    end: ({ page }) => loseFocus(page),
    after: async ({ page, input }) => {
      await input.up();
      await regainFocus(page);
    },
  },
  {
    name: 'the page hidden',
    input: 'touch',
    end: async ({ page }) => {
      await setHidden(page, true);
      await setHidden(page, false);
      await page.keyboard.press('KeyX');
    },
    after: ({ input }) => input.up(),
  },
];

async function pressEnds(context, ending) {
  const viewport = ending.input === 'mouse' ? DESKTOP : PHONE;
  const { player, frame } = await freshRace(context, viewport, ending.input);
  await check(`a press on a control ends with ${ending.name}, and the car stands`, async () => {
    const direction = frame.obstacleColumn < frame.car ? 'right' : 'left';
    const step = direction === 'right' ? 1 : -1;
    await player.input.down(direction);
    const moved = await untilMoved(player, frame);
    assert.equal(moved.car, frame.car + step, 'the press steers');
    await ending.end({ page: player.page, input: player.input });
    await assertStands(player, moved.car, step, ending.name);
    if (ending.after) {
      await ending.after({ page: player.page, input: player.input });
    }
  });
}

async function slide(context, inputName) {
  const { player, frame } = await freshRace(context, inputName === 'mouse' ? DESKTOP : PHONE, inputName);
  await check(`by ${inputName}: a press slid from the left control onto the right one steers right; ` +
              'slid off both, it steers no more', async () => {
    await player.input.down('left');
    const moved = await untilMoved(player, frame);
    assert.equal(moved.car, frame.car - 1, 'the left control steers left');
    await player.input.slideTo('#right');
    // The frames of the ticks sampled before the slide may still go left.
    const columns = [moved.car, ...await player.carColumns(5)];
    const steps = columns.slice(1).map((column, i) => column - columns[i]);
    assert.deepEqual(steps.slice(2), [1, 1, 1], `steering right after the slide: ${columns}`);
    await shoot(player.page, `slide-${inputName}-right`);
    await player.input.slideTo('#board');
    await assertStands(player, columns[columns.length - 1], 1, 'slid off both controls');
    await player.input.up();
  });
}

async function pauseWhenHidden(context) {
  const { page } = context;
  const { player } = await freshRace(context, PHONE, 'keyboard');
  const before = await player.nextFrame();
  await check('the page hidden pauses the race, and the page says so; shown again, it stays paused', async () => {
    const screens = await setHidden(page, true);
    await driver.sleep(TICKS_STILL * START_DELAY_MS);
    assert.equal(await page.evaluate(() => window.veldrinRecord.screens.length), screens, 'no tick while hidden');
    await setHidden(page, false);
    await driver.sleep(TICKS_STILL * START_DELAY_MS);
    assert.equal(await page.evaluate(() => window.veldrinRecord.screens.length), screens,
      'no tick once shown, before a key');
    const message = page.locator('#message');
    assert.equal(await message.isVisible(), true, 'the page says it is paused');
    assert.match(await message.textContent(), /^Pauza.*Dotknij lub nacisnij klawisz, aby grac dalej$/);
    assert.match(await page.locator('[role=status]').textContent(), /^Pauza/);
  });
  await shoot(page, 'paused');
  await check('a key after the pause: the race goes on from where it stood', async () => {
    const last = driver.parseFrame(await player.lastScreen());
    await player.skipToNow();
    await page.keyboard.press('KeyX');
    const next = await player.nextFrame(2000);
    const expected = last.obstacleRow < 19 ? [last.obstacleRow + 1, last.score] : [0, last.score + 10];
    assert.deepEqual([next.obstacleRow, next.score], expected, `after ${JSON.stringify(last)}`);
    assert.equal(next.car, before.car);
    assert.equal(await page.locator('#message').isVisible(), false, 'the words of the pause gone');
  });
}

// The page's clock when the page last took a key or a press going down.
const lastPressTime = (page) => page.evaluate(() => {
  const downs = window.veldrinRecord.inputs.filter((input) => input.type === 'keydown' || input.type === 'pointerdown');
  return downs[downs.length - 1].time;
});

async function finalQuietTime(context, inputName) {
  const { page } = context;
  const { player } = await freshRace(context, PHONE, inputName);
  await player.crash();
  await check(`by ${inputName}: presses tapped during the final screen's quiet time put its end off`, async () => {
    const shown = await page.evaluate(() => window.veldrinRecord.screens.at(-1).time);
    // Taps from the screen's first moment to past its half second.
    for (let i = 0; i < 5; i += 1) {
      await player.input.press();
      await driver.sleep(250);
    }
    const lastTap = await lastPressTime(page);
    assert.ok(lastTap > shown + FINAL_DISCARD_MIN_MS, 'the taps went on past the half second');
    await driver.sleep(lastTap + FINAL_DISCARD_QUIET_MS / 2 - await page.evaluate(() => performance.now()));
    await player.input.press();
    const early = await lastPressTime(page);
    assert.ok(early - lastTap < FINAL_DISCARD_QUIET_MS - 150, `the test pressed too late to judge: ${early - lastTap} ms`);
    await driver.sleep(300);
    assert.equal(await page.locator('#again').isVisible(), false,
      `a press ${Math.round(early - lastTap)} ms after the last tap closed the final screen`);
    await driver.sleep(FINAL_DISCARD_QUIET_MS);
    await player.input.press();
    await page.locator('#again').waitFor({ state: 'visible', timeout: 2000 });
  });
}

async function keyHeldAtFocusLoss(context) {
  const { page, session } = context;
  const { player } = await freshRace(context, DESKTOP, 'keyboard');
  const key = (type) => session.send('Input.dispatchKeyEvent',
    { type, key: 'x', code: 'KeyX', windowsVirtualKeyCode: 88, text: type === 'keyDown' ? 'x' : undefined });
  await check('a key held when the page loses the focus is let go: its first press on the final screen closes it',
    async () => {
      // Held down here, let go in another window.
      await key('keyDown');
      await player.nextFrame();
      await loseFocus(page);
      await key('keyUp');
      await regainFocus(page);
      await player.crash();
      await driver.sleep(FINAL_DISCARD_QUIET_MS + 500);
      await key('keyDown');
      await page.locator('#again').waitFor({ state: 'visible', timeout: 2000 });
      await key('keyUp');
    });
}

async function main() {
  const server = await driver.serve(args.page);
  const browser = await driver.launch(args.chromium, PHONE);
  const page = browser.page;
  const errors = driver.watchErrors(page);
  const context = {
    page,
    url: server.url,
    session: await page.context().newCDPSession(page),
    touch: await driver.touchInput(page),
  };
  try {
    for (const ending of ENDINGS) {
      await scenario(`ends: ${ending.name}`, () => pressEnds(context, ending));
    }
    for (const inputName of ['touch', 'mouse']) {
      await scenario(`slide by ${inputName}`, () => slide(context, inputName));
    }
    await scenario('pause', () => pauseWhenHidden(context));
    for (const inputName of ['keyboard', 'touch']) {
      await scenario(`quiet time by ${inputName}`, () => finalQuietTime(context, inputName));
    }
    await scenario('focus lost', () => keyHeldAtFocusLoss(context));
    await noErrors(errors);
  } finally {
    await browser.close();
    await server.close();
  }
}

finish(main);
