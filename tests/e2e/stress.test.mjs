// Page commands in bursts through the real web view: every call gets its own answer
// exactly once, whichever thread answers it and however many are in flight, and the
// program lives on. The task commands here answer at once on the task pool, often
// before the main thread has left the message handler.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, makeProfile } from './harness.mjs';

const helpWindow = {
  label: 'help', url: '/help', title: 'Help', width: 460, height: 560,
  resizable: false, decorations: false, transparent: true, shadow: false, focus: true,
  skipTaskbar: false,
};

// [command, args, answer]; the answer 'process list' is checked by shape (it changes).
const taskCalls = [
  ['status_vpn', {}, { ok: true, value: 'disconnected' }],
  ['connect_vpn', {}, {
    ok: false, error: 'invalid args `vpnMode` for command `connect_vpn`: command connect_vpn missing required key vpnMode' }],
  ['get_ping', { target: 'no such host' }, {
    ok: false, error: { code: 'network', message: 'Network: invalid target no such host: invalid IP address syntax' } }],
  ['disconnect_vpn', {}, { ok: true, value: null }],
  ['get_processes', {}, 'process list'],
];
const mainThreadCalls = [
  ['get_skip_update_status', {}, { ok: true, value: false }],
  ['plugin:app|name', {}, { ok: true, value: 'mirvak-vpn' }],
  ['plugin:window|title', { label: 'help' }, { ok: true, value: 'Help' }],
  ['plugin:store|get_store', { path: 'never-loaded.json' }, { ok: true, value: null }],
  ['plugin:event|emit', { event: 'e2e://nobody-listens', payload: 1 }, { ok: true, value: null }],
];

// Runs the calls in the page, all at once or one after another, and reports every call
// whose answer is not its own; a call still unanswered after the wait counts as lost.
const runInPage = `
  const [calls, concurrent, done] = arguments;
  const ipc = window.__MIRVAK_IPC__;
  const canonical = (v) => JSON.stringify(v, (k, x) =>
    x && typeof x === 'object' && !Array.isArray(x)
      ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : x);
  const fits = (got, expected) => expected === 'process list'
    ? got.ok === true && Array.isArray(got.value) && got.value.length > 0 &&
      got.value.every((p) => typeof p.name === 'string' && typeof p.logo === 'string')
    : canonical(got) === canonical(expected);
  const call = (cmd, args) => ipc.invoke(cmd, args).then(
    (value) => ({ ok: true, value: value === undefined ? null : value }),
    (error) => ({ ok: false, error: error instanceof Error ? error.name + ': ' + error.message : error }));
  const wrong = [];
  let answered = 0;
  const check = (i, got) => {
    answered += 1;
    if (!fits(got, calls[i][2]) && wrong.length < 10) {
      wrong.push({ call: i, cmd: calls[i][0], got: JSON.stringify(got).slice(0, 300) });
    }
  };
  const all = async () => {
    if (concurrent) {
      await Promise.all(calls.map(([cmd, args], i) => call(cmd, args).then((got) => check(i, got))));
    } else {
      for (let i = 0; i < calls.length; i += 1) check(i, await call(calls[i][0], calls[i][1]));
    }
  };
  const lost = new Promise((resolve) => setTimeout(resolve, 120000));
  Promise.race([all(), lost]).then(() => done({ answered, wrong }));`;

let profile;
before(() => {
  profile = makeProfile();
});
after(() => profile.remove());

// Every task command `each` times, with a main-thread command after every fourth.
function mixed(tasks, each) {
  const calls = [];
  for (let i = 0; i < each; i += 1) {
    for (const [n, task] of tasks.entries()) {
      calls.push(task);
      if ((i * tasks.length + n) % 4 === 3) {
        calls.push(mainThreadCalls[(i + n) % mainThreadCalls.length]);
      }
    }
  }
  return calls;
}

async function expectAllAnswered(app, calls, concurrent, what) {
  const { answered, wrong } = await app.driver.executeAsyncScript(runInPage, calls, concurrent);
  assert.deepEqual(wrong, [], `${what}: answers that are not the call's own`);
  assert.equal(answered, calls.length, `${what}: calls never answered`);
  assert.equal(app.exitCode(), null, `${what}: the program ended`);
}

test('bursts of task and main-thread commands: every call gets its own answer', async () => {
  const app = await launch(profile);
  let exitCode;
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    // A page of its own: the main window's pages move between routes by themselves.
    assert.deepEqual(await app.invoke('plugin:webview|create_webview_window', { options: helpWindow }),
      { ok: true, value: null });
    await app.switchTo('help');

    for (const task of taskCalls) {
      await expectAllAnswered(app, mixed([task], 1000), true, `1000 concurrent ${task[0]}`);
    }
    await expectAllAnswered(app, mixed(taskCalls, 200), true, '1000 concurrent task commands of every kind');
    await expectAllAnswered(app, mixed(taskCalls, 200), false, '1000 sequential task commands of every kind');

    // Still alive and answering afterwards, with nothing left over from the bursts.
    for (const [cmd, args, expected] of [...taskCalls, ...mainThreadCalls]) {
      const got = await app.invoke(cmd, args);
      if (expected === 'process list') {
        assert.equal(got.ok, true, cmd);
        assert.ok(Array.isArray(got.value), cmd);
      } else {
        assert.deepEqual(got, expected, cmd);
      }
    }
  } finally {
    exitCode = await app.shutDown();
  }
  assert.equal(exitCode, 0);
});
