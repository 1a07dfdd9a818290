// The shell end to end: the real program, its windows and pages, under Xvfb.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { launch, makeProfile, programWindows, waitFor, sleep, buildDir, program } from './harness.mjs';
import { decodePng } from './png.mjs';

const helpWindow = {
  label: 'help', url: '/help', title: 'Help', width: 460, height: 560,
  resizable: false, decorations: false, transparent: true, shadow: false, focus: true,
  skipTaskbar: false,
};

let profile;
before(() => {
  profile = makeProfile();
});
after(() => profile.remove());

test('the main window opens on /loader, frameless and transparent at 460 x 560', async () => {
  const app = await launch(profile);
  try {
    const address = new URL(await app.driver.getCurrentUrl());
    assert.equal(address.hostname, '127.0.0.1');
    assert.equal(address.pathname, '/loader');
    const rect = await app.driver.manage().window().getRect();
    assert.deepEqual([rect.width, rect.height], [460, 560]);

    const [main, ...others] = programWindows().filter((w) => w.mapped);
    assert.equal(others.length, 0);
    assert.deepEqual([main.width, main.height], [460, 560]);
    assert.equal(main.depth, 32, 'a window with an alpha channel');
    // Motif hints: flags say "decorations given", and none are.
    assert.deepEqual(main.motifHints.slice(0, 3), [2, 0, 0]);

    assert.deepEqual(await app.invoke('plugin:window|inner_position', { label: 'main' }).then((r) => r.ok), true);
    assert.deepEqual(await app.invoke('plugin:window|outer_size', { label: 'main' }),
      { ok: true, value: { width: 460, height: 560 } });
    assert.deepEqual(await app.invoke('plugin:window|scale_factor', { label: 'main' }), { ok: true, value: 1 });

    // Let the page settle: its images and fonts loaded, then one more paint.
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const images = [...document.images].map((i) => i.complete ? null : new Promise((r) => { i.onload = i.onerror = r; }));
      Promise.all([document.fonts.ready, ...images]).then(() => setTimeout(done, 300));`);
    // The loader may be moving on to the next route: take the shot once the
    // page's panel is painted (the page's own background, #1c1c1e).
    const panel = { r: 0x1c, g: 0x1c, b: 0x1e, a: 255 };
    const { shot, image } = await waitFor('the painted panel', async () => {
      const shot = Buffer.from(await app.driver.takeScreenshot(), 'base64');
      const image = decodePng(shot);
      const p = image.pixel(20, 280);
      return p.r === panel.r && p.g === panel.g && p.b === panel.b && { shot, image };
    });
    writeFileSync(path.join(buildDir, 'e2e-main-window.png'), shot);
    assert.deepEqual([image.width, image.height], [460, 560]);
    // Where the page paints nothing the view is see-through: the screenshot
    // shows it black, an opaque view would show its white background.
    assert.deepEqual(image.pixel(0, 0), { r: 0, g: 0, b: 0, a: 255 });
  } finally {
    await app.shutDown();
  }
});

test('page invocations: program commands, module commands and refusals', async () => {
  const app = await launch(profile);
  try {
    const cases = [
      ['get_skip_update_status', {}, { ok: true, value: false }],
      ['Get_skip_update_status', {}, { ok: false, error: 'Command Get_skip_update_status not found' }],
      ['plugin:app|name', {}, { ok: true, value: 'mirvak-vpn' }],
      ['plugin:app|version', {}, { ok: true, value: '0.1.0' }],
      ['plugin:app|identifier', {}, { ok: true, value: 'com.mirvak-vpn.app' }],
      ['plugin:window|show', { label: 'main' }, { ok: false, error: 'Command plugin:window|show not allowed by ACL' }],
      ['plugin:window|set_size', { label: 'main' }, { ok: false, error: 'Command plugin:window|set_size not allowed by ACL' }],
      ['plugin:menu|new', {}, { ok: false, error: 'Command plugin:menu|new is not supported by this shell' }],
      ['plugin:window|set_enabled', { label: 'main', value: 'yes' }, null],
      ['plugin:window|hide', {}, { ok: false, error: 'invalid args `label` for command `plugin:window|hide`: missing required key label' }],
      ['plugin:window|hide', { label: 'nobody' }, { ok: false, error: 'window nobody not found' }],
      ['plugin:shell|open', { path: 'file:///etc/passwd' }, null],
      ['get_ping', { target: 5 }, null],
      ['plugin:webview|create_webview_window', { options: { label: 'bad', url: '/', width: 'wide' } }, null],
      ['get_ping', {}, { ok: false, error: 'invalid args `target` for command `get_ping`: command get_ping missing required key target' }],
    ];
    const wrongArgument = {
      'plugin:shell|open': /^refused to open file:\/\/\/etc\/passwd/,
      'plugin:window|set_enabled': /^invalid args `value` for command `plugin:window\|set_enabled`: .*boolean/,
      get_ping: /^invalid args `target` for command `get_ping`: .*string/,
      'plugin:webview|create_webview_window': /^invalid args for command `plugin:webview\|create_webview_window`: .*number/,
    };
    for (const [cmd, args, expected] of cases) {
      const got = await app.invoke(cmd, args);
      if (expected) {
        assert.deepEqual(got, expected, cmd);
      } else {
        assert.equal(got.ok, false, cmd);
        assert.match(got.error, wrongArgument[cmd]);
      }
    }

    assert.equal((await app.driver.getAllWindowHandles()).length, 1, 'no window from bad options');

    // A disabled window takes no input until it is enabled again.
    assert.deepEqual(await app.invoke('plugin:window|set_enabled', { label: 'main', value: false }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:window|is_enabled', { label: 'main' }), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:window|set_enabled', { label: 'main', value: true }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:window|is_enabled', { label: 'main' }), { ok: true, value: true });

    // A window whose label is none of the page labels may call the program but no module.
    assert.deepEqual(await app.invoke('plugin:webview|create_webview_window', {
      options: { ...helpWindow, label: 'stranger', url: '/' },
    }), { ok: true, value: null });
    await app.switchTo('stranger');
    assert.deepEqual(await app.invoke('get_skip_update_status'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:app|name'),
      { ok: false, error: 'Command plugin:app|name not allowed by ACL' });
    assert.deepEqual(await app.invoke('plugin:window|destroy', { label: 'stranger' }),
      { ok: false, error: 'Command plugin:window|destroy not allowed by ACL' });
    await app.switchTo('main');
    assert.deepEqual(await app.invoke('plugin:window|destroy', { label: 'stranger' }), { ok: true, value: null });
  } finally {
    await app.shutDown();
  }
});

test('events reach every window; a window label exists once', async () => {
  const app = await launch(profile);
  try {
    // Routes the pages' guard lets every window enter.
    const first = '/message?variant=warning&description=first';
    assert.deepEqual(await app.invoke('plugin:webview|create_webview_window', {
      options: { ...helpWindow, url: first },
    }), { ok: true, value: null });
    // The same label again, even on another route, creates nothing.
    assert.deepEqual(await app.invoke('plugin:webview|create_webview_window', {
      options: { ...helpWindow, url: '/loader', title: 'Other' },
    }), { ok: true, value: null });
    await sleep(300);
    assert.equal((await app.driver.getAllWindowHandles()).length, 2);
    assert.equal(programWindows().filter((w) => w.mapped).length, 2);
    await app.switchTo('help');
    const address = new URL(await app.driver.getCurrentUrl());
    assert.equal(address.pathname + address.search, first);

    const listen = (event, target) => app.driver.executeAsyncScript(`
      const [event, target, done] = arguments;
      window.__e2e = window.__e2e || {};
      const ipc = window.__MIRVAK_IPC__;
      const handler = ipc.callback((message) => {
        (window.__e2e[message.event] = window.__e2e[message.event] || []).push(message.payload);
      });
      ipc.invoke('plugin:event|listen', { event, target, handler }).then(done, done);`, event, target);
    const received = (event) => app.driver.executeScript('return (window.__e2e || {})[arguments[0]] || []', event);

    await listen('e2e://ping', { kind: 'Any' });
    await listen('e2e://only-help', { kind: 'Window', label: 'help' });
    await app.switchTo('main');
    await listen('e2e://ping', { kind: 'Any' });
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'e2e://ping', payload: { n: 1 } }),
      { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:event|emit_to', {
      target: { kind: 'Window', label: 'help' }, event: 'e2e://only-help', payload: 'h',
    }), { ok: true, value: null });
    await waitFor('the event in main', async () => (await received('e2e://ping')).length === 1);
    await app.switchTo('help');
    await waitFor('the events in help', async () =>
      (await received('e2e://ping')).length === 1 && (await received('e2e://only-help')).length === 1);
    assert.deepEqual(await received('e2e://ping'), [{ n: 1 }]);
    assert.deepEqual(await received('e2e://only-help'), ['h']);
  } finally {
    await app.shutDown();
  }
});

test('status events of the VPN manager reach every window', async () => {
  // The engine stand-in never brings its device up: the connect fails after its attempts.
  const app = await launch(profile, { MIRVAK_BOX_NO_TUN: '1' });
  try {
    await app.invoke('plugin:webview|create_webview_window', { options: helpWindow });
    const listenStatus = () => app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__status = [];
      const ipc = window.__MIRVAK_IPC__;
      const handler = ipc.callback((m) => window.__status.push(m.payload));
      ipc.invoke('plugin:event|listen', { event: 'vpn://status', target: { kind: 'Any' }, handler }).then(done, done);`);
    await app.switchTo('help');
    await listenStatus();
    await app.switchTo('main');
    await listenStatus();
    const connect = await app.invoke('connect_vpn', {
      vpnMode: 'transparent', uuid: '0b7e4c84-2b7a-4c1e-9d0f-1a2b3c4d5e6f', serverIp: '127.0.0.1',
      serverPort: '443', domains: [], processes: [], smartMode: false,
    });
    assert.deepEqual(connect, { ok: false, error: {
      code: 'vpn', message: 'VPN: TUN interface mirvak-tun did not appear after 3 attempts' } });
    for (const label of ['main', 'help']) {
      await app.switchTo(label);
      const seen = await waitFor(`the status events in ${label}`, async () => {
        const s = await app.driver.executeScript('return window.__status');
        return s.length >= 2 && s;
      });
      assert.deepEqual(seen, ['connecting', 'failed'], label);
    }
  } finally {
    await app.shutDown();
  }
});

