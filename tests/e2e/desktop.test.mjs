// The desktop integration of the real program: the second start, the tray icon and
// its menu, and the native error box. The tray is hosted by a real system tray
// (trayer) on the test display and clicked with xdotool.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch, makeProfile, program, programEnv, sleep, waitFor } from './harness.mjs';

// The web view's helper processes may still be writing their caches for a moment
// after the program has ended.
async function removeProfile(profile) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      profile.remove();
      return;
    } catch (error) {
      if (attempt >= 20) throw error;
      await sleep(250);
    }
  }
}

const logFiles = (profile) => readdirSync(path.join(profile.appDir, 'logs')).sort();

async function windowState(session, query) {
  const answer = await session.invoke(`plugin:window|${query}`, { label: 'main' });
  assert.ok(answer.ok, JSON.stringify(answer));
  return answer.value;
}

// Top-level X windows whose line in the window tree matches, with absolute geometry.
function xWindows(pattern) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree
    .split('\n')
    .filter((line) => pattern.test(line))
    .map((line) => {
      const [, id, width, height, x, y] =
        /(0x[0-9a-f]+) .* (\d+)x(\d+)[+-]-?\d+[+-]-?\d+ +\+(-?\d+)\+(-?\d+)/.exec(line);
      return { id, width: +width, height: +height, x: +x, y: +y };
    });
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String));

// The pid of the program started for this profile: its executable and data home.
function programPid(profile) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_DATA_HOME=${profile.dataHome}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

function childrenOf(pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) children.push(...text.split(/\s+/).map(Number));
  }
  return children;
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/\) Z /.test(stat);
  } catch {
    return false;
  }
};

test('a second start hands over, exits with 0 without a log and brings main back', async () => {
  const profile = makeProfile();
  const session = await launch(profile);
  try {
    assert.ok((await session.invoke('plugin:window|hide', { label: 'main' })).ok);
    assert.equal(await windowState(session, 'is_visible'), false);
    const logsBefore = logFiles(profile);
    // A log started now would get a name of its own.
    await sleep(1100);

    const second = spawnSync(program, [], { env: programEnv(profile), timeout: 30000 });
    assert.equal(second.status, 0, String(second.stderr));
    assert.deepEqual(logFiles(profile), logsBefore);
    await waitFor('main shown again', async () => (await windowState(session, 'is_visible')) === true);
  } finally {
    await session.shutDown();
    await removeProfile(profile);
  }
});

test('the tray shows main on a left click and "Выход" ends the program and its engine', async (t) => {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel',
    '--width', '64', '--height', '32'], { stdio: 'ignore' });
  const profile = makeProfile();
  const session = await launch(profile);
  try {
    const [icon] = await waitFor('the tray icon', () => {
      const found = xWindows(/"com\.mirvak-vpn\.app"/);
      return found.length ? found : null;
    });

    let engine = null;
    if (process.getuid() === 0) {
      const connected = await session.invoke('connect_vpn', {
        vpnMode: 'transparent', uuid: '0b7f1c2e-5a4d-4e21-9c1a-3f6e8d2b7a10',
        serverIp: '127.0.0.1', serverPort: '443', domains: [], processes: [],
        smartMode: false, protocol: 'vless',
      });
      assert.ok(connected.ok, JSON.stringify(connected));
      const pid = programPid(profile);
      assert.ok(pid, 'the program process');
      [engine] = childrenOf(pid).filter((child) =>
        readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('mirvak-box'));
      assert.ok(engine && alive(engine), 'the running engine');
    } else {
      t.diagnostic('not root: no TUN device, so no engine is started here');
    }

    assert.ok((await session.invoke('plugin:window|hide', { label: 'main' })).ok);
    xdotool('mousemove', icon.x + icon.width / 2, icon.y + icon.height / 2, 'click', 1);
    await waitFor('main shown by the left click', async () =>
      (await windowState(session, 'is_visible')) === true);
    // The same click opened the menu: its one item is "Выход".
    await waitFor('the menu', () => xWindows(/"mirvak-vpn": \("mirvak-vpn"/).some(
      (w) => w.y >= icon.y + icon.height - 2 && w.width < 400 && w.height < 100));
    xdotool('key', 'Down', 'Return');

    const code = await waitFor('the program to end', () => {
      const c = session.exitCode();
      return c === null ? null : { c };
    });
    assert.equal(code.c, 0);
    if (engine) {
      await waitFor('the engine to end with the program', () => !alive(engine));
    }
  } finally {
    await session.close();
    tray.kill();
    await removeProfile(profile);
  }
});

