// The pages in the real program: the loader, the help window and the message window.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { launch, makeProfile, waitFor, sleep, buildDir, screenshot } from './harness.mjs';
import { decodePng } from './png.mjs';

let profile;
before(() => {
  profile = makeProfile();
});
after(() => profile.remove());

async function pathname(app) {
  return new URL(await app.driver.getCurrentUrl()).pathname;
}

async function handleCount(app) {
  return (await app.driver.getAllWindowHandles()).length;
}

// The window options with which the pages open their small windows.
function windowOptions(label, url, title, width, height, x, y, extra = {}) {
  return {
    label, url, title, width, height, x, y,
    resizable: false, decorations: false, transparent: true, shadow: false, focus: true,
    skipTaskbar: false, ...extra,
  };
}

// An update host on loopback that takes connections and never answers: the check waits.
async function silentHost() {
  const sockets = new Set();
  const server = createServer((socket) => { sockets.add(socket); socket.on('close', () => sockets.delete(socket)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: `127.0.0.1:${server.address().port}`,
    close: () => { for (const socket of sockets) socket.destroy(); return new Promise((resolve) => server.close(resolve)); },
  };
}

test('the loader shows the update check while it runs', async () => {
  const updates = await silentHost();
  const app = await launch(profile, { MIRVAK_UPDATE_CONF_HOST: updates.host });
  try {
    const status = await waitFor('the status line', () => app.driver.executeScript(
      `const line = document.querySelector('.status'); return line && line.textContent.trim()`));
    assert.equal(status, 'Поиск обновлений');
    assert.equal(await pathname(app), '/loader');
    const layout = await app.driver.executeScript(`
      const layout = document.querySelector('[data-mirvak-drag-region]');
      return { drag: layout.tagName, clicks: getComputedStyle(document.querySelector('main')).pointerEvents,
               bar: getComputedStyle(document.querySelector('.track')).opacity, titlebar: !!document.querySelector('header') };`);
    assert.deepEqual(layout, { drag: 'DIV', clicks: 'none', bar: '0', titlebar: false });
    await screenshot(app, 'loader');
  } finally {
    await app.shutDown();
    await updates.close();
  }
});

test('the loader moves on to sign-in when updates are skipped', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the sign-in route', async () => (await pathname(app)) === '/');
    const first = await app.driver.executeScript('return performance.getEntriesByType("navigation")[0].name');
    assert.equal(new URL(first).pathname, '/loader');

    const header = await waitFor('the title bar', () => app.driver.executeScript(`
      const bar = document.querySelector('header[data-mirvak-drag-region]');
      return bar && {
        logo: bar.querySelector('img') && bar.querySelector('img').alt,
        hide: !!bar.querySelector('.hide'),
        close: !!bar.querySelector('.close'),
        font: getComputedStyle(document.body).fontFamily,
      };`));
    assert.deepEqual(header, { logo: 'Logo', hide: false, close: true, font: 'Geist, sans-serif' });
    await screenshot(app, 'sign-in');
  } finally {
    await app.shutDown();
  }
});

// The share of the rectangle's pixels that the page painted in something else than its
// background (#1c1c1e): glyphs or picture.
function inkShare(image, rect) {
  let ink = 0;
  let all = 0;
  for (let y = Math.ceil(rect.y); y < Math.floor(rect.y + rect.height); y++) {
    for (let x = Math.ceil(rect.x); x < Math.floor(rect.x + rect.width); x++) {
      const p = image.pixel(x, y);
      all++;
      if (Math.abs(p.r - 0x1c) + Math.abs(p.g - 0x1c) + Math.abs(p.b - 0x1e) > 60) ink++;
    }
  }
  return all === 0 ? 0 : ink / all;
}

