// Hostile input on every road JSON takes into the real program: command arguments, event
// payloads and store values from a page (through the bridge, and posted straight to the
// message channel past the bridge's own checks), service replies and store files. Each
// is refused with the text of its bound, the program answers afterwards, and its own
// process (not the web view's) gives its memory back.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { launch, makeProfile, pidsOf, program, residentMib, sleep, waitFor } from './harness.mjs';
import { startUpdateService } from './update_service.mjs';
import { text } from './steps.mjs';

const MiB = 1024 * 1024;
// Every road this many times: about 280 calls.
const ROUNDS = 20;
// The growth this catches went from 167 to 866 MB over 200 calls.
const MEMORY_BOUND_MIB = 64;
// Threads of the web view and of the pools come and go a little.
const THREAD_SLACK = 4;

let service;
before(async () => {
  service = await startUpdateService();
});
after(async () => {
  await service?.stop();
});

const helpWindow = {
  label: 'help', url: '/help', title: 'Help', width: 460, height: 560,
  resizable: false, decorations: false, transparent: true, shadow: false, focus: true,
  skipTaskbar: false,
};

// Builds the value in the page (deep: nested arrays; huge: a string of that many bytes),
// puts it at `at` in the arguments and sends them through the bridge or straight to the
// channel, as a page that skips the bridge would. The answer as {ok, value} or {ok, error}.
const SEND = `
  const [via, cmd, args, at, make, done] = arguments;
  let value = null;
  if (make.deep) {
    value = 1;
    for (let i = 0; i < make.deep; i += 1) value = [value];
  } else if (make.huge) {
    value = 'x'.repeat(make.huge);
  }
  const sent = at ? { ...args, [at]: value } : (value ?? args);
  const answer = via === 'bridge'
    ? window.__MIRVAK_IPC__.invoke(cmd, sent)
    : window.webkit.messageHandlers.mirvak.postMessage({ cmd, args: sent }).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
  answer.then(
    (v) => done({ ok: true, value: v === undefined ? null : v }),
    (error) => done({ ok: false, error }));`;

const tooDeep = { ok: false, error: 'invalid message: nested more than 512 deep' };
const tooLarge = { ok: false, error: 'invalid message: larger than 4194304 bytes' };

// [name, via, command, arguments, where the made value goes, the value, the answer, service reply].
// Past the bridge, 20,000 levels: the web view itself drops deeper messages unanswered
// before they reach the program.
function roads(rid, hugeReply) {
  return [
    ['arguments, 100,000 levels', 'bridge', 'connect_vpn', {}, 'deep', { deep: 100000 },
      { ok: false, error: 'invalid args for command `connect_vpn`: the arguments are nested deeper than 512 levels' }],
    ['arguments, 10 MiB', 'bridge', 'connect_vpn', {}, 'vpnMode', { huge: 10 * MiB },
      { ok: false, error: 'invalid args for command `connect_vpn`: the arguments are larger than 4194304 bytes' }],
    ['arguments, 20,000 levels', 'channel', 'connect_vpn', {}, null, { deep: 20000 }, tooDeep],
    ['arguments, 10 MiB', 'channel', 'connect_vpn', {}, 'vpnMode', { huge: 10 * MiB }, tooLarge],
    ['arguments, 1 MiB', 'channel', 'connect_vpn', {}, 'vpnMode', { huge: MiB },
      { ok: false, error: 'invalid args `serverIp` for command `connect_vpn`: command connect_vpn missing required key serverIp' }],
    ['arguments not an object', 'channel', 'connect_vpn', [1], null, {},
      { ok: false, error: 'invalid args for command `connect_vpn`: an object of named arguments is expected, not array' }],
    ['event payload, 20,000 levels', 'channel', 'plugin:event|emit', { event: 'e2e://big' }, 'payload', { deep: 20000 }, tooDeep],
    ['event payload, 10 MiB', 'channel', 'plugin:event|emit', { event: 'e2e://big' }, 'payload', { huge: 10 * MiB }, tooLarge],
    ['event payload, 1 MiB', 'channel', 'plugin:event|emit', { event: 'e2e://big' }, 'payload', { huge: MiB },
      { ok: true, value: null }],
    ['store value, 20,000 levels', 'channel', 'plugin:store|set', { rid, key: 'big' }, 'value', { deep: 20000 }, tooDeep],
    ['store value, 10 MiB', 'channel', 'plugin:store|set', { rid, key: 'big' }, 'value', { huge: 10 * MiB }, tooLarge],
    ['store value, 1 MiB', 'channel', 'plugin:store|set', { rid, key: 'big' }, 'value', { huge: MiB },
      { ok: true, value: null }],
    ['service reply, 20,000 levels', 'bridge', 'get_update', { manifest: null }, null, {},
      { ok: false, error: 'Failed to parse response JSON: the reply is nested deeper than 32 levels' },
      { update: { body: '['.repeat(20000) } }],
    ['service reply, 9 MiB', 'bridge', 'get_update', { manifest: null }, null, {},
      { ok: false, error: 'Failed to get response text: the reply is larger than 8388608 bytes' },
      { update: { body_file: hugeReply } }],
  ];
}

