// The page's service worker: the site kept in the browser's cache, so that a
// second visit opens with no network, the deterministic mode included.
//
// The site's own files (SITE_FILES) are fetched into a cache named after
// the site's contents when the worker is installed, and served from it; a
// new site is a new name, so its files never mix with an older one's. Other
// requests (the demo sound, a deterministic run's input and maps) go to the
// network first, and what came is kept (up to RUNTIME_LIMIT bytes) for when
// the network is not there.
const SITE_VERSION = '@KALEIDO_SITE_VERSION@';
const SITE_FILES = [@KALEIDO_SITE_FILES@];
const CACHE = `kaleidoscope-${SITE_VERSION}`;
const RUNTIME = 'kaleidoscope-runtime';
const RUNTIME_LIMIT = 64 * 1024 * 1024;

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(SITE_FILES.map((f) => new Request(f, { cache: 'reload' }))))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE && n !== RUNTIME).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

// The site's file a request is for ('' for none): a visit to the page, with
// any address (the deterministic mode's), is index.html.
function siteFile(request) {
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return '';
  const file = url.pathname.slice(scope.pathname.length);
  if (request.mode === 'navigate' && (file === '' || file === 'index.html')) return 'index.html';
  return SITE_FILES.includes(file) && url.search === '' ? file : '';
}

async function fromNetwork(request) {
  try {
    const response = await fetch(request);
    const length = Number(response.headers.get('content-length'));
    if (response.ok && response.type === 'basic' && length > 0 && length <= RUNTIME_LIMIT) {
      const copy = response.clone();
      caches.open(RUNTIME).then((cache) => cache.put(request, copy)).catch(() => {});
    }
    return response;
  } catch (e) {
    const kept = await caches.match(request, { cacheName: RUNTIME });
    if (kept) return kept;
    throw e;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  const file = siteFile(request);
  if (file) {
    event.respondWith(
      caches.match(new URL(file, self.registration.scope).href, { cacheName: CACHE }).then((r) => r || fetch(request)),
    );
  } else {
    event.respondWith(fromNetwork(request));
  }
});