// Waits for the moment the page at the path has its heading and title bar in the
// document, before any later frame, and then takes the screenshot at once.
async function firstFrame(app, path) {
  const rects = await app.driver.executeAsyncScript(`
    const [path, done] = arguments;
    const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    const look = () => {
      const heading = document.querySelector('main h1');
      const logo = document.querySelector('header img.logo');
      if (location.pathname !== path || !heading || !logo) return false;
      done({ heading: rect(heading), logo: rect(logo) });
      return true;
    };
    if (!look()) {
      const watch = new MutationObserver(() => { if (look()) watch.disconnect(); });
      watch.observe(document, { childList: true, subtree: true });
    }`, path);
  const shot = Buffer.from(await app.driver.takeScreenshot(), 'base64');
  return { shot, image: decodePng(shot), rects };
}

test('a page shows its wordmark and its texts in the first frame it has', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    // The loader moves on to "/" in the same document; then "/" opens in a window of its own.
    const moved = await firstFrame(app, '/');
    writeFileSync(path.join(buildDir, 'e2e-first-frame-main.png'), moved.shot);
    const created = await app.invoke('plugin:webview|create_webview_window', {
      options: windowOptions('help', '/', 'Mirvak VPN', 460, 560, 40, 40),
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    await app.switchTo('help');
    const opened = await firstFrame(app, '/');
    writeFileSync(path.join(buildDir, 'e2e-first-frame-window.png'), opened.shot);

    for (const [what, frame] of [['after the loader', moved], ['in a new window', opened]]) {
      const logo = inkShare(frame.image, frame.rects.logo);
      const heading = inkShare(frame.image, frame.rects.heading);
      assert.ok(logo > 0.15, `${what}: the wordmark is missing (${logo.toFixed(3)} of its box painted)`);
      assert.ok(heading > 0.05, `${what}: the heading is missing (${heading.toFixed(3)} of its box painted)`);
    }
  } finally {
    await app.shutDown();
  }
});

test('sign-in step 2: the heading reads the same with and without the blur band over the art', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the sign-in page', () => app.driver.executeScript(
      `return location.pathname === '/' && !!document.querySelector('main h1')`));
    await app.driver.executeScript(`document.querySelector('main button.primary').click()`);
    await waitFor('step 2', () => app.driver.executeScript(
      `const h = document.querySelector('main h1'); return h && h.textContent.includes('Так полетели!')`));
    await sleep(1200); // the step change: 0.4 s out, 0.4 s in
    const rects = await app.driver.executeScript(`
      const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      return { heading: rect(document.querySelector('main h1')), art: rect(document.querySelector('.art')) };`);
    const shot = async () => decodePng(Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    const banded = await shot();
    writeFileSync(path.join(buildDir, 'e2e-sign-in-step-2.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    await app.driver.executeScript(`document.querySelector('.blur').style.visibility = 'hidden'`);
    const bare = await shot();

    // Where the heading crosses the art, its letters must be the same crisp white: a band
    // painted over them (or blurring them) turns their cores grey and spreads a glow.
    const x0 = Math.ceil(Math.max(rects.heading.x, rects.art.x));
    const x1 = Math.floor(Math.min(rects.heading.x + rects.heading.width, rects.art.x + rects.art.width));
    const y0 = Math.ceil(rects.heading.y);
    const y1 = Math.floor(rects.heading.y + rects.heading.height);
    assert.ok(x1 - x0 > 40 && y1 - y0 > 30, `the heading crosses the art: ${JSON.stringify(rects)}`);
    const grey = (p) => Math.min(p.r, p.g, p.b);
    let letters = 0;
    let changed = 0;
    let glow = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const a = grey(bare.pixel(x, y));
        const b = grey(banded.pixel(x, y));
        if (a > 230) letters++;
        if ((a > 230) !== (b > 230)) changed++;
        if (b - a > 40) glow++;
      }
    }
    assert.ok(letters > 200, `letters of the heading over the art: ${letters}`);
    assert.ok(changed / letters < 0.05,
      `the band changes ${changed} of ${letters} letter pixels of the heading where it crosses the art`);
    assert.ok(glow / letters < 0.05,
      `the band lightens ${glow} pixels around ${letters} letter pixels of the heading where it crosses the art`);
  } finally {
    await app.shutDown();
  }
});

