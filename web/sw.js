// The page's service worker: it keeps every file one load of the page asks
// for, so that the page, once loaded, plays without a network, after a
// reload too. The build writes the list and the version in (make_page.cmake);
// a new version is a new cache, and the old one goes once the new is whole.
// What it keeps it answers from the cache first: a page is only ever served
// with the files of its own version.
'use strict';

const CACHE_PREFIX = 'veldrin-racing-';
const CACHE = `${CACHE_PREFIX}@VERSION@`;
const FILES = [@FILES@];
// The page itself is asked for anew; the other files' names change with
// their contents, so a copy the browser already holds (the one this load
// of the page fetched) is the right one, and is not fetched again.
const PAGE = './';

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(FILES.map((file) => new Request(file, { cache: file === PAGE ? 'no-cache' : 'force-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(CACHE_PREFIX) && name !== CACHE) {
        await caches.delete(name);
      }
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    return (await cache.match(request.mode === 'navigate' ? PAGE : request)) || fetch(request);
  })());
});
