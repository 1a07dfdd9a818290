// The bridge as the Windows web view runs it: the shell's bridge script with the
// WebView2 transport in front, run in a bare script context whose chrome.webview
// records what the page posts and delivers what the host sends. The stand-in
// runtime runs no JavaScript, so this is where the script itself is checked.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function rawString(file, name) {
  const text = readFileSync(path.join(root, file), 'utf8');
  const found = text.match(new RegExp(`${name} = R"JS\\(([\\s\\S]*?)\\)JS"`));
  assert.ok(found, `${name} in ${file}`);
  return found[1];
}

// The script as the shell composes it (bridge_script()).
const script = (label) => `(() => {\n  const label = ${JSON.stringify(label)};\n` +
  rawString('src/shell/win32/webview2/web_view.cpp', 'kTransport') +
  rawString('src/shell/bridge_script.cpp', 'kBridge') + '})();\n';

function page({ withWebView = true } = {}) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage: (message) => posted.push(structuredClone(message)),
    addEventListener: (type, fn) => { if (type === 'message') listeners.push(fn); },
  };
  const window = withWebView ? { chrome: { webview } } : {};
  const document = { addEventListener: () => {} };
  window.window = window;
  const context = vm.createContext({ window, document, Element: class {}, Promise, Map, Object, JSON });
  return {
    posted,
    run: (source) => vm.runInContext(source, context),
    ipc: () => window.__MIRVAK_IPC__,
    // The host's PostWebMessageAsJson.
    deliver: (data) => listeners.forEach((fn) => fn({ data: structuredClone(data) })),
  };
}

test('invoke posts {id, cmd, args} and settles with the reply of its id', async () => {
  const p = page();
  p.run(script('help'));
  const ipc = p.ipc();
  assert.equal(ipc.label, 'help');
  const first = ipc.invoke('get_hwid');
  const second = ipc.invoke('plugin:store|get', { rid: 1, key: 'k' });
  assert.deepEqual(p.posted, [
    { id: 1, cmd: 'get_hwid', args: {} },
    { id: 2, cmd: 'plugin:store|get', args: { rid: 1, key: 'k' } },
  ]);
  // Answers in any order, each to its own call.
  p.deliver({ reply: 2, text: JSON.stringify({ ok: false, error: { code: 'x', message: 'm' } }) });
  p.deliver({ reply: 1, text: JSON.stringify({ ok: true, value: 'HW' }) });
  assert.equal(await first, 'HW');
  await assert.rejects(second, (error) => error.code === 'x' && error.message === 'm');
  // A second answer to the same id, or one to an id never used, changes nothing.
  p.deliver({ reply: 1, text: JSON.stringify({ ok: true, value: 'again' }) });
  p.deliver({ reply: 99, text: 'not json' });
});

test('events run the handler of their id with the message as an object', () => {
  const p = page();
  p.run(script('main'));
  const ipc = p.ipc();
  const seen = [];
  const handler = ipc.callback((message) => seen.push(message));
  const other = ipc.callback(() => seen.push('other'));
  p.deliver({ fire: handler, message: { event: 'vpn://status', id: 4, payload: 'connected' } });
  ipc.dropCallback(other);
  p.deliver({ fire: other, message: { event: 'x', id: 5, payload: null } });
  p.deliver('a string message from elsewhere');
  assert.deepEqual(seen, [{ event: 'vpn://status', id: 4, payload: 'connected' }]);
});

test('a document without the web view channel gets no entry; a second injection changes nothing', () => {
  const bare = page({ withWebView: false });
  bare.run(script('main'));
  assert.equal(bare.ipc(), undefined);

  const p = page();
  p.run(script('main'));
  const entry = p.ipc();
  p.run(script('help'));
  assert.equal(p.ipc(), entry);
  assert.equal(p.ipc().label, 'main');
});

test('arguments JSON cannot carry, or beyond the bounds, are refused at once and never posted', async () => {
  const p = page();
  p.run(script('main'));
  const ipc = p.ipc();
  const deep = (levels) => {
    let value = 1;
    for (let i = 0; i < levels; i += 1) value = [value];
    return value;
  };
  const cases = [
    [{ fn: () => 1 }, 'a function cannot be sent'],
    [{ s: Symbol('x') }, 'a symbol cannot be sent'],
    [{ n: 10n }, 'a bigint cannot be sent'],
    [{ data: new Uint8Array(1024 * 1024) }, 'binary data (a typed array or buffer) cannot be sent; pass an array'],
    [{ deep: deep(100000) }, 'the arguments are nested deeper than 512 levels'],
    [{ big: 'x'.repeat(5 * 1024 * 1024) }, 'the arguments are larger than 4194304 bytes'],
    [{ get bad() { throw new Error('no'); } }, 'the arguments cannot be read: Error: no'],
  ];
  for (const [args, reason] of cases) {
    await assert.rejects(ipc.invoke('connect_vpn', args),
      (error) => error === `invalid args for command \`connect_vpn\`: ${reason}`, reason);
  }
  // A shared value reached many times is counted each time: no exponential walk.
  let wide = 1;
  for (let i = 0; i < 60; i += 1) wide = { a: wide, b: wide };
  await assert.rejects(ipc.invoke('connect_vpn', wide), /larger than 4194304 bytes/);
  assert.deepEqual(p.posted, []);

  // Within the bounds the call goes out.
  ipc.invoke('plugin:store|set', { rid: 1, key: 'k', value: deep(120) });
  assert.equal(p.posted.length, 1);
});
