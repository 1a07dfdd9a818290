// The real mirvak-vpn.exe under Wine with the stand-in WebView2 runtime: the page
// windows, the bridge's command road and its refusals, events and the store.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { installProgram, installRuntime, removeRuntime, launch, waitFor, sleep } from './harness.mjs';

const helpWindow = {
  label: 'help', url: '/help', title: 'Help', width: 460, height: 560, resizable: false,
  decorations: false, transparent: true, shadow: false, focus: true, skipTaskbar: false,
};

before(() => {
  installProgram();
  installRuntime();
});
after(() => removeRuntime());

test('the main window opens on /loader, served by the program to a transparent web view', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    const { events } = app.driver;
    const environment = events.find((e) => e.ev === 'environment');
    assert.equal(environment.road, 'client', 'the runtime the registry names');
    assert.match(environment.user_data_folder, /com\.mirvak-vpn\.app/i, 'profile in the program data folder');
    const controller = events.find((e) => e.ev === 'controller' && e.view === main.id);
    assert.equal(controller.title, 'mirvak-vpn');
    assert.deepEqual(events.find((e) => e.ev === 'background' && e.view === main.id),
      { ev: 'background', view: main.id, a: 0, r: 0, g: 0, b: 0 });
    const loaded = events.find((e) => e.ev === 'loaded' && e.view === main.id);
    const address = new URL(loaded.uri);
    assert.equal(address.hostname, '127.0.0.1');
    assert.equal(address.pathname, '/loader');
    assert.equal(loaded.status, 200);
    assert.match(loaded.content_type, /^text\/html/);
    assert.ok(loaded.length > 0);
    const bounds = events.filter((e) => e.ev === 'bounds' && e.view === main.id).at(-1);
    assert.deepEqual([bounds.width, bounds.height], [460, 560]);
    assert.equal(events.filter((e) => e.ev === 'unimplemented').length, 0);
  } finally {
    await app.shutDown();
  }
});

test('program commands, refusals by origin, label and ACL, and the status events of a connect', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    const origin = new URL(app.driver.events.find((e) => e.ev === 'loaded' && e.view === main.id).uri).origin;

    assert.deepEqual(await main.invoke('get_skip_update_status'), { ok: true, value: false });
    const status = await main.invoke('status_vpn');
    assert.equal(status.ok, true);
    const hwid = await main.invoke('get_hwid');
    assert.equal(hwid.ok, true);
    assert.match(hwid.value, /\S/);
    const processes = await main.invoke('get_processes');
    assert.equal(processes.ok, true);
    assert.ok(Array.isArray(processes.value) && processes.value.length > 0);
    assert.ok(processes.value.every((p) => typeof p.name === 'string' && 'logo' in p));
    const ping = await main.invoke('get_ping', { target: '127.0.0.1' });
    assert.equal(ping.ok, true, JSON.stringify(ping));
    assert.match(ping.value, /^\d+$/);

    // Only the program's own pages may call it.
    assert.deepEqual(await main.invoke('get_hwid', {}, { source: 'https://example.com/' }),
      { ok: false, error: 'Command get_hwid not allowed by ACL' });
    assert.deepEqual(await main.invoke('plugin:app|name', {}, { source: 'http://127.0.0.2:1/loader' }),
      { ok: false, error: 'Command plugin:app|name not allowed by ACL' });
    assert.deepEqual(await main.invoke('plugin:app|name', {}, { source: `${origin}/loader` }),
      { ok: true, value: 'mirvak-vpn' });
    assert.deepEqual(await main.invoke('plugin:window|show', { label: 'main' }),
      { ok: false, error: 'Command plugin:window|show not allowed by ACL' });

    // A window whose label the capability table does not name calls no module.
    assert.deepEqual(await main.invoke('plugin:webview|create_webview_window', {
      options: { ...helpWindow, label: 'stranger', url: '/' },
    }), { ok: true, value: null });
    const stranger = await app.view('stranger');
    assert.deepEqual(await stranger.invoke('get_skip_update_status'), { ok: true, value: false });
    assert.deepEqual(await stranger.invoke('plugin:app|name'),
      { ok: false, error: 'Command plugin:app|name not allowed by ACL' });
    assert.deepEqual(await main.invoke('plugin:window|destroy', { label: 'stranger' }), { ok: true, value: null });
  } finally {
    await app.shutDown();
  }
});

test('connect_vpn against the engine stand-in: status events in order, a second connect refused, a disconnect', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    await main.listen('vpn://status');
    const connect = {
      vpnMode: 'transparent', uuid: '0b7e4c84-2b7a-4c1e-9d0f-1a2b3c4d5e6f', serverIp: '127.0.0.1',
      serverPort: '443', domains: [], processes: [], smartMode: false,
    };
    assert.deepEqual(await main.invoke('connect_vpn', connect), { ok: true, value: null });
    assert.deepEqual(await main.invoke('status_vpn'), { ok: true, value: 'connected' });
    assert.deepEqual(await main.invoke('connect_vpn', connect),
      { ok: false, error: { code: 'vpn', message: 'VPN: already connected' } });
    assert.deepEqual(await main.invoke('disconnect_vpn'), { ok: true, value: null });
    const statuses = () => main.fired('vpn://status').map((m) => m.payload);
    await waitFor('the disconnect event', () => statuses().includes('disconnected'));
    assert.deepEqual(statuses(), ['connecting', 'connected', 'disconnecting', 'disconnected']);
  } finally {
    await app.shutDown();
  }
});