test('a store set in one window reaches the other and the disk, and survives a restart', async () => {
  const storeFile = path.join(profile.appDir, 'settings.json');
  let app = await launch(profile);
  try {
    await app.invoke('plugin:webview|create_webview_window', { options: helpWindow });
    await app.switchTo('help');
    const helpRid = (await app.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } })).value;
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__changes = [];
      const ipc = window.__MIRVAK_IPC__;
      const handler = ipc.callback((m) => window.__changes.push(m.payload));
      ipc.invoke('plugin:event|listen', { event: 'store://change', target: { kind: 'Any' }, handler }).then(done, done);`);
    await app.switchTo('main');
    const mainRid = (await app.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } })).value;
    assert.equal(mainRid, helpRid, 'one store for one file in every window');
    assert.deepEqual(await app.invoke('plugin:store|get_store', { path: 'settings.json' }), { ok: true, value: mainRid });
    const value = { list: ['a.com', 'b.org'], on: true };
    assert.deepEqual(await app.invoke('plugin:store|set', { rid: mainRid, key: 'e2e-key', value }),
      { ok: true, value: null });

    await app.switchTo('help');
    const changes = await waitFor('the change in help', async () => {
      const c = await app.driver.executeScript('return window.__changes');
      return c.some((p) => p.key === 'e2e-key') && c;
    });
    assert.deepEqual(changes.find((p) => p.key === 'e2e-key'),
      { resourceId: mainRid, key: 'e2e-key', exists: true, value });
    assert.deepEqual(await app.invoke('plugin:store|get', { rid: helpRid, key: 'e2e-key' }),
      { ok: true, value: [value, true] });
    assert.deepEqual(JSON.parse(readFileSync(storeFile, 'utf8'))['e2e-key'], value);
  } finally {
    await app.shutDown();
  }

  app = await launch(profile);
  try {
    const rid = (await app.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } })).value;
    assert.deepEqual(await app.invoke('plugin:store|get', { rid, key: 'e2e-key' }),
      { ok: true, value: [{ list: ['a.com', 'b.org'], on: true }, true] });
  } finally {
    await app.shutDown();
  }
});

test('cookies and local storage survive a restart and are common to all windows', async () => {
  let app = await launch(profile);
  try {
    await app.driver.executeScript(`
      document.cookie = 'e2eCookie=kept; max-age=3600; path=/';
      localStorage.setItem('e2e-item', 'kept too');`);
    await app.invoke('plugin:webview|create_webview_window', { options: helpWindow });
    await app.switchTo('help');
    assert.match(await app.driver.executeScript('return document.cookie'), /e2eCookie=kept/);
    assert.equal(await app.driver.executeScript(`return localStorage.getItem('e2e-item')`), 'kept too');
  } finally {
    await app.shutDown();
  }
  app = await launch(profile);
  try {
    assert.match(await app.driver.executeScript('return document.cookie'), /e2eCookie=kept/);
    assert.equal(await app.driver.executeScript(`return localStorage.getItem('e2e-item')`), 'kept too');
  } finally {
    await app.shutDown();
  }
});

test('native dialogs: a file chosen, a file dialog cancelled, a message box closed', async () => {
  const exe = path.join(profile.home, 'picked.exe');
  writeFileSync(exe, 'MZ');
  const app = await launch(profile);
  // The dialog is answered by keys sent to its X window, as a user would.
  const answerDialog = async (title, keys) => {
    const id = await waitFor(`the dialog "${title}"`, () => {
      try {
        return execFileSync('xdotool', ['search', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0];
      } catch {
        return null;
      }
    });
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    await sleep(200);
    for (const key of keys) {
      if (key.type) execFileSync('xdotool', ['type', '--delay', '10', key.type]);
      else execFileSync('xdotool', ['key', '--clearmodifiers', key]);
      await sleep(200);
    }
  };
  const start = (cmd, args) => app.driver.executeAsyncScript(`
    const [cmd, args, done] = arguments;
    window.__pending = window.__MIRVAK_IPC__.invoke(cmd, args).then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    done();`, cmd, args);
  const result = () => app.driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; window.__pending.then(done);');
  const pick = { options: { title: 'Pick a program', filters: [{ name: 'ext filter', extensions: ['exe'] }], multiple: false, directory: false } };
  try {
    await start('plugin:dialog|open', pick);
    await answerDialog('Pick a program', ['ctrl+l', { type: exe }, 'Return']);
    assert.deepEqual(await result(), { ok: true, value: exe });

    await start('plugin:dialog|open', pick);
    await answerDialog('Pick a program', ['Escape']);
    assert.deepEqual(await result(), { ok: true, value: null });

    await start('plugin:dialog|message', { message: 'Something to know', title: 'A notice', kind: 'warning' });
    await answerDialog('A notice', ['Return']);
    assert.deepEqual(await result(), { ok: true, value: null });
  } finally {
    await app.shutDown();
  }
});

test('closing the last window ends the program with 0; a hidden window counts as open', async () => {
  const app = await launch(profile);
  try {
    await app.invoke('plugin:webview|create_webview_window', { options: helpWindow });
    await app.switchTo('main');
    assert.deepEqual(await app.invoke('plugin:window|hide', { label: 'main' }), { ok: true, value: null });
    await app.switchTo('help');
    // With a listener the close is only a request: the page decides.
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__MIRVAK_IPC__;
      window.__asked = 0;
      const handler = ipc.callback(() => { window.__asked++; });
      ipc.invoke('plugin:event|listen', { event: 'mirvak://close-requested', target: { kind: 'Window', label: 'help' }, handler }).then(done, done);`);
    assert.deepEqual(await app.invoke('plugin:window|close', { label: 'help' }), { ok: true, value: null });
    await waitFor('the close request', () => app.driver.executeScript('return window.__asked === 1'));
    assert.equal(programWindows().filter((w) => w.mapped).length, 1);
    await app.driver.executeScript(`window.__MIRVAK_IPC__.invoke('plugin:window|destroy', { label: 'help' })`).catch(() => {});
    await sleep(1000);
    assert.equal(app.exitCode(), null, 'the hidden main window keeps the program running');

    await app.switchTo('main');
    await app.driver.executeScript(`window.__MIRVAK_IPC__.invoke('plugin:window|close', { label: 'main' })`).catch(() => {});
    const code = await waitFor('the program to end', () => app.exitCode() !== null && { code: app.exitCode() });
    assert.equal(code.code, 0);
  } finally {
    await app.close();
  }
});

test('start-up failures end the program with 101 and a message', async () => {
  // Learn the profile's fixed pages port from a normal run.
  const app = await launch(profile);
  const port = Number(new URL(await app.driver.getCurrentUrl()).port);
  await app.shutDown();
  assert.ok(port >= 20000 && port < 32000);

  const holder = createServer().listen(port, '127.0.0.1');
  await once(holder, 'listening');
  try {
    const cases = [
      ['the pages port is held by another program', {}, `page server: bind 127.0.0.1:${port}`],
      ['there is no display', { DISPLAY: '' }, 'cannot open the display'],
    ];
    for (const [what, extra, message] of cases) {
      const env = { ...process.env, HOME: profile.home, XDG_DATA_HOME: profile.dataHome, ...extra };
      const run = spawnSync(program, [], { env, encoding: 'utf8', timeout: 30000 });
      assert.equal(run.status, 101, what);
      assert.match(run.stderr, new RegExp(`failed to build the application shell: ${message.replace(/[|.]/g, '\\$&')}`), what);
    }
  } finally {
    holder.close();
  }
});
