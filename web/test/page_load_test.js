// The web page as a browser loads it, in headless Chromium:
//
// - a game that cannot load: the page says so, and why it likely did not,
//   served without its .wasm (a failed fetch) and opened as a file;
// - the files' names: the game's .js and .wasm carry one token, taken from
//   both their contents, so that a browser cannot pair one build's .js
//   with another's .wasm; the page's other files are asked for with one
//   version;
// - installing it: the web app manifest (name, icons of 192 and 512 px,
//   theme colour, standalone, either orientation), the touch icon, and
//   nothing Chromium finds missing to install it;
// - offline: once loaded, the page loads again and plays with the network
//   gone.
//
//   node page_load_test.js --page DIR --chromium PATH --screenshots DIR [--only TEXT]
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const driver = require('./page_driver.js');

const { assert } = driver;
const { args, check, scenario, shoot, finish } = driver.harness(['page', 'chromium', 'screenshots']);

const PHONE = { width: 390, height: 844 };
const GAME_FILE = /^\/veldrin-racing-([0-9a-f]{12})\.(js|wasm)$/;
const FAILED = /^Gra sie nie wczytala/;

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// The width and height of a PNG image, from its header; null for anything
// else.
function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) || bytes.toString('latin1', 12, 16) !== 'IHDR') {
    return null;
  }
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Resolves once the page's service worker is active; fails after a while
// when there is none.
function serviceWorkerReady(page) {
  return page.evaluate(() => Promise.race([
    navigator.serviceWorker.ready.then(() => true),
    new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
  ])).then((ready) => assert.ok(ready, 'a service worker'));
}

// A file of the page's as the page fetches it: { status, type, bytes }.
async function fetched(page, url) {
  const answer = await page.evaluate(async (address) => {
    const response = await fetch(address);
    return { status: response.status, type: response.headers.get('content-type'),
             bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
  }, url);
  return { ...answer, bytes: Buffer.from(answer.bytes) };
}

async function cannotLoad(page, url, label, cause) {
  await check(`${label}: the page says the game did not load, and why`, async () => {
    await page.goto(url);
    const message = page.locator('#message');
    await page.waitForFunction((failed) => failed.test(document.getElementById('message')?.textContent || ''),
      FAILED, { timeout: 10000 });
    assert.equal(await message.isVisible(), true);
    assert.match(await message.textContent(), cause);
    assert.match(await page.locator('[role=status]').textContent(), FAILED, 'and the live region');
  });
  await shoot(page, `failed-${label.replace(/\W+/g, '-')}`);
}

async function names(page, server) {
  await check('the game\'s .js and .wasm are named after their contents, with one token', async () => {
    server.served.length = 0;
    await page.goto(server.url);
    await new driver.Player(page).nextFrame();
    const game = server.served.filter((file) => GAME_FILE.test(file.name));
    assert.deepEqual(game.map((file) => path.extname(file.name)).sort(), ['.js', '.wasm'],
      `the game's files: ${server.served.map((file) => file.name)}`);
    const [js, wasm] = ['.js', '.wasm'].map((extension) => game.find((file) => file.name.endsWith(extension)).name);
    const token = GAME_FILE.exec(js)[1];
    assert.equal(GAME_FILE.exec(wasm)[1], token, 'one token');
    const digests = [js, wasm].map((name) => sha256(fs.readFileSync(path.join(args.page, name))));
    assert.equal(token, sha256(digests.join('')).slice(0, 12), 'the token from both files\' contents');
  });
  await check('the page\'s other files are asked for with one version', async () => {
    const own = server.served.filter((file) => ['/page.js', '/page.css'].includes(file.name));
    assert.equal(own.length, 2, `${server.served.map((file) => file.name)}`);
    assert.match(own[0].query, /^\?v=[0-9a-f]+$/);
    assert.equal(own[1].query, own[0].query);
  });
}

async function installing(page, server, session) {
  await page.goto(server.url);
  await check('the web app manifest: the name, icons of 192 and 512 px, theme colour, standalone, ' +
              'either orientation', async () => {
    const link = await page.evaluate(() => document.querySelector('link[rel=manifest]')?.href);
    assert.ok(link, 'a manifest');
    const manifest = JSON.parse((await fetched(page, link)).bytes.toString('utf8'));
    assert.equal(manifest.name, 'VELDRIN RACING');
    assert.equal(manifest.display, 'standalone');
    assert.ok(manifest.orientation === undefined || manifest.orientation === 'any',
      `landscape and portrait alike: ${manifest.orientation}`);
    const themeColour = await page.evaluate(() => document.querySelector('meta[name=theme-color]').content);
    assert.equal(manifest.theme_color, themeColour);
    for (const size of [192, 512]) {
      const icon = manifest.icons.find((entry) => entry.sizes === `${size}x${size}` && entry.type === 'image/png');
      assert.ok(icon, `an icon of ${size} px`);
      const file = await fetched(page, new URL(icon.src, link).href);
      assert.equal(file.status, 200);
      assert.deepEqual(pngSize(file.bytes), [size, size], `${icon.src}: a PNG of ${size} px`);
    }
  });
  await check('the touch icon: a square PNG', async () => {
    const link = await page.evaluate(() => document.querySelector('link[rel=apple-touch-icon]')?.href);
    assert.ok(link, 'a touch icon');
    const [width, height] = pngSize((await fetched(page, link)).bytes) || [];
    assert.ok(width >= 180 && width === height, `${width} x ${height}`);
  });
  await check('nothing Chromium finds missing to install the page', async () => {
    await serviceWorkerReady(page);
    const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
  });
}

async function offline(chromium, server) {
  const browser = await driver.launch(chromium, PHONE);
  const { page } = browser;
  try {
    await check('once loaded, the page loads again and plays with the network gone', async () => {
      await page.goto(server.url);
      await new driver.Player(page).nextFrame();
      await serviceWorkerReady(page);
      const session = await page.context().newCDPSession(page);
      await session.send('Network.enable');
      await session.send('Network.emulateNetworkConditions',
        { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
      const asked = server.served.length;
      await page.reload();
      const player = new driver.Player(page);
      await player.start();
      const frame = await player.nextFrame();
      assert.equal(frame.obstacleRow, 1, 'the race goes on');
      assert.equal(server.served.length, asked, 'nothing asked of the server');
      await shoot(page, 'offline');
    });
  } finally {
    await browser.close();
  }
}

async function main() {
  const server = await driver.serve(args.page);
  const noWasm = await driver.serve(args.page, (name) => name.endsWith('.wasm'));
  const browser = await driver.launch(args.chromium, PHONE);
  const page = browser.page;
  const session = await page.context().newCDPSession(page);
  try {
    await scenario('no .wasm', () => cannotLoad(page, noWasm.url, 'served without its .wasm', /polaczenie z siecia/));
    await scenario('as a file', () => cannotLoad(page, `file://${path.resolve(args.page, 'index.html')}`,
      'opened as a file', /otwarta jako plik.*serwera WWW/));
    await scenario('names', () => names(page, server));
    await scenario('installing', () => installing(page, server, session));
    await scenario('offline', () => offline(args.chromium, server));
  } finally {
    await browser.close();
    await server.close();
    await noWasm.close();
  }
}

finish(main);