test('a store set in one window reaches the listener of another as a change event', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    assert.deepEqual(await main.invoke('plugin:webview|create_webview_window', { options: helpWindow }),
      { ok: true, value: null });
    const help = await app.view('help');
    const rid = (await main.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } })).value;
    assert.equal(typeof rid, 'number');
    assert.deepEqual(await help.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } }),
      { ok: true, value: rid });
    await help.listen('store://change');
    const list = [{ name: 'example.com', logo: '', type: 'domain' }];
    assert.deepEqual(await main.invoke('plugin:store|set', { rid, key: 'whitelist', value: list }),
      { ok: true, value: null });
    const change = await waitFor('the change in help', () => help.fired('store://change')[0]);
    assert.deepEqual(change.payload, { resourceId: rid, key: 'whitelist', exists: true, value: list });
    assert.deepEqual(await help.invoke('plugin:store|get', { rid, key: 'whitelist' }), { ok: true, value: [list, true] });
    assert.deepEqual(await main.invoke('plugin:store|delete', { rid, key: 'whitelist' }), { ok: true, value: true });
    await waitFor('the removal in help', () => help.fired('store://change').length === 2);
    assert.deepEqual(help.fired('store://change')[1].payload,
      { resourceId: rid, key: 'whitelist', exists: false, value: null });
  } finally {
    await app.shutDown();
  }
});

test('a burst of 1000 commands at once: every one answered exactly once', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    const replies = await Promise.all(
      Array.from({ length: 1000 }, (_, i) => main.invoke(i % 2 ? 'get_skip_update_status' : 'plugin:app|version')));
    replies.forEach((reply, i) =>
      assert.deepEqual(reply, i % 2 ? { ok: true, value: false } : { ok: true, value: '0.1.0' }));
    await sleep(500);
    const posted = app.driver.events.filter((e) => e.ev === 'posted' && e.view === main.id && e.message.reply !== undefined);
    const ids = posted.map((e) => e.message.reply);
    assert.equal(new Set(ids).size, ids.length, 'a reply came twice');
  } finally {
    await app.shutDown();
  }
});

test('navigation stays on the program origin; outside links are handed over, never opened inside', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    const own = new URL(app.driver.events.find((e) => e.ev === 'loaded' && e.view === main.id).uri);
    const elsewhere = [
      'https://example.com/',
      `${own.origin}.example.com/loader`,
      `http://${own.hostname}:${Number(own.port) + 1}/loader`,
      `https://${own.host}/loader`,
    ];
    for (const uri of elsewhere) {
      const at = app.driver.events.length;
      main.navigate(uri);
      const asked = await app.driver.next(`the navigation to ${uri}`,
        (e) => e.ev === 'navigation' && e.view === main.id && e.uri === uri, at);
      assert.equal(asked.cancelled, true, uri);
    }
    // Its own pages it may open.
    const home = `${own.origin}/help`;
    const at = app.driver.events.length;
    main.navigate(home);
    assert.equal((await app.driver.next('the own navigation',
      (e) => e.ev === 'navigation' && e.view === main.id && e.uri === home, at)).cancelled, false);
    assert.equal((await app.driver.next('the own page',
      (e) => e.ev === 'loaded' && e.view === main.id && e.uri === home, at)).status, 200);

    const mark = app.driver.events.length;
    app.driver.send({ op: 'new_window', view: main.id, uri: 'https://example.com/help' });
    const request = await app.driver.next('the new-window request', (e) => e.ev === 'new_window', mark);
    assert.equal(request.handled, true);
    await sleep(300);
    assert.equal(app.driver.events.filter((e) => e.ev === 'controller').length, 1, 'a web view opened');
  } finally {
    await app.shutDown();
  }
});

test('without a runtime the program says so in a box and ends with 101', async () => {
  removeRuntime();
  try {
    const app = await launch();
    try {
      const box = await waitFor('the box', () => {
        try {
          return execFileSync('xdotool', ['search', '--name', '^mirvak-vpn$'], { encoding: 'utf8' }).trim();
        } catch {
          return '';
        }
      });
      execFileSync('xdotool', ['key', '--window', box.split('\n')[0], 'Return']);
      const code = await Promise.race([app.exited, sleep(20000).then(() => 'still running')]);
      assert.equal(code, 101);
      assert.match(app.output(), /the WebView2 Runtime is not installed on this computer/);
      assert.equal(app.driver.events.length, 0, 'a web view was made');
    } finally {
      await app.shutDown();
    }
  } finally {
    installRuntime();
  }
});
