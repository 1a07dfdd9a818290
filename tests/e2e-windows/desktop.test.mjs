// The desktop side of the real mirvak-vpn.exe under Wine: self-install, the window,
// the tray icon in a real system tray (trayer) clicked with xdotool, the second
// start, the start-up failure box, the setup step's leftover engines and uninstall
// entry. Environment: WINEPREFIX (a prefix made for the suite), MIRVAK_WINDOWS_BUILD_DIR
// (the windows-cross build), DISPLAY (an X server with trayer running).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import path from 'node:path';
import {
  buildDir, endProgram, installDir, installProgram, installRuntime, installed, launch, localFolder,
  prefix, program as built, removeRuntime, sleep, startProgram, waitFor,
} from './harness.mjs';

const logDir = path.join(localFolder, 'com.mirvak-vpn.app/logs');

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
const xwininfo = (...args) => execFileSync('xwininfo', args, { encoding: 'utf8' });

// The X server's window tree. A window that goes while xwininfo walks the tree
// makes it fail: the tree is read again.
function windowTree() {
  for (let attempt = 1; ; attempt++) {
    try {
      return xwininfo('-root', '-tree');
    } catch (error) {
      if (attempt === 5 || !/Can't query window tree/.test(String(error.stderr))) throw error;
    }
  }
}

// Top-level X windows whose tree line matches, with their size.
function xWindows(pattern) {
  return windowTree()
    .split('\n')
    .filter((line) => pattern.test(line))
    .map((line) => {
      const [, id, width, height] = /(0x[0-9a-f]+) .* (\d+)x(\d+)[+-]/.exec(line);
      return { id, width: +width, height: +height, line };
    });
}

const viewable = (id) => /Map State: IsViewable/.test(xwininfo('-id', id));
const programWindows = () => xWindows(/"mirvak-vpn": \("mirvak-vpn.exe"/).filter((w) => w.width > 1);
const mainWindows = () => programWindows().filter((w) => w.width === 460 && w.height === 560);

// The foreground window and the page windows as Windows sees them: Wine leaves a
// managed window's focus and minimising to a window manager, and this display has none.
function desktop(title = 'mirvak-vpn') {
  const probe = path.join(buildDir, 'tests/mirvak_foreground_probe.exe');
  // Wine reads the title from our command line in the locale's encoding.
  const seen = JSON.parse(execFileSync('wine', [probe, title],
    { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } }));
  // A minimised window's frame is the system's icon size.
  const isMain = (w) => w.minimized || (w.width === 460 && w.height === 560);
  return { foreground: seen.foreground, main: seen.titled.find(isMain), seen };
}
const mainInFront = { title: 'mirvak-vpn', width: 460, height: 560, visible: true, minimized: false, enabled: true };

// The program started as a plain child of ours, without the stand-in's driver.
const start = (exe = installed) => startProgram(exe);

// Ends the run and whatever it started outside our children (a relaunched copy).
async function stop(run) {
  await endProgram(run.child, run.exited);
  if (programWindows().length > 0) spawnSync('wineserver', ['-k']);
  await waitFor('no program window', () => programWindows().length === 0, 15000);
}

const settle = (exited, ms) => Promise.race([exited, sleep(ms).then(() => 'still running')]);

const logFiles = () => (existsSync(logDir) ? readdirSync(logDir).sort() : []);
const logText = () => (existsSync(logDir)
  ? readdirSync(logDir).map((f) => readFileSync(path.join(logDir, f), 'utf8')).join('') : '');

before(() => installRuntime());
after(() => removeRuntime());

test('the program is built for the GUI subsystem: no console comes up with it', () => {
  const image = readFileSync(built);
  const header = image.readUInt32LE(0x3c);
  assert.equal(image.toString('latin1', header, header + 4), 'PE\0\0');
  // The optional header follows the 20-byte file header.
  const optional = header + 24;
  assert.equal(image.readUInt16LE(optional), 0x20b, 'a 64-bit image');
  assert.equal(image.readUInt16LE(optional + 68), 2, 'IMAGE_SUBSYSTEM_WINDOWS_GUI');
});

test('started from elsewhere it installs itself, starts the copy and ends with 0', async () => {
  rmSync(installDir, { recursive: true, force: true });
  const first = start(built);
  try {
    assert.equal(await settle(first.exited, 30000), 0, first.output());
    assert.deepEqual(readFileSync(installed), readFileSync(built), 'the copy is the program');
    // The copy is running: its window comes up while the process we started is gone.
    await waitFor('the installed copy\'s window', () => mainWindows().length === 1, 30000);
  } finally {
    await stop(first);
  }
});

test('the window is 460 x 560 without decorations; the tray icon docks, its click brings main back, and "Выход" ends it with 0', async () => {
  installProgram();
  const run = await launch();
  try {
    const main = await run.view('main');
    const [window] = await waitFor('the main window', () => mainWindows().length === 1 && mainWindows(), 30000);
    assert.ok(viewable(window.id));
    // Neither a frame from the window manager's hints nor one drawn by Wine: the
    // X window is the client area.
    const hints = execFileSync('xprop', ['-id', window.id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
    const motif = /= (\d+), (\d+), (\d+)/.exec(hints);
    assert.ok(!motif || (Number(motif[1]) & 2) === 0 || Number(motif[3]) === 0, hints);

    // The icon docks in the tray as a window of Wine's desktop process.
    const panel = xdotool('search', '--name', '^panel$').trim().split('\n')[0];
    const icon = await waitFor('the docked tray icon', () => {
      const tree = xwininfo('-id', panel, '-tree');
      const found = /(0x[0-9a-f]+) .*\("explorer.exe" "explorer.exe"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(tree);
      return found && { x: +found[4] + Math.floor(+found[2] / 2), y: +found[5] + Math.floor(+found[3] / 2) };
    }, 30000);

    // A left click shows main and opens the menu. The menu closes when left, and
    // main is then in front; its one item ends the program.
    assert.deepEqual(await main.invoke('plugin:window|hide', { label: 'main' }), { ok: true, value: null });
    await waitFor('main out of sight', () => !viewable(window.id));
    const openMenu = () => {
      xdotool('mousemove', icon.x, icon.y, 'click', 1);
      return waitFor('the tray menu', () => xWindows(/\("mirvak-vpn.exe"/)
        .find((w) => w.width > 1 && w.height > 1 && w.height < 100 && viewable(w.id)));
    };
    let menu = await openMenu();
    await waitFor('main shown by the click', () => viewable(window.id));
    // Keys reach the program through the X focus, which no window manager moves here.
    xdotool('windowfocus', '--sync', window.id);
    xdotool('key', 'Escape');
    await waitFor('the menu closed', () => !xWindows(/\("mirvak-vpn.exe"/).some((w) => w.id === menu.id && viewable(w.id)));
    // The menu's own window has the program's title too, and no size.
    await waitFor('main in front', () => desktop().foreground?.width === 460);
    assert.deepEqual(desktop().foreground, mainInFront);

    menu = await openMenu();
    const geometry = xwininfo('-id', menu.id);
    const left = +/Absolute upper-left X:\s+(-?\d+)/.exec(geometry)[1];
    const top = +/Absolute upper-left Y:\s+(-?\d+)/.exec(geometry)[1];
    xdotool('mousemove', left + 20, top + Math.floor(menu.height / 2), 'click', 1);
    assert.equal(await settle(run.exited, 15000), 0, run.output());
  } finally {
    await run.shutDown();
    await stop(run);
  }
});

test('a second start hands over and ends with 0; the first shows and focuses main, hidden or minimised', async () => {
  installProgram();
  const app = await launch();
  try {
    const main = await app.view('main');
    const [window] = await waitFor('the main window', () => mainWindows().length === 1 && mainWindows(), 30000);
    const outOfSight = {
      'plugin:window|hide': () => !viewable(window.id) && !desktop().main.visible,
      'plugin:window|minimize': () => desktop().main?.minimized,
    };
    for (const [put, gone] of Object.entries(outOfSight)) {
      assert.deepEqual(await main.invoke(put, { label: 'main' }), { ok: true, value: null });
      await waitFor(`main out of sight after ${put}`, gone);
      assert.notDeepEqual(desktop().foreground, mainInFront, `main still in front after ${put}: ${JSON.stringify(desktop().seen)}`);

      const logsBefore = logFiles();
      const second = start();
      assert.equal(await settle(second.exited, 30000), 0, second.output());
      assert.deepEqual(logFiles(), logsBefore, 'the second start wrote no log');
      await waitFor(`main in front after ${put}`, () => {
        const { foreground, main: now } = desktop();
        return now.visible && !now.minimized && foreground?.title === 'mirvak-vpn';
      });
      assert.deepEqual(desktop().foreground, mainInFront);
      assert.ok(viewable(window.id), 'main is on the X screen');
      assert.deepEqual(await main.invoke('plugin:window|is_visible', { label: 'main' }), { ok: true, value: true });
      assert.equal(app.child.exitCode, null, 'the first start still runs');
      assert.equal(mainWindows().length, 1, 'no second window');
    }
  } finally {
    await app.shutDown();
    await stop(app);
  }
});

test('the pages\' error box: answered at once, main disabled while it is open, then enabled, shown and in front', async () => {
  installProgram();
  const app = await launch();
  try {
    const main = await app.view('main');
    const [window] = await waitFor('the main window', () => mainWindows().length === 1 && mainWindows(), 30000);
    assert.deepEqual(await main.invoke('plugin:window|hide', { label: 'main' }), { ok: true, value: null });
    await waitFor('main out of sight', () => !viewable(window.id));

    const title = 'Лимит устройств';
    assert.deepEqual(await main.invoke('generate_windows_error',
      { title, message: 'Подписка уже используется на другом устройстве' }), { ok: true, value: null });
    await waitFor('the box', () => desktop(title).seen.titled.find((w) => w.visible), 30000);
    assert.equal(desktop().main.enabled, false, 'main takes no input while the box is open');
    assert.equal(app.child.exitCode, null);

    // Main is hidden: the one program window on the X screen is the box.
    const [onScreen] = await waitFor('the box on the X screen',
      () => {
        const found = xWindows(/\("mirvak-vpn.exe"/).filter((w) => w.width > 1 && viewable(w.id));
        return found.length === 1 && found;
      });
    xdotool('windowfocus', '--sync', onScreen.id);
    xdotool('key', 'Return');
    await waitFor('the box closed', () => !desktop(title).seen.titled.some((w) => w.visible));
    await waitFor('main enabled, shown and in front', () => {
      const { foreground, main: now } = desktop();
      return now.enabled && now.visible && foreground?.title === 'mirvak-vpn';
    });
    assert.deepEqual(desktop().foreground, mainInFront);
    assert.ok(viewable(window.id), 'main is on the X screen');
  } finally {
    await app.shutDown();
    await stop(app);
  }
});

test('a log folder that cannot be made ends the start with 101 and says so in a box', async () => {
  installProgram();
  rmSync(logDir, { recursive: true, force: true });
  mkdirSync(path.dirname(logDir), { recursive: true });
  writeFileSync(logDir, 'a file where the folder should be');
  const run = start();
  try {
    const box = await waitFor('the failure box', () => programWindows()
      .find((w) => w.width !== 460 && viewable(w.id)), 30000);
    assert.equal(run.child.exitCode, null, 'the box waits for the user');
    assert.equal(mainWindows().length, 0, 'no page window before the log');
    xdotool('windowfocus', '--sync', box.id);
    xdotool('key', 'Return');
    assert.equal(await settle(run.exited, 15000), 101, run.output());
    assert.match(run.output(), /failed to start the program log/);
  } finally {
    await stop(run);
    rmSync(logDir, { force: true });
  }
});

test('the setup step ends a leftover engine and writes the uninstall entry', async () => {
  installProgram();
  const stale = path.join(prefix, 'drive_c/stale');
  mkdirSync(stale, { recursive: true });
  const enginePath = path.join(stale, 'MIRVAK-BOX.EXE');
  copyFileSync(path.join(buildDir, 'tests/mirvak_sleeper.exe'), enginePath);
  const engine = spawn('wine', [enginePath, '120000'], { stdio: 'ignore' });
  const engineEnded = new Promise((resolve) => engine.on('exit', resolve));
  // Running before the program starts: the setup step must find it. Once Wine's
  // loader runs the program, the process's command line no longer starts with "wine".
  await waitFor('the leftover engine', () => readdirSync('/proc').some((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, 'latin1').startsWith(enginePath);
    } catch {
      return false;
    }
  }), 20000);
  const run = start();
  try {
    await waitFor('the setup step', () => /killed stale mirvak-box\.exe pid=\d+/.test(logText()), 30000);
    assert.notEqual(await settle(engineEnded, 10000), 'still running', 'the leftover engine ended');

    const key = 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MirvakVPN';
    const entry = await waitFor('the uninstall entry', () => {
      const query = spawnSync('wine', ['reg', 'query', key], { encoding: 'utf8' });
      return query.status === 0 && query.stdout;
    });
    const installPath = `C:\\users\\${userInfo().username}\\AppData\\Roaming\\mirvak-vpn`;
    for (const [name, value] of [
      ['DisplayName', 'Mirvak VPN'], ['DisplayVersion', '0.1.0'], ['Publisher', 'Mirvak Corp.'],
      ['InstallLocation', installPath], ['DisplayIcon', `${installPath}\\mirvak-vpn.exe`],
      ['UninstallString', `${installPath}\\mirvak-uninstaller.exe`]]) {
      assert.match(entry, new RegExp(`^\\s*${name}\\s+REG_SZ\\s+${value.replace(/[\\.]/g, '\\$&')}\\s*$`, 'm'), entry);
    }
  } finally {
    engine.kill('SIGKILL');
    await stop(run);
  }
});

// A user whose name has Cyrillic letters and a blank: the program is started from
// a Cyrillic folder, with the user's roaming and local folders under that name. Wine
// gives every process the APPDATA of the prefix's volatile environment, and the local
// folder is the user shell folder the system reads: both are set for this test.
test('a user folder named in Cyrillic: self-install, log, second start and uninstall entry use its exact name', async () => {
  const user = 'Иван Петров';
  const userDir = path.join(prefix, 'drive_c/users', user);
  const installPath = `C:\\users\\${user}\\AppData\\Roaming\\mirvak-vpn`;
  const copy = path.join(userDir, 'AppData/Roaming/mirvak-vpn/mirvak-vpn.exe');
  const localDir = path.join(userDir, 'AppData/Local');
  const source = path.join(prefix, 'drive_c/Загрузки/mirvak-vpn.exe');
  mkdirSync(path.dirname(source), { recursive: true });
  copyFileSync(built, source);
  mkdirSync(localDir, { recursive: true });

  // Wine reads our command lines in the locale's encoding.
  const utf8 = { LC_ALL: 'C.UTF-8' };
  const wineReg = (...args) => spawnSync('wine', ['reg', ...args], { encoding: 'utf8', env: { ...process.env, ...utf8 } });
  const volatile = 'HKCU\\Volatile Environment';
  const shellFolders = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';
  const uninstallKey = 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MirvakVPN';
  const appData = /APPDATA\s+REG_SZ\s+(.*?)\s*$/m.exec(wineReg('query', volatile, '/v', 'APPDATA').stdout)[1];
  wineReg('delete', uninstallKey, '/f');
  assert.equal(wineReg('add', volatile, '/v', 'APPDATA', '/d', `C:\\users\\${user}\\AppData\\Roaming`, '/f').status, 0);
  assert.equal(wineReg('add', shellFolders, '/v', 'Local AppData', '/t', 'REG_EXPAND_SZ',
    '/d', `C:\\users\\${user}\\AppData\\Local`, '/f').status, 0);

  const first = startProgram(source, utf8);
  let second;
  try {
    assert.equal(await settle(first.exited, 30000), 0, first.output());
    assert.deepEqual(readFileSync(copy), readFileSync(built), 'the copy is the program');
    await waitFor('the installed copy\'s window', () => mainWindows().length === 1, 30000);

    // Exported, the key's text is UTF-16: what the program wrote, unconverted.
    const exported = path.join(prefix, 'drive_c/uninstall.reg');
    const entry = await waitFor('the uninstall entry', () => {
      rmSync(exported, { force: true });
      if (wineReg('export', uninstallKey, 'C:\\uninstall.reg', '/y').status !== 0) return null;
      const values = {};
      for (const [, name, value] of readFileSync(exported).toString('utf16le')
        .matchAll(/^"([^"]+)"="(.*)"\r?$/gm)) {
        values[name] = value.replaceAll('\\\\', '\\');
      }
      return values.InstallLocation && values;
    });
    assert.deepEqual(entry, {
      DisplayName: 'Mirvak VPN', DisplayVersion: '0.1.0', Publisher: 'Mirvak Corp.',
      InstallLocation: installPath, DisplayIcon: `${installPath}\\mirvak-vpn.exe`,
      UninstallString: `${installPath}\\mirvak-uninstaller.exe`,
    });

    const logs = path.join(localDir, 'com.mirvak-vpn.app/logs');
    await waitFor('the log under the user\'s local folder', () => existsSync(logs) &&
      readdirSync(logs).some((f) => /^log_.*\.log$/.test(f)));

    // The guard's names come from the Cyrillic data folder: the copy still hears it.
    second = startProgram(copy, utf8);
    assert.equal(await settle(second.exited, 30000), 0, second.output());
    assert.equal(mainWindows().length, 1, 'no second window');
  } finally {
    if (second) await endProgram(second.child, second.exited);
    await stop(first);
    wineReg('add', volatile, '/v', 'APPDATA', '/d', appData, '/f');
    wineReg('add', shellFolders, '/v', 'Local AppData', '/t', 'REG_EXPAND_SZ',
      '/d', '%USERPROFILE%\\AppData\\Local', '/f');
    rmSync(userDir, { recursive: true, force: true });
    rmSync(path.dirname(source), { recursive: true, force: true });
  }
});