test('the error box keeps main disabled until a box closes', async () => {
  const profile = makeProfile();
  const session = await launch(profile);
  try {
    // The page sets its window's enabled state when it mounts: the boxes come after that.
    await waitFor('the page to mount', () =>
      session.driver.executeScript('return !!document.querySelector(".app")').catch(() => false));
    for (const message of ['first', 'second']) {
      const answer = await session.invoke('generate_windows_error', { title: 'Ошибка', message });
      assert.deepEqual(answer, { ok: true, value: null });
    }
    assert.equal(await windowState(session, 'is_enabled'), false);
    const boxes = await waitFor('two boxes', () => {
      const found = xWindows(/"Ошибка"/);
      return found.length === 2 ? found : null;
    });

    // Closing either box gives main back while the other is still open.
    xdotool('windowfocus', boxes[0].id);
    xdotool('key', 'Escape');
    await waitFor('main enabled', async () => (await windowState(session, 'is_enabled')) === true);
    assert.equal(xWindows(/"Ошибка"/).length, 1);

    const rejected = await session.invoke('generate_windows_error', { title: 'Ошибка' });
    assert.equal(rejected.ok, false);
    assert.equal(await windowState(session, 'is_enabled'), true);
  } finally {
    await session.shutDown();
    await removeProfile(profile);
  }
});

test('with main closed the error box opens and closes; the last window closing ends with 0', async () => {
  const profile = makeProfile();
  const session = await launch(profile);
  try {
    const created = await session.invoke('plugin:webview|create_webview_window', {
      options: {
        label: 'help', url: '/help', title: 'help', width: 300, height: 200, x: 500, y: 100,
        resizable: false, decorations: false, transparent: true, shadow: false, focus: true,
        skipTaskbar: false,
      },
    });
    assert.ok(created.ok, JSON.stringify(created));
    await session.switchTo('help');
    await session.driver.executeScript(
      `window.__MIRVAK_IPC__.invoke('plugin:window|destroy', { label: 'main' });`);
    await waitFor('main gone', async () =>
      (await session.invoke('plugin:window|is_visible', { label: 'main' })).ok === false);

    const answer = await session.invoke('generate_windows_error', { title: 'Ошибка', message: 'x' });
    assert.deepEqual(answer, { ok: true, value: null });
    const [box] = await waitFor('the box', () => {
      const found = xWindows(/"Ошибка"/);
      return found.length ? found : null;
    });
    xdotool('windowfocus', box.id);
    xdotool('key', 'Return');
    await waitFor('the box closed', () => xWindows(/"Ошибка"/).length === 0);
    await sleep(300);
    assert.equal(session.exitCode(), null);
    assert.ok((await session.invoke('plugin:window|is_visible', { label: 'help' })).value);

    // Closing the last window ends the program with 0, the tray icon notwithstanding;
    // the script's own answer may be lost with its window.
    await session.driver
      .executeScript(`window.__MIRVAK_IPC__.invoke('plugin:window|destroy', { label: 'help' });`)
      .catch(() => {});
    const ended = await waitFor('the program to end', () => {
      const code = session.exitCode();
      return code === null ? null : { code };
    });
    assert.equal(ended.code, 0);
  } finally {
    await session.shutDown();
    await removeProfile(profile);
  }
});

test('a log folder that cannot be made ends the start with 101', () => {
  const profile = makeProfile();
  try {
    // The data home is a file: the program's log folder cannot be created under it.
    const blocker = path.join(profile.home, 'blocked');
    writeFileSync(blocker, 'not a folder');
    const run = spawnSync(program, [], {
      env: { ...programEnv(profile), XDG_DATA_HOME: blocker },
      timeout: 30000,
    });
    assert.equal(run.status, 101, String(run.stderr));
    assert.match(String(run.stderr), /^failed to start the program log: /m);
  } finally {
    profile.remove();
  }
});
