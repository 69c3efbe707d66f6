// The web page's figures, in headless Chromium as the tests play it:
//
//   node measure.js --page DIR --chromium PATH [--loads N]
//
// - page weight: the bytes the server sent for one cold load of the page
//   (a fresh browser profile), the service worker's own fetches included,
//   until it is active, and what they come to gzip-compressed (for a
//   server that compresses); the server answers as the README's does;
// - time to first frame: from the start of a cold load's navigation to the
//   game's drawing of its first frame (the track, waiting for the start),
//   and to the moment it is in the page's grid rows; median of N cold
//   loads (10 by default);
// - the start: from the start tap (a touch on the track, the moment the
//   page is given it) to the drawing of the first frame after it, and to
//   the moment that frame is in the grid's rows; median of N starts, each
//   on a new load (from the service worker's cache);
// - pace: the frame period less the pause the game asked for, from the
//   times the game drew each frame's first row, median and 99th
//   percentile at the pauses of 170 to 180 ms (the first six obstacles, 120
//   ticks) and at 30 ms (200 ticks, reached by dodging every obstacle for
//   about three minutes); and the same from the times each frame reached
//   the DOM, which the browser paints once a display frame.
//
// It says the machine's load average (1, 5 and 15 minutes) before and
// after.
'use strict';

const zlib = require('zlib');
const fs = require('fs');
const os = require('os');
const path = require('path');
const driver = require('./page_driver.js');

const VIEWPORT = { width: 900, height: 700 };
const TICKS_AT_30_MS = 200;
const SCORE_AT_30_MS = (driver.START_DELAY_MS - 30) / 2 * 10;

const argv = process.argv.slice(2);
const loadsAt = argv.indexOf('--loads');
const loads = loadsAt >= 0 ? Number(argv.splice(loadsAt, 2)[1]) : 10;
const args = driver.parseArgs(argv, ['page', 'chromium']);

const ms = (value) => `${value.toFixed(2)} ms`;
const loadAverage = () => os.loadavg().map((value) => value.toFixed(2)).join(' ');

function pace(label, periods) {
  const excess = periods.map((period) => period.excess);
  return `${label}: median ${ms(driver.quantile(excess, 0.5))}, p99 ${ms(driver.quantile(excess, 0.99))} ` +
    `(${excess.length} periods)`;
}

// The first frame of a load: when the game drew it and when it was in the
// DOM.
async function firstFrame(page) {
  const frame = await new driver.Player(page).nextFrame();
  const writes = await page.evaluate(() => window.veldrinRecord.writes);
  return { screen: frame.time, write: driver.writtenFrames(writes)[0].time };
}

// One cold load in a fresh profile: resolves to its first frame's times,
// once the service worker has fetched what it keeps.
async function coldLoad(server) {
  const browser = await driver.launch(args.chromium, VIEWPORT);
  try {
    await browser.page.goto(server.url);
    const times = await firstFrame(browser.page);
    await browser.page.evaluate(() => navigator.serviceWorker.ready);
    return times;
  } finally {
    await browser.close();
  }
}

// A load and its start by a touch on the track: the times from the touch
// to the next frame drawn and to it in the DOM.
async function startAfterTap(page, url, touch) {
  await page.goto(url);
  const player = new driver.Player(page);
  await player.nextFrame();
  await touch.press();
  const next = await player.nextFrame();
  const record = await page.evaluate(() => window.veldrinRecord);
  const tap = record.inputs.find((input) => input.type === 'pointerdown').time;
  return { screen: next.time - tap, write: driver.writtenFrames(record.writes)[1].time - tap };
}

async function main() {
  console.log(`load average before: ${loadAverage()}`);
  const server = await driver.serve(args.page);
  try {
    // Page weight, from one cold load.
    await coldLoad(server);
    let raw = 0;
    let gzipped = 0;
    for (const { name, query, status, bytes } of server.served) {
      raw += bytes;
      if (bytes > 0) {
        const file = path.join(args.page, name === '/' ? 'index.html' : name);
        gzipped += zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length;
      }
      console.log(`  ${name}${query}: ${status}, ${bytes} bytes`);
    }
    console.log(`page weight: ${raw} bytes in ${server.served.length} answers, ${gzipped} gzip-compressed`);

    // Time to first frame, cold.
    const screens = [];
    const writes = [];
    for (let i = 0; i < loads; i += 1) {
      const times = await coldLoad(server);
      screens.push(times.screen);
      writes.push(times.write);
    }
    console.log(`time to first frame, cold, median of ${loads}: drawn ${ms(driver.quantile(writes, 0.5))}, ` +
                `in the DOM ${ms(driver.quantile(screens, 0.5))}`);

    const browser = await driver.launch(args.chromium, VIEWPORT);
    const page = browser.page;
    try {
      // The start.
      const touch = await driver.touchInput(page);
      await page.goto(server.url);
      await page.evaluate(() => navigator.serviceWorker.ready);
      const starts = [];
      for (let i = 0; i < loads; i += 1) {
        starts.push(await startAfterTap(page, server.url, touch));
      }
      console.log(`first frame after the start tap, median of ${loads}: ` +
                  `drawn ${ms(driver.quantile(starts.map((start) => start.write), 0.5))}, ` +
                  `in the DOM ${ms(driver.quantile(starts.map((start) => start.screen), 0.5))}`);

      // Pace: a race to the 30 ms pause and 200 ticks at it.
      await page.goto(server.url);
      const player = new driver.Player(page);
      await player.start();
      const start = Date.now();
      await player.dodgeUntil((frame) => frame.score >= SCORE_AT_30_MS);
      let ticks = 0;
      await player.dodgeUntil(() => (ticks += 1) > TICKS_AT_30_MS);
      const record = await page.evaluate(() => window.veldrinRecord);
      // From the second frame: the first stood until the start.
      const written = driver.periodsLessPause(driver.writtenFrames(record.writes).slice(1));
      const shown = driver.periodsLessPause(record.screens
        .map((screen) => ({ time: screen.time, frame: driver.parseFrame(screen.lines) }))
        .filter((screen) => screen.frame)
        .slice(1)
        .map((screen) => ({ time: screen.time, score: screen.frame.score })));
      console.log(`race: ${((Date.now() - start) / 1000).toFixed(0)} s`);
      for (const [label, periods] of [['written', written], ['in the DOM', shown]]) {
        console.log(pace(`frame period - pause at 170-180 ms, ${label}`, periods.filter((p) => p.pause >= 170)));
        console.log(pace(`frame period - pause at 30 ms, ${label}`, periods.filter((p) => p.pause === 30)));
      }
    } finally {
      await browser.close();
    }
  } finally {
    await server.close();
    console.log(`load average after: ${loadAverage()}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
