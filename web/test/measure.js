// The web page's figures, in headless Chromium as the test plays it:
//
//   node measure.js --page DIR --chromium PATH [--loads N]
//
// - page weight: the bytes the server sent for one load of the page, and
//   what they come to gzip-compressed (for a server that compresses);
// - time to first frame: from the start of the navigation to the moment the
//   first whole frame is in the page's grid rows, and to the game's
//   drawing of it; the median of N loads (10 by default);
// - pace: the frame period less the pause the game asked for, from the
//   times the game drew each frame's first row, median and 99th
//   percentile at the pauses of 170 to 180 ms (the first six obstacles, 120
//   ticks) and at 30 ms (200 ticks, reached by dodging every obstacle for
//   about three minutes); and
//   the same from the times each frame reached the DOM, which the browser
//   paints once a display frame.
'use strict';

const zlib = require('zlib');
const fs = require('fs');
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

function pace(label, periods) {
  const excess = periods.map((period) => period.excess);
  return `${label}: median ${ms(driver.quantile(excess, 0.5))}, p99 ${ms(driver.quantile(excess, 0.99))} ` +
    `(${excess.length} periods)`;
}

async function firstFrameTimes(page, url) {
  await page.goto(url);
  const player = new driver.Player(page);
  const frame = await player.nextFrame();
  const writes = await page.evaluate(() => window.veldrinRecord.writes);
  return { screen: frame.time, write: driver.writtenFrames(writes)[0].time };
}

async function main() {
  const server = await driver.serve(args.page);
  const browser = await driver.launch(args.chromium, VIEWPORT);
  const page = browser.page;
  try {
    // Page weight, from one load.
    server.served.length = 0;
    await firstFrameTimes(page, server.url);
    let raw = 0;
    let gzipped = 0;
    for (const { name, bytes } of server.served) {
      raw += bytes;
      const file = path.join(args.page, name === '/' ? 'index.html' : name);
      gzipped += zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length;
      console.log(`  ${name}: ${bytes} bytes`);
    }
    console.log(`page weight: ${raw} bytes in ${server.served.length} files, ${gzipped} gzip-compressed`);

    // Time to first frame.
    const screens = [];
    const writes = [];
    for (let i = 0; i < loads; i += 1) {
      const times = await firstFrameTimes(page, server.url);
      screens.push(times.screen);
      writes.push(times.write);
    }
    console.log(`time to first frame, median of ${loads}: in the DOM ${ms(driver.quantile(screens, 0.5))}, ` +
                `written ${ms(driver.quantile(writes, 0.5))}`);

    // Pace: a race to the 30 ms pause and 200 ticks at it.
    await page.goto(server.url);
    const player = new driver.Player(page);
    const start = Date.now();
    await player.dodgeUntil((frame) => frame.score >= SCORE_AT_30_MS);
    let ticks = 0;
    await player.dodgeUntil(() => (ticks += 1) > TICKS_AT_30_MS);
    const record = await page.evaluate(() => window.veldrinRecord);
    const written = driver.periodsLessPause(driver.writtenFrames(record.writes));
    const shown = driver.periodsLessPause(record.screens
      .map((screen) => ({ time: screen.time, frame: driver.parseFrame(screen.lines) }))
      .filter((screen) => screen.frame)
      .map((screen) => ({ time: screen.time, score: screen.frame.score })));
    console.log(`race: ${((Date.now() - start) / 1000).toFixed(0)} s`);
    for (const [label, periods] of [['written', written], ['in the DOM', shown]]) {
      console.log(pace(`frame period - pause at 170-180 ms, ${label}`, periods.filter((p) => p.pause >= 170)));
      console.log(pace(`frame period - pause at 30 ms, ${label}`, periods.filter((p) => p.pause === 30)));
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
