// The real mirvak-vpn.exe under Wine with the stand-in WebView2 runtime: the page
// windows, the bridge's command road and its refusals, events and the store.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import {
  installProgram, installRuntime, removeRuntime, launch, localFolder, prefix, waitFor, sleep,
} from './harness.mjs';

const helpWindow = {
  label: 'help', url: '/help', title: 'Help', width: 460, height: 560, resizable: false,
  decorations: false, transparent: true, shadow: false, focus: true, skipTaskbar: false,
};

// What the program hands to the system to open: each scheme's open command in the
// prefix is replaced by one that records the address it is given as a value name
// in the registry (registry writes, unlike appends to one file, survive several
// starting at once). The schemes the program must never hand over get the same
// command, and a file address names a batch file that records too, so that a
// link let through would show.
const linkSchemes = ['http', 'https', 'mailto', 'tel', 'javascript', 'ftp'];
const openedKey = 'HKCU\\Software\\MirvakTestOpenedLinks';
const batchFile = path.join(prefix ?? '', 'drive_c/opened-by-file.bat');
const savedOpeners = new Map();

const openKey = (scheme) => `HKCR\\${scheme}\\shell\\open\\command`;
const reg = (...args) => spawnSync('wine', ['reg', ...args], { encoding: 'utf8' });

function catchLinks() {
  for (const scheme of linkSchemes) {
    const query = reg('query', openKey(scheme), '/ve');
    const value = /\(Default\)\s+REG_\w+\s+(.*?)\r?$/m.exec(query.stdout ?? '');
    savedOpeners.set(scheme, query.status === 0 && value ? value[1] : null);
    assert.equal(reg('add', openKey(scheme), '/ve', '/d', `reg.exe add ${openedKey} /v %1 /f`, '/f').status, 0);
  }
  writeFileSync(batchFile, `@reg.exe add ${openedKey} /v "file address ran" /f\r\n`);
}

function forgetOpenedLinks() {
  reg('delete', openedKey, '/f');
}

function releaseLinks() {
  for (const [scheme, value] of savedOpeners) {
    if (value === null) reg('delete', openKey(scheme), '/f');
    else reg('add', openKey(scheme), '/ve', '/d', value, '/f');
  }
  forgetOpenedLinks();
  rmSync(batchFile, { force: true });
}

// The addresses handed to the system so far.
function openedLinks() {
  const query = reg('query', openedKey);
  if (query.status !== 0) return [];
  return query.stdout.split(/\r?\n/).map((line) => /^\s+(\S.*?)\s+REG_SZ/.exec(line)?.[1]).filter(Boolean);
}

before(() => {
  installProgram();
  installRuntime();
  catchLinks();
});
after(() => {
  removeRuntime();
  releaseLinks();
});