test('deep and huge input on every road is refused by its bound; the program answers and gives its memory back', async () => {
  const profile = makeProfile();
  const hugeReply = path.join(profile.home, 'huge-reply');
  writeFileSync(hugeReply, ' '.repeat(9 * MiB));
  const app = await launch(profile, {}, ['--skip-update']);
  try {
    await app.driver.manage().setTimeouts({ script: 60000 });
    // A page of its own: the main window's pages move between routes by themselves.
    assert.deepEqual(await app.invoke('plugin:webview|create_webview_window', { options: helpWindow }),
      { ok: true, value: null });
    await app.switchTo('help');
    // A listener in the page: large events within the bound are delivered to it.
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__bytes = 0;
      const ipc = window.__MIRVAK_IPC__;
      const handler = ipc.callback((message) => { window.__bytes += message.payload.length; });
      ipc.invoke('plugin:event|listen', { event: 'e2e://big', target: { kind: 'Any' }, handler }).then(done, done);`);
    const rid = (await app.invoke('plugin:store|load', { path: 'bounds.json', options: { autoSave: true } })).value;
    const [pid] = pidsOf(program, profile);
    assert.ok(pid, 'the program process');

    const cases = roads(rid, hugeReply);
    let events = 0;
    const send = async ([name, via, cmd, args, at, make, expected, reply]) => {
      if (reply) service.setBehaviour(reply);
      if (cmd === 'plugin:event|emit' && expected.ok) events += 1;
      const got = await app.driver.executeAsyncScript(SEND, via, cmd, args, at, make);
      assert.deepEqual(got, expected, `${name} (${via})`);
    };
    const threads = () => readdirSync(`/proc/${pid}/task`).length;
    // Warm-up: every road once, so that what is made once for good counts in the start.
    for (const c of cases) await send(c);
    await sleep(2000);
    const start = { mib: residentMib(pid), threads: threads() };
    let peak = start.mib;
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const c of cases) {
        await send(c);
        peak = Math.max(peak, residentMib(pid));
      }
    }
    // The web view's collector and the transfers' threads end in their own time.
    const settledAt = Date.now();
    const settled = () => residentMib(pid) < start.mib + MEMORY_BOUND_MIB && threads() <= start.threads + THREAD_SLACK;
    for (let i = 0; i < 30 && !settled(); i += 1) await sleep(1000);
    const end = { mib: residentMib(pid), threads: threads() };
    console.log(`program after ${ROUNDS * cases.length} deep and huge calls: memory start ${start.mib.toFixed(1)} MiB, ` +
      `peak ${peak.toFixed(1)} MiB, end ${end.mib.toFixed(1)} MiB (bound ${(start.mib + MEMORY_BOUND_MIB).toFixed(1)}); ` +
      `threads ${start.threads} -> ${end.threads}; settled in ${((Date.now() - settledAt) / 1000).toFixed(0)} s`);

    // Still answering, and what was taken within the bounds is there.
    assert.deepEqual(await app.invoke('status_vpn'), { ok: true, value: 'disconnected' });
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'mirvak-vpn' });
    const stored = await app.driver.executeAsyncScript(`
      const [rid, done] = arguments;
      window.__MIRVAK_IPC__.invoke('plugin:store|get', { rid, key: 'big' }).then(([value, exists]) => done([value.length, exists]));`,
    rid);
    assert.deepEqual(stored, [MiB, true]);
    await waitFor('the large events in the page', async () =>
      (await app.driver.executeScript('return window.__bytes')) === events * MiB);
    assert.equal(app.exitCode(), null, 'the program ended');
    // AddressSanitizer keeps freed blocks in its quarantine on purpose: there the figures
    // are printed, not held to the bound.
    if (!readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libasan')) {
      assert.ok(end.mib < start.mib + MEMORY_BOUND_MIB,
        `the program grew from ${start.mib.toFixed(1)} to ${end.mib.toFixed(1)} MiB`);
    }
    assert.ok(end.threads <= start.threads + THREAD_SLACK,
      `the program's threads went from ${start.threads} to ${end.threads}`);
  } finally {
    assert.equal(await app.shutDown(), 0);
    profile.remove();
  }
});

// What may lie under the settings' name after a crash, a full disk or another program.
const CORRUPT_STORES = [
  ['truncated', Buffer.from('{"whitelist": [{"name": "a.c')],
  ['binary', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0xff, 0xfe])],
  ['empty', Buffer.alloc(0)],
  ['array', Buffer.from('[1, 2]')],
  ['byte-order mark only', Buffer.from([0xef, 0xbb, 0xbf])],
  ['NUL-filled', Buffer.alloc(4096)],
  ['20,000 levels', Buffer.from('['.repeat(20000) + ']'.repeat(20000))],
  ['over 16 MiB', Buffer.from(`{"a": "${'x'.repeat(16 * MiB)}"}`)],
];

test('a settings file of any unusable form: the program opens normally and keeps the file aside', async () => {
  for (const [name, bytes] of CORRUPT_STORES) {
    const profile = makeProfile();
    try {
      mkdirSync(profile.appDir, { recursive: true });
      const file = path.join(profile.appDir, 'settings.json');
      writeFileSync(file, bytes);
      const app = await launch(profile, {}, ['--skip-update']);
      try {
        await waitFor(`the sign-in page (${name})`, async () => (await text(app, 'h1')) === 'Привет, я VPNот Mirvak');
        const rid = (await app.invoke('plugin:store|load', { path: 'settings.json', options: { autoSave: true } })).value;
        assert.deepEqual(await app.invoke('plugin:store|set', { rid, key: 'autostart', value: true }),
          { ok: true, value: null }, name);
      } finally {
        assert.equal(await app.shutDown(), 0, name);
      }
      const aside = readdirSync(profile.appDir).filter((f) => f.startsWith('settings.json.corrupt-20'));
      assert.equal(aside.length, 1, `${name}: one file set aside`);
      assert.ok(readFileSync(path.join(profile.appDir, aside[0])).equals(bytes), `${name}: kept as it was`);
      assert.ok(existsSync(file));
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).autostart, true, name);
    } finally {
      profile.remove();
    }
  }
});