test('help opens beside its opener and closes with its title bar', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the sign-in route', async () => (await pathname(app)) === '/');
    // Help belongs to a signed-in user's settings.
    await app.driver.executeScript(`
      document.cookie = 'authToken=e2e; Path=/';
      document.cookie = 'isPremium=true; Path=/';`);
    const scale = (await app.invoke('plugin:window|scale_factor', { label: 'main' })).value;
    const main = (await app.invoke('plugin:window|inner_position', { label: 'main' })).value;
    const x = main.x / scale + 30;
    const y = main.y / scale - 50;
    const created = await app.invoke('plugin:webview|create_webview_window', {
      options: windowOptions('help', '/help', 'Что такое блэклист и вайтлист?', 460, 560, x, y),
    });
    assert.equal(created.ok, true, JSON.stringify(created));

    await app.switchTo('help');
    await waitFor('the help route', async () => (await pathname(app)) === '/help');
    const position = (await app.invoke('plugin:window|inner_position', { label: 'help' })).value;
    assert.deepEqual(position, { x: Math.round(x * scale), y: Math.round(y * scale) });
    const title = await waitFor('the help title', () => app.driver.executeScript(
      `const title = document.querySelector('header .title'); return title && title.textContent`));
    assert.equal(title, 'Что такое блэклист и вайтлист?');
    await screenshot(app, 'help');

    const before = await handleCount(app);
    // Clicked after the script has answered: the window may be gone before a reply could be.
    await app.driver.executeScript(`setTimeout(() => document.querySelector('header .close').click(), 50)`);
    await waitFor('the help window to close', async () => (await handleCount(app)) === before - 1);
    await app.switchTo('main');
  } finally {
    await app.shutDown();
  }
});

test('a message window shows its variant and text in a framed window and closes', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the first route', async () => (await pathname(app)) !== '/loader');
    const description = 'Не удалось подключиться к серверу. Проверьте соединение & попробуйте ещё раз.';
    const query = new URLSearchParams([['variant', 'warning'], ['description', description]]).toString();
    const created = await app.invoke('plugin:webview|create_webview_window', {
      options: windowOptions('message', `/message?${query}`, 'Внимание!', 340, 260, 200, 200,
        { skipTaskbar: true, parent: 'main' }),
    });
    assert.equal(created.ok, true, JSON.stringify(created));

    await app.switchTo('message');
    const shown = await waitFor('the message', () => app.driver.executeScript(`
      const title = document.querySelector('main h1');
      return title && {
        title: title.textContent.trim(),
        description: document.querySelector('.description').textContent.trim(),
        framed: document.querySelector('.app').classList.contains('border'),
        hide: !!document.querySelector('header .hide'),
        logo: !!document.querySelector('header img'),
      };`));
    assert.deepEqual(shown, { title: 'Внимание!', description, framed: true, hide: false, logo: false });
    await screenshot(app, 'message');

    const before = await handleCount(app);
    await app.driver.executeScript(`setTimeout(() => [...document.querySelectorAll('button')]
      .find(b => b.textContent.trim() === 'Закрыть').click(), 50)`);
    await waitFor('the message window to close', async () => (await handleCount(app)) === before - 1);
    await app.switchTo('main');
  } finally {
    await app.shutDown();
  }
});

test('a window takes no input while its message window is shown', async () => {
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await waitFor('the first route', async () => (await pathname(app)) === '/');
    // No page of the program opens a message yet: flip the window's own "message shown"
    // state the way opening and closing one does, and let the root component react.
    const showMessage = (shown) => app.driver.executeScript(`
      const nuxt = document.querySelector('#__nuxt').__vue_app__.$nuxt;
      nuxt.payload.state['$sis-message-showed'] = arguments[0];`, shown);
    const enabled = async () => (await app.invoke('plugin:window|is_enabled', { label: 'main' })).value;

    assert.equal(await enabled(), true);
    await showMessage(true);
    await waitFor('main to be disabled', async () => (await enabled()) === false);
    await showMessage(false);
    await waitFor('main to be enabled again', async () => (await enabled()) === true);
  } finally {
    await app.shutDown();
  }
});