test('the main window opens on /loader, served by the program to a transparent web view', async () => {
  const app = await launch();
  try {
    const main = await app.view('main');
    const { events } = app.driver;
    const environment = events.find((e) => e.ev === 'environment');
    assert.equal(environment.road, 'client', 'the runtime the registry names');
    // The profile lives in the program's per-user data folder and is made before use.
    assert.equal(environment.user_data_folder.toLowerCase(),
      `c:\\users\\${userInfo().username}\\appdata\\local\\com.mirvak-vpn.app\\webview`.toLowerCase());
    assert.ok(existsSync(path.join(localFolder, 'com.mirvak-vpn.app/webview')));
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

test('navigation stays on the program origin; a refused one is neither opened inside nor handed to the system', async () => {
  forgetOpenedLinks();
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

    // A refused navigation is not handed to the system either.
    await sleep(300);
    assert.deepEqual(openedLinks(), []);
  } finally {
    await app.shutDown();
  }
});

test('links that would open a new window, and shell open, go to the system only under the link rules', async () => {
  forgetOpenedLinks();
  const app = await launch();
  try {
    const main = await app.view('main');
    const newWindow = [
      ['https://example.com/from-new-window', true],
      ['http://example.com/plain', true],
      ['mailto:help@example.com', true],
      ['tel:10005550100', true],
      ['javascript:alert(1)', false],
      ['ftp://example.com/file', false],
      ['file:///C:/opened-by-file.bat', false],
      ['https://', false],
    ];
    for (const [uri] of newWindow) {
      const mark = app.driver.events.length;
      app.driver.send({ op: 'new_window', view: main.id, uri });
      const request = await app.driver.next(`the new-window request for ${uri}`,
        (e) => e.ev === 'new_window' && e.uri === uri, mark);
      assert.equal(request.handled, true, `${uri} was left to the web view`);
    }

    assert.deepEqual(await main.invoke('plugin:shell|open', { path: 'https://example.com/from-shell-open' }),
      { ok: true, value: null });
    const refused = await main.invoke('plugin:shell|open', { path: 'javascript:alert(2)' });
    assert.equal(refused.ok, false);
    assert.match(String(refused.error), /^refused to open javascript:alert\(2\)/);

    const expected = [...newWindow.filter(([, open]) => open).map(([uri]) => uri),
      'https://example.com/from-shell-open'];
    await waitFor('the links at the system', () => expected.every((uri) => openedLinks().includes(uri)));
    await sleep(1000);  // room for a wrong one to arrive too
    assert.deepEqual(openedLinks().sort(), [...expected].sort());
    assert.equal(app.driver.events.filter((e) => e.ev === 'controller').length, 1, 'a web view opened');
  } finally {
    await app.shutDown();
  }
});

test('a failed page process: the page loads again by itself, without the old page\'s listeners, and answers', async () => {
  const logDir = path.join(localFolder, 'com.mirvak-vpn.app/logs');
  const logsBefore = new Set(existsSync(logDir) ? readdirSync(logDir) : []);
  const app = await launch();
  try {
    const main = await app.view('main');
    const { events } = app.driver;
    const page = events.find((e) => e.ev === 'loaded' && e.view === main.id).uri;
    // COREWEBVIEW2_PROCESS_FAILED_KIND: what the runtime says failed, and whether the page reloads.
    const kinds = [
      [1, 'the render process exited', true],
      [3, 'a frame\'s render process exited', true],
      [2, 'the render process hangs', true],
      [6, 'the GPU process exited', false],
    ];
    for (const [kind, what, reloads] of kinds) {
      const handler = await main.listen('e2e://old');
      const mark = events.length;
      app.driver.send({ op: 'process_failed', view: main.id, kind });
      await app.driver.next(`the failure (${what})`, (e) => e.ev === 'process_failed' && e.kind === kind, mark);
      if (reloads) {
        const reload = await app.driver.next(`the reload (${what})`, (e) => e.ev === 'reload' && e.view === main.id, mark);
        assert.equal(reload.uri, page, what);
        const loaded = await app.driver.next(`the page again (${what})`, (e) => e.ev === 'loaded' && e.view === main.id, mark);
        assert.deepEqual([loaded.uri, loaded.status], [page, 200], what);
      } else {
        await sleep(500);
      }
      assert.deepEqual(await main.invoke('plugin:app|version'), { ok: true, value: '0.1.0' }, what);
      assert.deepEqual(await main.invoke('plugin:event|emit', { event: 'e2e://old', payload: kind }), { ok: true, value: null });
      await sleep(300);
      const fired = events.slice(mark).filter((e) => e.ev === 'posted' && e.view === main.id && e.message.fire === handler);
      assert.equal(fired.length, reloads ? 0 : 1, `${what}: the old page's listener`);
      assert.equal(events.slice(mark).filter((e) => e.ev === 'reload').length, reloads ? 1 : 0, what);
    }
    assert.equal(events.filter((e) => e.ev === 'controller').length, 1, 'a web view was made again');
    assert.equal(events.filter((e) => e.ev === 'unimplemented').length, 0);
    const log = readdirSync(logDir).filter((f) => !logsBefore.has(f))
      .map((f) => readFileSync(path.join(logDir, f), 'utf8')).join('');
    const warnings = log.match(/web view: (the page's process ended|a frame's process ended|the page does not respond)[^\n]*reloading/g) ?? [];
    assert.equal(warnings.length, 3, log.slice(-2000));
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
